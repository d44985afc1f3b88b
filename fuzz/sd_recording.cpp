// A second-generation recording ("WMTK2001") from arbitrary bytes: the structure walk for samples,
// the walk for compressed blocks with their decoding, the recording information reader and the
// button searches (fast along the links, and the transition search through a memory-backed file),
// and the converter into a compressed HDF5 file.
//
// Input: the file's bytes. The file is an in-memory stream of exactly that size, so every read
// past its end is a short read, never an out-of-bounds access.
//
// Checked beyond memory safety: each walk ends, moves forward on every call, and the decoder
// never runs past its buffer or the sample count of a block; every button transition found lies
// further into the file than the one before; the converter gives a status (never a negative one
// or the null-parameter one) and its output times rise strictly inside the span it was given.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <memory>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include <hdf5.h>

#include <algorithm>

#include "recording/hdf/wmtk_hdf_input.h"
#include "recording/hdf/wmtk_hdf_toolkit.h"
#include "recording/convert/data_app_v2_convert.h"
#include "recording/hdf/data_app_v2_hdf.h"
#include "recording/raw_v2/data_app_v2_info.h"
#include "scratch.h"
#include "sd_common.h"
#include <wmtk/wmtk.h>

namespace {

struct MemoryFile {
    std::vector<uint8_t> bytes;
    FILE* fh = nullptr;
    MemoryFile(const uint8_t* data, size_t size) : bytes(data, data + size) {
        fh = fmemopen(bytes.data(), bytes.size(), "rb");
    }
    ~MemoryFile() {
        if (fh != nullptr) std::fclose(fh);
    }
};

void walk(FILE* fh, bool blocks, off_t size) {
    if (f_lseek(fh, 0) != 0) return;
    auto header = std::make_unique<sd_card_file_structure_header_t>();
    if (!sdcard_read_file_header(fh, header.get())) return;
    auto host = std::make_unique<host_stream_data_sample_t>();
    auto block = std::make_unique<sd_card_compressed_data_samples_t>();
    auto scratch = std::make_unique<sd_card_large_data_union_t>();
    for (off_t calls = 0; calls <= size; ++calls) {
        const off_t before = ftello(fh);
        if (before >= size) return;
        const bool read = sdcard_next_read_sample(fh, blocks ? nullptr : host.get(), blocks ? block.get() : nullptr,
                                                  header.get(), scratch.get(), nullptr);
        if (ftello(fh) <= before) __builtin_trap();
        if (!read || !blocks) continue;
        v2_compressed_record_decode_tracking tracking;
        v2_compressed_records_t_init(nullptr, &tracking, nullptr, 0, 0);
        filtered_data_sample_t sample;
        int decoded = 0;
        while (v2_compressed_records_t_decode_sample_reading2(&tracking, &block->compressed_data, &sample) ==
               V2_DECOMPRESSION_RESPONSE_SUCCESS) {
            if (++decoded > 255 || tracking.decode_buffer_offset > COMPRESSED_RECORD_SD_CARD_BUFFER_SIZE) {
                __builtin_trap();
            }
        }
    }
    __builtin_trap();  // a walk that does not end
}

void button_searches(FILE* fh, const uint8_t* data, size_t size) {
    for (uint64_t from : {uint64_t{0}, uint64_t{size / 2}}) {
        uint64_t pos = from;
        if (wmtk_fast_button_search(fh, &pos) == WMTK_OK && (pos < from || pos >= size)) __builtin_trap();
    }
    const int fd = memfd_create("sd_recording", 0);
    if (fd < 0) return;
    if (write(fd, data, size) == static_cast<ssize_t>(size)) {
        const std::string path = "/proc/self/fd/" + std::to_string(fd);
        auto info = std::make_unique<wmtk_recording_info_t>();
        std::memset(info.get(), 0, sizeof *info);
        int64_t position = 0;
        for (size_t calls = 0; calls <= size; ++calls) {
            const int64_t before = position;
            uint64_t time = 0;
            char text[8];
            if (wmtk_find_button_transition_2001(path.c_str(), info.get(), &time, &position, 0, text, sizeof text) !=
                    WMTK_OK ||
                time == 0) {
                break;
            }
            if (position <= before || position > static_cast<int64_t>(size)) __builtin_trap();
        }
    }
    close(fd);
}

// Output rows the converter may make for one input: the span is cut to this many intervals, so
// that a recording information claiming hours stays quick to convert.
constexpr uint64_t kMaxOutputRows = 4000;

// The output times, or nothing when the dataset is absent or unreadable.
std::vector<uint64_t> output_times(const char* path, const char* case_id) {
    std::vector<uint64_t> out;
    const hid_t f = H5Fopen(path, H5F_ACC_RDONLY, H5P_DEFAULT);
    if (f < 0) return out;
    const std::string where = std::string("/Sensors/") + case_id + "/Time";
    if (wmtk_hdf_link_exists(f, where.c_str())) {
        const hid_t d = H5Dopen2(f, where.c_str(), H5P_DEFAULT);
        const hid_t space = d >= 0 ? H5Dget_space(d) : -1;
        const hssize_t n = space >= 0 ? H5Sget_simple_extent_npoints(space) : 0;
        if (n > 0) {
            out.resize(static_cast<size_t>(n));
            if (H5Dread(d, H5T_NATIVE_UINT64, H5S_ALL, H5S_ALL, H5P_DEFAULT, out.data()) < 0) out.clear();
        }
        if (space >= 0) H5Sclose(space);
        if (d >= 0) H5Dclose(d);
    }
    H5Fclose(f);
    return out;
}

// The converter as a conversion run calls it: the recording information's span (cut, see above)
// and epoch, one compressed output file.
void convert(FILE* fh, const wmtk_recording_info_t& recording) {
    if (recording.device_info.sample_rate == 0) return;  // refused by the information reader already
    const ScratchDir dir("wmtk_fuzz_sd");
    const std::string out = dir.file("out.h5");
    wmtk_device_info_t info = recording.device_info;
    info.case_id[sizeof info.case_id - 1] = '\0';
    const uint64_t interval = static_cast<uint64_t>(1000000.0 / info.sample_rate);
    const uint64_t start = recording.start_sync_count + recording.epoch_time_offset_us;
    const uint64_t longest = kMaxOutputRows * std::max<uint64_t>(interval, 1);
    const uint64_t end = recording.end_sync_count > recording.start_sync_count &&
                                 recording.end_sync_count - recording.start_sync_count < longest
                             ? recording.end_sync_count + recording.epoch_time_offset_us
                             : start + longest;
    const hid_t file = wmtk_create_file_hdf_v2(out.c_str(), &info, 1, true, false);
    if (file < 0) return;
    wmtk_conversion_parameter_t params;
    std::memset(&params, 0, sizeof params);
    params.fin = fh;
    params.info = &info;
    params.fout_hdf = file;
    params.store_si = true;
    params.store_filtered = true;
    params.compress = true;
    params.csv_delimiter = ',';
    params.epoch_time_offset_us = recording.epoch_time_offset_us;
    params.orientation_model = WMTK_ORIENTATION_MODEL_ALL;
    params.sync_start_us = start;
    params.sync_end_us = end;
    const int status = wmtk_convert_raw_2001(&params);
    (void)wmtk_close_file_hdf(file);  // a failed close is a file-system matter, not the input's
    if (status < 0 || status == WMTK_NULL_PARAMETER_ERROR) __builtin_trap();
    if (status != WMTK_OK) return;
    const std::vector<uint64_t> times = output_times(out.c_str(), info.case_id);
    for (size_t i = 0; i < times.size(); ++i) {
        if (times[i] < params.sync_start_us || times[i] > end) __builtin_trap();
        if (i > 0 && times[i] <= times[i - 1]) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        wmtk_set_log_level(WMTK_LL_NONE);
        return true;
    }();
    (void)quiet;
    if (size == 0) return 0;
    MemoryFile file(data, size);
    if (file.fh == nullptr) return 0;
    walk(file.fh, false, static_cast<off_t>(size));
    walk(file.fh, true, static_cast<off_t>(size));
    auto info = std::make_unique<wmtk_recording_info_t>();
    std::memset(info.get(), 0, sizeof *info);
    // Arbitrary bytes may or may not make a header; either way the reader must come back.
    const bool readable = wmtk_read_file_info_2001(file.fh, info.get()) == WMTK_OK;
    button_searches(file.fh, data, size);
    if (readable) convert(file.fh, *info);
    return 0;
}
