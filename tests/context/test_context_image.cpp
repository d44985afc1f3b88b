// The context image: persist, the refusals of restore (which leave the live context as it was),
// what a restore keeps of an image and what it makes fresh, and the matching of the attached
// access points to the image's.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/context_emu_fixture.h"
#include "emulator/scene/system_scene.h"
#include "foundation/wmtk_logging.h"
#include "foundation/wmtk_record.h"
#include "support/log_capture.h"
#include "support/text_lines.h"

namespace wmtk_test {
namespace {

// The length of a context image. save() and live_bytes() copy exactly this many bytes, and the
// restore messages below name the same count.
constexpr size_t kImageBytes = 12'702'720;
using Bytes = std::vector<unsigned char>;

// A file that cannot be opened gives an empty vector. Size checks then fail instead of reading
// nothing.
Bytes read_bytes(const std::string& path) {
    Bytes out;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        unsigned char buffer[65536];
        size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.insert(out.end(), buffer, buffer + n);
        std::fclose(f);
    }
    return out;
}

// ASSERT inside a void helper ends only this helper. The calling test keeps running, with the
// failure recorded.
void write_bytes(const std::string& path, const unsigned char* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(data, 1, size, f), size);
    std::fclose(f);
}

// memcpy reads 8 bytes at any offset without an aligned load, in host byte order. The pointer
// checks below rely on it spanning a whole 8-byte address.
uint64_t word_at(const Bytes& bytes, size_t offset) {
    uint64_t v = 0;
    std::memcpy(&v, bytes.data() + offset, sizeof v);
    return v;
}

// Writes a number into an enumeration field as its bytes: a number that is none of its values
// cannot be assigned as the enumeration itself.
template <class Field>
void put_number(Field* field, int32_t value) {
    // The size check guarantees the 4 copied bytes fill the field exactly.
    static_assert(sizeof(Field) == sizeof value);
    std::memcpy(static_cast<void*>(field), &value, sizeof value);
}

// A context laid out as an image, built by the test (never registered).
struct Image {
    // calloc zeroes the whole image: every count, id, tag and pointer not set afterwards is 0.
    // Setting the current library version is what lets a restore get past its version check.
    Image() : ctx(static_cast<wmtk_context_t*>(std::calloc(1, sizeof(wmtk_context_t)))) {
        ctx->context_library_version_number = WMTK_CONTEXT_LIBRARY_VERSION_NUMBER;
    }
    ~Image() { std::free(ctx); }
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
    unsigned char* bytes() { return reinterpret_cast<unsigned char*>(ctx); }
    // Only the slot is written. Whether restore looks at it depends on num_configured_aps, which
    // callers set themselves. The configuration's own sensor_group is zeroed, while the handle's
    // sensor_group takes the group being tested.
    void put_ap(int j, uint32_t id, wmtk_handle_version_t tag, uint8_t group) {
        ctx->ap_handle_list[j].ap_configuration.id = id;
        ctx->ap_handle_list[j].ap_configuration.sensor_group = 0;
        ctx->ap_handle_list[j].ap_handle_version = tag;
        ctx->ap_handle_list[j].sensor_group = group;
    }
    wmtk_context_t* ctx;
};

class ContextImage : public ContextEmuTest {
protected:
    // Images live in the queue directory, so they are removed with it when the test ends.
    std::string path(const char* name = "image.dat") const { return queues().path() + "/" + name; }
    void save(Image& image, const std::string& where) { write_bytes(where, image.bytes(), kImageBytes); }
    // The snapshot includes every pointer held in the context, so equal snapshots also mean no
    // address changed.
    Bytes live_bytes() const {
        const auto* p = reinterpret_cast<const unsigned char*>(ctx());
        return Bytes(p, p + kImageBytes);
    }
    // Heap buffers in a live slot, as compensation leaves them.
    void set_up_tracker(int s) {
        ASSERT_EQ(wmtk_initialize_orientation_info(&ctx()->sensor_list[s].discovered_device_id_data.orientation_info,
                                                   128.0, WMTK_ORIENTATION_MODEL_ALL, 1.0),
                  0);
    }
};

