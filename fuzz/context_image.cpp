// Restore of a context image patched by the input, with no device attached: the checks and the
// cleaning of the image, the context dumps (log on at DEBUG, formatted and dropped), the queue
// files of the image's sensors and the failed matching.
//
// Input: byte 0 picks the base image (bit 0: without access points, slot 0 tagged first
// generation / two configured first-generation access points); then patches, each a 32-bit
// little-endian offset (taken modulo the image size), a length byte and that many bytes.
//
// Checked beyond memory safety: with nothing attached a restore never succeeds, and it leaves no
// link open.
#include <dirent.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <wmtk/wmtk.h>

#include "scratch.h"
#include "support/fuzz_fixture.h"

namespace {

constexpr size_t kImageBytes = sizeof(wmtk_context_t);

// The base images, written once into memory files; a run patches and un-patches them in place.
struct Base {
    int fd = -1;
    std::string path;
};

Base make_base(bool with_access_points) {
    auto* image = static_cast<wmtk_context_t*>(std::calloc(1, kImageBytes));
    wmtk_test::fuzz_check(image != nullptr);
    image->context_library_version_number = WMTK_CONTEXT_LIBRARY_VERSION_NUMBER;
    image->max_data_delay_seconds = 3;
    const int sensors = with_access_points ? 8 : 3;
    for (int s = 0; s < sensors; ++s) {
        per_device_info_t& slot = image->sensor_list[s];
        slot.discovered_device_id_data.device_id = 100 + static_cast<uint32_t>(s);
        slot.sensor_handle.device_info.device_id = 100 + static_cast<uint32_t>(s);
        slot.sensor_handle.device_info.sample_rate = 128;
        std::memcpy(slot.sensor_handle.device_info.device_label, "label", 6);
        std::memcpy(slot.sensor_handle.device_info.firmware_version_string1, "1.2.3", 6);
    }
    if (with_access_points) {
        image->num_configured_aps = 2;
        for (int j = 0; j < 2; ++j) {
            image->ap_handle_list[j].ap_handle_version = WMTK_V1_HANDLE;
            image->ap_handle_list[j].sensor_group = static_cast<uint8_t>(j);
            image->ap_handle_list[j].ap_configuration.id = 500 + static_cast<uint32_t>(j);
            std::memcpy(image->ap_handle_list[j].ap_configuration.case_id, "case", 5);
        }
    } else {
        image->ap_handle_list[0].ap_handle_version = WMTK_V1_HANDLE;
    }
    Base base;
    base.fd = memfd_create(with_access_points ? "image_aps" : "image_no_aps", 0);
    wmtk_test::fuzz_check(base.fd >= 0);
    wmtk_test::fuzz_check(pwrite(base.fd, image, kImageBytes, 0) == static_cast<ssize_t>(kImageBytes));
    std::free(image);
    base.path = "/proc/self/fd/" + std::to_string(base.fd);
    return base;
}

struct Patch {
    off_t offset;
    std::vector<uint8_t> original;
};

// Removes the queue files a run left in the queue directory.
void clear_directory(const std::string& dir) {
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") unlink((dir + "/" + name).c_str());
        }
        closedir(d);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    wmtk_test::fuzz_start(true);
    static const Base bases[2] = {make_base(true), make_base(false)};
    if (size == 0) return 0;
    // The queue files of one run go into a directory made for it and removed with them, so that a
    // process however it ends leaves nothing behind but the directory of an interrupted run.
    std::string queue_dir = scratch_folder() + "/wmtk_fuzz_image_XXXXXX";
    wmtk_test::fuzz_check(mkdtemp(queue_dir.data()) != nullptr);
    wmtk_test::fuzz_check(wmtk_ctx_set_correlation_fifo_temp_directory((queue_dir + "/").c_str()) == 0);
    const Base& base = bases[data[0] & 1];

    std::vector<Patch> patches;
    size_t at = 1;
    while (at + 5 <= size) {
        uint32_t raw = 0;
        std::memcpy(&raw, data + at, 4);
        const size_t length = data[at + 4];
        at += 5;
        const size_t n = std::min(length, size - at);
        const off_t offset = static_cast<off_t>(raw % kImageBytes);
        const size_t fits = std::min(n, kImageBytes - static_cast<size_t>(offset));
        Patch patch{offset, std::vector<uint8_t>(fits)};
        wmtk_test::fuzz_check(pread(base.fd, patch.original.data(), fits, offset) == static_cast<ssize_t>(fits));
        wmtk_test::fuzz_check(pwrite(base.fd, data + at, fits, offset) == static_cast<ssize_t>(fits));
        patches.push_back(std::move(patch));
        at += n;
    }

    wmtk_test::FuzzBus run;
    // One context for every run (12.7 MB and 36 queue headers): a restore may start from whatever
    // the last one left, as long as nothing is open.
    static const wmtk_ctx_t context = [] {
        wmtk_ctx_t c = wmtk_ctx_allocate_new_context();
        wmtk_test::fuzz_check(c != nullptr);
        return c;
    }();
    const int r = wmtk_ctx_restore_context_from_disk(context, base.path.c_str());
    wmtk_test::fuzz_check(r != 0);
    const auto* ctx = static_cast<const wmtk_context_t*>(context);
    for (const wmtk_access_point_handle& ap : ctx->ap_handle_list)
        wmtk_test::fuzz_check(ap.ap_v1_handle.devh == nullptr && ap.monitor_v2_handle.devh == nullptr);
    run.finish();
    clear_directory(queue_dir);
    wmtk_test::fuzz_check(rmdir(queue_dir.c_str()) == 0);

    for (auto p = patches.rbegin(); p != patches.rend(); ++p)
        wmtk_test::fuzz_check(pwrite(base.fd, p->original.data(), p->original.size(), p->offset) ==
                              static_cast<ssize_t>(p->original.size()));
    return 0;
}