TEST_F(ContextImage, PersistWritesTheContextWithItsAddressesZeroed) {
    add_ap1();
    connect_ap1s(1);  // the tool persists with its access points open
    ctx()->sensor_list[0].discovered_device_id_data.device_id = 7;
    ctx()->max_data_delay_seconds = 3;
    set_up_tracker(0);
    // A queue whose dequeue is still held in memory.
    wmtk_disk_ll_t* queue = ctx()->sensor_list[0].sensor_sample_list_ptr;
    ASSERT_EQ(wmtk_disk_ll_init(queue, 7), 0);
    for (uint64_t key : {100, 120}) {
        wmtk_record_t r;
        wmtk_record_init_empty(&r);
        r.sync_val64 = key;
        ASSERT_EQ(wmtk_disk_ll_insert_in_order(queue, &r), 0);
    }
    wmtk_record_t out;
    // Dequeuing 100 leaves 120 at the head and the queue's cache marked dirty, so persist has
    // unwritten state to flush.
    ASSERT_EQ(wmtk_disk_ll_dequeue_head(queue, &out), 0);
    ASSERT_NE(queue->cache_dirty, 0u);
    const Bytes before = live_bytes();

    // cache_dirty lives in the queue object behind sensor_sample_list_ptr, outside the context's
    // bytes. Flushing it here does not contradict the unchanged snapshot checked below.
    ASSERT_EQ(wmtk_ctx_persist_context_to_disk(handle(), path().c_str()), 0);
    // The queue file beside the image holds what the queue holds: node 0 freed (blank), node 1
    // the head.
    EXPECT_EQ(queue->cache_dirty, 0u);
    const Bytes queue_file = read_bytes(queues().prefix() + "fifo.7.dat");
    // Two nodes, one per insert: dequeuing freed node 0 but did not shrink the file.
    ASSERT_EQ(queue_file.size(), 2 * sizeof(wmtk_record_ll_disk_data_t));
    wmtk_record_ll_disk_data_t nodes[2];
    std::memcpy(static_cast<void*>(nodes), queue_file.data(), sizeof nodes);
    EXPECT_EQ(nodes[0].data.sync_val64, 0u);
    EXPECT_EQ(nodes[0].prev_larger_idx, -1);
    EXPECT_EQ(nodes[1].data.sync_val64, 120u);
    EXPECT_EQ(nodes[1].next_smaller_idx, -1);
    const Bytes image = read_bytes(path());
    ASSERT_EQ(image.size(), kImageBytes);
    EXPECT_EQ(live_bytes(), before);  // persisting changes nothing

    // These offsets locate the pointer fields: the first access point's handle, slot 0's queue,
    // and slot 0's orientation buffers. The two asserts that follow show the live fields are
    // non-null, so the zeros in the image come from persist itself.
    const size_t ap0 = offsetof(wmtk_context_t, ap_handle_list);
    const size_t slot0 = offsetof(wmtk_context_t, sensor_list);
    const size_t tracker = slot0 + offsetof(per_device_info_t, discovered_device_id_data) +
                           offsetof(wmtk_device_state_data_t, orientation_info);
    ASSERT_NE(ctx()->ap_handle_list[0].ap_v1_handle.devh, nullptr);
    ASSERT_NE(ctx()->sensor_list[0].discovered_device_id_data.orientation_info.gyro_bias_buffer, nullptr);
    for (size_t offset : {ap0 + offsetof(wmtk_access_point_handle, ap_v1_handle),
                          slot0 + offsetof(per_device_info_t, sensor_sample_list_ptr),
                          tracker + offsetof(wmtk_orientation_info_t, gyro_bias_buffer),
                          tracker + offsetof(wmtk_orientation_info_t, q_buff)})
        EXPECT_EQ(word_at(image, offset), 0u) << offset;
    // The rest is the context as it is.
    EXPECT_EQ(word_at(image, 0), 20120510153441u);
    // The 8 bytes of sync_time_delta_ms match the live context, as an example of a field copied
    // unchanged.
    EXPECT_EQ(std::memcmp(image.data() + offsetof(wmtk_context_t, sync_time_delta_ms),
                          before.data() + offsetof(wmtk_context_t, sync_time_delta_ms), 8),
              0);
    // Only the first byte is compared, which holds the whole value 3 here.
    EXPECT_EQ(image[offsetof(wmtk_context_t, max_data_delay_seconds)], 3);

    // A second persist of the same context gives an identical file, so the image holds nothing
    // that varies between calls.
    ASSERT_EQ(wmtk_ctx_persist_context_to_disk(handle(), path("again.dat").c_str()), 0);
    EXPECT_EQ(read_bytes(path("again.dat")), image);

    // Writing fails when the directory does not exist; opening the file is what reports
    // WMTK_FILE_ERROR.
    EXPECT_EQ(wmtk_ctx_persist_context_to_disk(handle(), "/nonexistent-dir/image.dat"), WMTK_FILE_ERROR);
    EXPECT_NE(log_text().find("Unable to open file '/nonexistent-dir/image.dat' for writing\n"), std::string::npos);
    EXPECT_EQ(wmtk_ctx_persist_context_to_disk(handle(), nullptr), WMTK_NULL_PARAMETER_ERROR);
    EXPECT_EQ(wmtk_ctx_persist_context_to_disk(nullptr, path().c_str()), WMTK_NULL_PARAMETER_ERROR);
}

// The live context gets a sensor, an access point count and a tracker, so any partial restore
// would show in the snapshot.
TEST_F(ContextImage, RefusedImagesLeaveTheContextAsItWas) {
    ctx()->sensor_list[0].discovered_device_id_data.device_id = 5;
    ctx()->num_configured_aps = 1;
    ctx()->ap_handle_list[0].ap_configuration.id = 300;
    set_up_tracker(0);
    const Bytes before = live_bytes();

    struct Case {
        const char* name;
        std::function<void(Image&)> patch;
        size_t size;
        int status;
        const char* message;
    };
    // Each case changes one thing in an otherwise valid image: the file size, the version, the
    // access point count, an access point tag, a sensor tag, a group, or an enumeration value of
    // sensor 0, 1, 7 or 35. Each case expects its own status and message.
    const Case cases[] = {
        {"one byte short", [](Image&) {}, kImageBytes - 1, WMTK_FILE_ERROR,
         "Error while reading context from disk, return value = 0. Expected to read a total of 12702720 bytes but "
         "only read 12702719 bytes.\n"},
        {"another stamp", [](Image& i) { i.ctx->context_library_version_number = 20991231235959ull; }, kImageBytes,
         WMTK_UNEXPECTED_STRUCTURE_VALUE,
         "Version of libraries used to write context to disk (20991231235959) is not compatible with this version of "
         "the libraries (20120510153441)."},
        {"13 access points", [](Image& i) { i.ctx->num_configured_aps = 13; }, kImageBytes, WMTK_CORRUPT_CONTEXT,
         "13 configured APs"},
        {"access point tag 7", [](Image& i) { i.ctx->ap_handle_list[3].ap_handle_version = wmtk_handle_version_t(7); },
         kImageBytes, WMTK_UNEXPECTED_STRUCTURE_VALUE, "unknown handle version 7 for AP 3"},
        {"sensor tag -1",
         [](Image& i) { i.ctx->sensor_list[35].sensor_handle.handle_version = wmtk_handle_version_t(-1); }, kImageBytes,
         WMTK_UNEXPECTED_STRUCTURE_VALUE, "unknown handle version -1 for sensor 35"},
        {"sensor group 6 on a configured access point", [](Image& i) { i.put_ap(1, 2, WMTK_V1_HANDLE, 6); },
         kImageBytes, WMTK_CORRUPT_CONTEXT, "sensor group 6 for AP 1"},
        // Enumerations of a sensor's device information, written as numbers no enumerator has.
        {"spin mode 4", [](Image& i) { put_number(&i.ctx->sensor_list[0].sensor_handle.device_info.spin_mode, 4); },
         kImageBytes, WMTK_CORRUPT_CONTEXT, "spin_mode 4 for sensor 0,"},
        {"orientation model 3",
         [](Image& i) { put_number(&i.ctx->sensor_list[35].sensor_handle.device_info.orientation_model, 3); },
         kImageBytes, WMTK_CORRUPT_CONTEXT, "orientation_model 3 for sensor 35,"},
        {"recording mode -1",
         [](Image& i) { put_number(&i.ctx->sensor_list[7].sensor_handle.device_info.recording_mode, -1); }, kImageBytes,
         WMTK_CORRUPT_CONTEXT, "recording_mode -1 for sensor 7,"},
        {"data mode 2", [](Image& i) { put_number(&i.ctx->sensor_list[1].sensor_handle.device_info.data_mode, 2); },
         kImageBytes, WMTK_CORRUPT_CONTEXT, "data_mode 2 for sensor 1,"},
    };
    // The base image has two configured access points with groups 0 and 1. Slot 5, beyond the
    // count, carries group 200 to show that unconfigured slots are not checked. Sensor 0 gets id
    // 77.
    for (const Case& c : cases) {
        Image image;
        image.ctx->num_configured_aps = 2;
        image.put_ap(0, 1, WMTK_V1_HANDLE, 0);
        image.put_ap(1, 2, WMTK_V1_HANDLE, 1);
        image.put_ap(5, 9, WMTK_V1_HANDLE, 200);  // beyond the count: not looked at
        image.ctx->sensor_list[0].discovered_device_id_data.device_id = 77;
        c.patch(image);
        write_bytes(path(), image.bytes(), c.size);
        EXPECT_EQ(wmtk_ctx_restore_context_from_disk(handle(), path().c_str()), c.status) << c.name;
        EXPECT_NE(log_text().find(c.message), std::string::npos) << c.name;
        // EXPECT_TRUE on == avoids printing two 12 MB vectors when the check fails.
        EXPECT_TRUE(live_bytes() == before) << c.name;
    }
    EXPECT_EQ(wmtk_ctx_restore_context_from_disk(handle(), path("missing.dat").c_str()), WMTK_FILE_ERROR);
    EXPECT_NE(log_text().find("Unable to open file '" + path("missing.dat") + "' for reading\n"), std::string::npos);
    // The bus transcript on the next line stays empty as well: no refusal talked to a device.
    EXPECT_EQ(log_text().find("context just after disk read"), std::string::npos);  // nothing was taken in
    EXPECT_EQ(bus().transcript().size(), 0u);

    // A context with an open link.
    add_ap1();
    connect_ap1s(1);
    const Bytes connected = live_bytes();
    // The all-zero image is otherwise acceptable. The only reason for refusal is the open access
    // point handle in the live context.
    Image valid;
    save(valid, path());
    EXPECT_EQ(wmtk_ctx_restore_context_from_disk(handle(), path().c_str()), WMTK_INVALID_PARAM);
    EXPECT_NE(log_text().find("Context internal AP handle != NULL. When restoring a context from disk you must "
                              "disconnect the context prior to restoring the context."),
              std::string::npos);
    EXPECT_TRUE(live_bytes() == connected);
    EXPECT_EQ(wmtk_ctx_restore_context_from_disk(handle(), nullptr), WMTK_NULL_PARAMETER_ERROR);
}

TEST_F(ContextImage, RestoreKeepsDataAndMakesEverythingElseFresh) {
    Image image;
    // Slot 0 tagged first generation, but no access point configured.
    image.put_ap(0, 41, WMTK_V1_HANDLE, 3);
    // 1 << 30 is far beyond any array, and restore sets it back to 0.
    image.ctx->ap_handle_list[0].data_array_start_idx = 1 << 30;
    image.ctx->ap_handle_list[0].ap_configuration.radio1_channel = 12;
    // Slots 2 to 4 keep id 0 while slot 5 has 9. Restore still recreates queue files for ids 7, 8
    // and 9, as checked at the end.
    const uint32_t ids[] = {7, 8, 0, 0, 0, 9};
    for (int s = 0; s < 6; ++s) {
        per_device_info_t& slot = image.ctx->sensor_list[s];
        slot.discovered_device_id_data.device_id = ids[s];
        slot.discovered_device_id_data.v2_output_rate = 64;
        slot.discovered_device_id_data.first_sample = false;
        slot.discovered_device_id_data.mag_buffer_index = 5;
        slot.discovered_device_id_data.temperature_derivative_buffer_index = 1 << 30;
        slot.discovered_device_id_data.retry_count_history[0] = 200;
        slot.sensor_handle.device_info.sample_rate = 256;
        std::memset(slot.sensor_handle.device_info.case_id, 'C', sizeof slot.sensor_handle.device_info.case_id);
        slot.sensor_handle.is_vesk_attached = true;
        slot.sensor_handle.handle_version = WMTK_V1_HANDLE;
        slot.total_samples_received = 1234;
    }
    // Addresses of another process, and a flag byte that is no flag.
    unsigned char* bytes = image.bytes();
    const size_t slot0 = offsetof(wmtk_context_t, sensor_list);
    const size_t tracker = slot0 + offsetof(per_device_info_t, discovered_device_id_data) +
                           offsetof(wmtk_device_state_data_t, orientation_info);
    // 0xA5 bytes fill each pointer field. Restore must neither follow nor free them, and every one
    // of them comes back null.
    for (size_t offset :
         {offsetof(wmtk_context_t, ap_handle_list) + offsetof(wmtk_access_point_handle, ap_v1_handle),
          slot0 + offsetof(per_device_info_t, sensor_sample_list_ptr),
          slot0 + offsetof(per_device_info_t, sensor_handle) + offsetof(wmtk_sensor_device_handle_t, devh),
          tracker + offsetof(wmtk_orientation_info_t, gyro_bias_buffer),
          tracker + offsetof(wmtk_orientation_info_t, mag_weights)})
        std::memset(bytes + offset, 0xA5, 8);
    // A count of 99 with no buffer behind it comes back as 0.
    image.ctx->sensor_list[0].discovered_device_id_data.orientation_info.gyro_bias_buffer_num_array_elements = 99;
    // The boolean flag's byte holds 7. The restored context reads it back as 1.
    bytes[slot0 + offsetof(per_device_info_t, sensor_handle) + offsetof(wmtk_sensor_device_handle_t, device_info) +
          offsetof(wmtk_device_info_t, sd_card_enabled_flag)] = 7;
    // A longer file is read up to the image's size; a read-only file is enough.
    Bytes file(image.bytes(), image.bytes() + kImageBytes);
    // 100 extra bytes of 0xEE follow the image. Restore stops at the image's size, as the "Read
    // in" message shows, and the read-only mode shows it needs only read access.
    file.resize(kImageBytes + 100, 0xEE);
    write_bytes(path(), file.data(), file.size());
    ASSERT_EQ(chmod(path().c_str(), 0444), 0);

    set_up_tracker(0);  // released by the restore, or the leak check fails
    // Slot 30 lies beyond the image's sensors but still has its tracker released.
    set_up_tracker(30);
    log_text();
    // The data is taken in, yet the status is WMTK_HANDLE_VERSION_UNKNOWN, because restore leaves
    // every handle tag unknown. The later success-path tests expect the same status.
    EXPECT_EQ(wmtk_ctx_restore_context_from_disk(handle(), path().c_str()), WMTK_HANDLE_VERSION_UNKNOWN);
    EXPECT_NE(log_text().find("Uknown handle version after context restore.\n"), std::string::npos);
    EXPECT_NE(log_text().find("Read in 12702720 bytes while restoring context structure\n"), std::string::npos);
    // Every byte of the sensor's case_id was 'C' with no terminator. The dump prints its 16 bytes
    // and stops at the field's end.
    EXPECT_NE(log_text().find("---case_id: 'CCCCCCCCCCCCCCCC'\n"), std::string::npos);  // within its field
    EXPECT_EQ(bus().transcript().size(), 0u);

    // Every slot, whether or not the image had a sensor there, gets a fresh processing state, a
    // null device handle and an unknown tag.
    for (int s = 0; s < WMTK_MAX_SENSORS_PER_CONTEXT; ++s) {
        const per_device_info_t& slot = ctx()->sensor_list[s];
        const wmtk_device_state_data_t& state = slot.discovered_device_id_data;
        EXPECT_NE(slot.sensor_sample_list_ptr, nullptr) << s;  // every slot, with a sensor or not
        EXPECT_TRUE(state.first_sample) << s;
        EXPECT_EQ(state.mag_buffer_index, -1) << s;
        EXPECT_EQ(state.temperature_derivative_buffer_index, 0) << s;
        EXPECT_EQ(state.retry_count_history[0], 0) << s;
        EXPECT_EQ(state.orientation_info.gyro_bias_buffer, nullptr) << s;
        EXPECT_EQ(state.orientation_info.mag_weights, nullptr) << s;
        EXPECT_EQ(state.orientation_info.gyro_bias_buffer_num_array_elements, 0u) << s;
        EXPECT_EQ(slot.sensor_handle.devh, nullptr) << s;
        EXPECT_EQ(slot.sensor_handle.handle_version, WMTK_UNKNOWN_HANDLE_VERSION) << s;
        // The first six slots keep the image's data, including the zero ids of slots 2 to 4.
        if (s < 6) {
            EXPECT_EQ(state.device_id, ids[s]) << s;
            EXPECT_EQ(state.v2_output_rate, 64u) << s;
            EXPECT_EQ(slot.sensor_handle.device_info.sample_rate, 256) << s;
            EXPECT_TRUE(slot.sensor_handle.is_vesk_attached) << s;
            EXPECT_EQ(slot.total_samples_received, 1234u) << s;
        }
    }
    // Reading the stored byte as unsigned char shows the value actually held, rather than what a
    // bool read of that byte would give.
    const unsigned char flag =
        *reinterpret_cast<const unsigned char*>(&ctx()->sensor_list[0].sensor_handle.device_info.sd_card_enabled_flag);
    EXPECT_EQ(flag, 1);
    // Access point 0 keeps its configuration and sensor group, while its tag, device handle and
    // start index are made fresh.
    const wmtk_access_point_handle& ap = ctx()->ap_handle_list[0];
    EXPECT_EQ(ap.ap_handle_version, WMTK_UNKNOWN_HANDLE_VERSION);
    EXPECT_EQ(ap.ap_v1_handle.devh, nullptr);
    EXPECT_EQ(ap.data_array_start_idx, 0);
    EXPECT_EQ(ap.ap_configuration.id, 41u);
    EXPECT_EQ(ap.ap_configuration.radio1_channel, 12);
    EXPECT_EQ(ap.sensor_group, 3);

    // The image's queue files exist again, empty; a slot beyond the image's can take a sensor.
    for (const char* name : {"fifo.7.dat", "fifo.8.dat", "fifo.9.dat"})
        EXPECT_EQ(file_size(queues().prefix() + name), 0) << name;
    // Slot 20 had no sensor in the image. Initialising its queue with id 21 creates an empty
    // fifo.21.dat.
    EXPECT_EQ(wmtk_disk_ll_init(ctx()->sensor_list[20].sensor_sample_list_ptr, 21), 0);
    EXPECT_EQ(file_size(queues().prefix() + "fifo.21.dat"), 0);
    // Write permission is given back to the image file.
    chmod(path().c_str(), 0644);
}

// An image that can be read only once (a pipe) is staged in memory: it is taken in, or refused,
// as the same image in a file is.
TEST_F(ContextImage, ImageFromAPipeIsRestoredAsFromAFile) {
    // The image fed to a pipe by a child process; the path names the pipe's read end.
    const auto restore_from_pipe = [this](Image& image) {
        // A pipe holds only a limited amount until it is read. The child writes while restore
        // reads, and the fork makes the two run at once.
        int ends[2];
        EXPECT_EQ(pipe(ends), 0);
        const pid_t child = fork();
        // The child closes its copy of the read end and ends with _exit, so it runs no test
        // teardown or exit handlers.
        if (child == 0) {
            close(ends[0]);
            size_t at = 0;
            // write may accept only part of the image at a time, so the loop goes on from the
            // offset already written.
            while (at < kImageBytes) {
                const ssize_t n = write(ends[1], image.bytes() + at, kImageBytes - at);
                if (n <= 0) _exit(1);
                at += static_cast<size_t>(n);
            }
            _exit(0);
        }
        // The parent closes its write end, so the read end sees end of file once the child has
        // finished.
        close(ends[1]);
        // /proc/self/fd/N opens the pipe's read end by path, so restore takes it as it would a
        // file name.
        const int r =
            wmtk_ctx_restore_context_from_disk(handle(), ("/proc/self/fd/" + std::to_string(ends[0])).c_str());
        close(ends[0]);
        int status = 0;
        // Reaping the child keeps it from being left behind after the test.
        waitpid(child, &status, 0);
        return r;
    };
    Image image;
    image.put_ap(0, 41, WMTK_V1_HANDLE, 3);
    for (int s = 0; s < 3; ++s) {
        image.ctx->sensor_list[s].discovered_device_id_data.device_id = 10 + s;
        image.ctx->sensor_list[s].sensor_handle.device_info.sample_rate = 256;
    }
    save(image, path());
    // The file restore is the reference: its resulting bytes are what the pipe restore must
    // reproduce.
    ASSERT_EQ(wmtk_ctx_restore_context_from_disk(handle(), path().c_str()), WMTK_HANDLE_VERSION_UNKNOWN);
    const Bytes from_file = live_bytes();
    log_text();

    EXPECT_EQ(restore_from_pipe(image), WMTK_HANDLE_VERSION_UNKNOWN);
    EXPECT_NE(log_text().find("Read in 12702720 bytes while restoring context structure\n"), std::string::npos);
    EXPECT_TRUE(live_bytes() == from_file);

    // A flaw restore checks for. The pipe restore refuses it and leaves the context exactly as the
    // file restore left it.
    image.ctx->sensor_list[35].sensor_handle.handle_version = wmtk_handle_version_t(-1);
    EXPECT_EQ(restore_from_pipe(image), WMTK_UNEXPECTED_STRUCTURE_VALUE);
    EXPECT_NE(log_text().find("unknown handle version -1 for sensor 35"), std::string::npos);
    EXPECT_TRUE(live_bytes() == from_file);
}

// The log sink of ImageChangedBetweenTheReadsLeavesTheContextEmpty: rewrites the image file
// when the first read is over (the line logged between the two reads).
struct ChangeAfterFirstRead {
    std::string path;
    const unsigned char* replacement;
    std::string text;
    bool changed = false;
    // The sink receives every log line. The image is rewritten only once, on the first time the
    // "Read in" line shows, which falls between the two reads.
    static void take(void* self, const char* text, size_t length) {
        auto* s = static_cast<ChangeAfterFirstRead*>(self);
        s->text.append(text, length);
        if (!s->changed && s->text.find("Read in 12702720 bytes") != std::string::npos) {
            write_bytes(s->path, s->replacement, kImageBytes);
            s->changed = true;
        }
    }
};

TEST_F(ContextImage, ImageChangedBetweenTheReadsLeavesTheContextEmpty) {
    // The live context gets an access point count and sensor 4's id, so clearing them is visible.
    ctx()->num_configured_aps = 1;
    ctx()->sensor_list[4].discovered_device_id_data.device_id = 5;
    // Slot 4's queue pointer is kept to check that the emptied context still has the same queue
    // object.
    wmtk_disk_ll_t* queue = ctx()->sensor_list[4].sensor_sample_list_ptr;
    Image image;
    image.put_ap(0, 41, WMTK_V1_HANDLE, 3);
    image.ctx->sensor_list[0].discovered_device_id_data.device_id = 10;
    save(image, path());
    // The same image with another valid spin mode: the second read differs in a checked field.
    put_number(&image.ctx->sensor_list[0].sensor_handle.device_info.spin_mode, SPIN_MODE_HOLD);

    // The sink starts with an empty text and no rewrite done yet.
    ChangeAfterFirstRead sink{path(), image.bytes(), {}};
    int r = 0;
    {
        wmtk_test::LogCapture nested;  // gives the fixture's capture back when it ends
        // Every line of the restore goes to the sink while nested is in scope.
        wmtk::logging::set_sink(&ChangeAfterFirstRead::take, &sink);
        r = wmtk_ctx_restore_context_from_disk(handle(), path().c_str());
    }
    // The rewrite happened, so the second read saw a different spin mode from the first.
    ASSERT_TRUE(sink.changed);
    EXPECT_EQ(r, WMTK_FILE_ERROR);
    EXPECT_NE(sink.text.find("Context image '" + path() + "' changed while it was read; the context is left empty.\n"),
              std::string::npos);
    // The emptied context still carries the current library version.
    EXPECT_EQ(ctx()->context_library_version_number, 20120510153441u);
    EXPECT_EQ(ctx()->num_configured_aps, 0u);
    EXPECT_EQ(ctx()->ap_handle_list[0].ap_configuration.id, 0u);
    // Every id is cleared, but every slot keeps a queue pointer.
    for (int s = 0; s < WMTK_MAX_SENSORS_PER_CONTEXT; ++s) {
        EXPECT_EQ(ctx()->sensor_list[s].discovered_device_id_data.device_id, 0u) << s;
        EXPECT_NE(ctx()->sensor_list[s].sensor_sample_list_ptr, nullptr) << s;  // its own queue headers
    }
    EXPECT_EQ(ctx()->sensor_list[4].sensor_sample_list_ptr, queue);
}

// A descriptor or tracker left behind by one restore shows after the first cycle: two rounds over
// the three slots with a tracker are enough.
TEST_F(ContextImage, RepeatedRestoresLeaveNothingBehind) {
    Image image;
    for (int s = 0; s < 3; ++s) image.ctx->sensor_list[s].discovered_device_id_data.device_id = 10 + s;
    save(image, path());
    ASSERT_EQ(wmtk_ctx_restore_context_from_disk(handle(), path().c_str()), WMTK_HANDLE_VERSION_UNKNOWN);
    // The descriptor count is taken after a first restore, so files any restore keeps open are
    // part of the baseline.
    const int descriptors = open_descriptor_count();
    // Six cycles put a tracker on slots 0, 1 and 2 twice each, and each one is restored away.
    for (int cycle = 0; cycle < 6; ++cycle) {
        set_up_tracker(cycle % 3);
        ASSERT_EQ(wmtk_ctx_restore_context_from_disk(handle(), path().c_str()), WMTK_HANDLE_VERSION_UNKNOWN) << cycle;
    }
    EXPECT_EQ(open_descriptor_count(), descriptors);
}

// Image slot 0 holds id 201 and slot 1 holds 202. The emulated access points are attached as 202
// and then 201, and the log shows each host index matched by id: 0 to 202, 1 to 201.
TEST_F(ContextImage, AttachedAccessPointsAreMatchedById) {
    Image image;
    image.ctx->num_configured_aps = 2;
    image.put_ap(0, 201, WMTK_V2_HANDLE, 0);
    image.put_ap(1, 202, WMTK_V2_HANDLE, 1);
    image.ctx->ap_handle_list[1].ap_configuration.radio2_channel = 44;
    image.ctx->sensor_list[0].discovered_device_id_data.device_id = 7;
    save(image, path());
    // Attached in the other order.
    bus().add<AccessPointV2Firmware>().firmware().set("DEVICE_DATA_SENSOR_ID", "202");
    bus().add<AccessPointV2Firmware>().firmware().set("DEVICE_DATA_SENSOR_ID", "201");

    // Matching succeeds, then restore stops at the second-generation handles with
    // WMTK_UNSUPPORTED_AP_HANDLE_VERSION.
    EXPECT_EQ(wmtk_ctx_restore_context_from_disk(handle(), path().c_str()), WMTK_UNSUPPORTED_AP_HANDLE_VERSION);
    const std::string log = log_text();
    EXPECT_NE(log.find("Matched AP index 0 with AP in context id 202\n"), std::string::npos);
    EXPECT_NE(log.find("Matched AP index 1 with AP in context id 201\n"), std::string::npos);
    EXPECT_NE(log.find("Restoring context on V2 handles is not supported.\n"), std::string::npos);
    // Left disconnected; each slot keeps the saved configuration and sensor group.
    for (const wmtk_access_point_handle& ap : ctx()->ap_handle_list) {
        EXPECT_EQ(ap.monitor_v2_handle.devh, nullptr);
        EXPECT_EQ(ap.ap_v1_handle.devh, nullptr);
    }
    EXPECT_EQ(ctx()->ap_handle_list[1].ap_configuration.id, 202u);
    EXPECT_EQ(ctx()->ap_handle_list[1].ap_configuration.radio2_channel, 44);
    EXPECT_EQ(ctx()->ap_handle_list[1].sensor_group, 1);
}

TEST_F(ContextImage, AccessPointsThatDoNotMatch) {
    Image image;
    image.ctx->num_configured_aps = 2;
    image.put_ap(0, 201, WMTK_V1_HANDLE, 0);
    image.put_ap(1, 202, WMTK_V1_HANDLE, 1);
    save(image, path());
    // The first attached access point has an id the image holds (201). The second has 999, which
    // it does not.
    auto& first = add_ap1();
    first.state().id = 201;
    auto& other = add_ap1();
    other.state().id = 999;  // replaced by one the image does not hold
    EXPECT_EQ(wmtk_ctx_restore_context_from_disk(handle(), path().c_str()), WMTK_UNABLE_TO_MATCH_EXPECTED_AP_IDS);
    EXPECT_NE(log_text().find("Failed to match AP 999 on host to AP in context...\n"), std::string::npos);
    EXPECT_NE(log_text().find("Could not match all APs in persisted context to the APs that are connected to the "
                              "host.\n"),
              std::string::npos);
    // After the failed match no access point handle is left open.
    for (const wmtk_access_point_handle& ap : ctx()->ap_handle_list) EXPECT_EQ(ap.ap_v1_handle.devh, nullptr);

    // One fewer attached: the connect of the missing host index fails and its status returns.
    other.unplug();
    EXPECT_EQ(wmtk_ctx_restore_context_from_disk(handle(), path().c_str()), WMTK_DEVICE_NOT_FOUND);
    EXPECT_NE(log_text().find("Matched AP index 0 with AP in context id 201\n"), std::string::npos);
    for (const wmtk_access_point_handle& ap : ctx()->ap_handle_list) EXPECT_EQ(ap.ap_v1_handle.devh, nullptr);
}

// The image has sensors 11 and 12 in slots 0 and 1. Opening all access points afterwards on a
// scene of 6 + 2 sensors fills slots 0 to 7 with the scene's ids, in order.
TEST_F(ContextImage, RestoredContextOpensOnALargerSystem) {
    Image image;
    image.ctx->sensor_list[0].discovered_device_id_data.device_id = 11;
    image.ctx->sensor_list[1].discovered_device_id_data.device_id = 12;
    save(image, path());
    // The restore completes with the usual unknown-handle status, leaving the context disconnected
    // and ready to open.
    ASSERT_EQ(wmtk_ctx_restore_context_from_disk(handle(), path().c_str()), WMTK_HANDLE_VERSION_UNKNOWN);

    wmtk::emu::V1SceneOptions options;
    options.sensors_per_ap = {6, 2};
    const wmtk::emu::V1Scene scene = wmtk::emu::build_v1_scene(bus(), options);
    // Opening the access points discovers the scene's sensors and writes their ids into the slots.
    ASSERT_EQ(wmtk_ctx_open_all_access_points(handle()), 0);
    ASSERT_EQ(scene.sensor_ids.size(), 8u);
    for (size_t s = 0; s < scene.sensor_ids.size(); ++s) {
        EXPECT_EQ(ctx()->sensor_list[s].discovered_device_id_data.device_id, scene.sensor_ids[s]) << s;
        // The slots beyond the image's get their queue files (those of slots 0 and 1 keep the
        // files they have).
        if (s >= 2) {
            EXPECT_EQ(file_size(queues().prefix() + "fifo." + std::to_string(scene.sensor_ids[s]) + ".dat"), 0) << s;
        }
    }
}

}  // namespace
}  // namespace wmtk_test
