// Arbitrary bytes as first-generation raw recordings: the format probe, the three information
// readers, the button search, the span search over two recordings and the converter of the
// recording's format ("WMTK0007", or the older "WMTK0004" to "WMTK0006") into an in-memory CSV
// text.
//
// Input: a 16-bit little-endian length n, then recording A (n bytes, cut to what is there), then
// recording B (the rest; A again when the rest is empty). Without the length, A is the whole input.
//
// Checked beyond memory safety: the probe leaves the stream where it was; a reader that succeeds
// leaves the case id and label terminated within their fields; the button search never moves its
// start block backwards and ends; a sync-lock search that succeeds or finds no common span leaves
// both streams at their start, and a span it reports is not empty; the converter ends with a status
// (never the null-parameter one), writes no more rows than the recording's blocks can hold, and leaves the case id
// and label terminated.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <wmtk/wmtk.h>

#include "memory_file.h"

#include "recording/convert/data_app_v1_convert.h"

namespace {

void check(bool condition) {
    if (!condition) __builtin_trap();
}

bool terminated(const char* field, size_t size) { return std::memchr(field, '\0', size) != nullptr; }

void probe_and_read(const char* path) {
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return;
    std::fseek(f, 0, SEEK_END);
    const long end = std::ftell(f);
    std::fseek(f, end / 3, SEEK_SET);
    wmtk_file_version_t version = WMTK_FILE_VERSION_UNKNOWN;
    wmtk_get_wmtk_file_version_fh(f, &version);
    check(std::ftell(f) == end / 3);

    auto info = std::make_unique<wmtk_recording_info_t>();
    for (auto reader : {wmtk_read_file_info_0005, wmtk_read_file_info_0006, wmtk_read_file_info_0007}) {
        std::memset(info.get(), 0, sizeof *info);
        if (reader(f, info.get()) == WMTK_OK) {
            check(terminated(info->device_info.case_id, sizeof info->device_info.case_id));
            check(terminated(info->device_info.device_label, sizeof info->device_info.device_label));
        }
    }
    std::fclose(f);
    std::memset(info.get(), 0, sizeof *info);
    wmtk_read_raw_file_info(path, info.get());
}

void search_buttons(const char* path) {
    auto info = std::make_unique<wmtk_recording_info_t>();
    std::memset(info.get(), 0, sizeof *info);
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return;
    const int status = wmtk_read_file_info_0007(f, info.get());
    std::fclose(f);
    if (status != WMTK_OK) info->device_info.sample_rate = 128;  // still search what is there
    for (uint8_t mode : {uint8_t{1}, uint8_t{0}}) {
        uint64_t time = 0;
        int64_t block = 0;
        for (int call = 0; call < 64; ++call) {
            const int64_t before = block;
            if (wmtk_find_button_transition(path, info.get(), &time, &block, mode, nullptr, 0) != WMTK_OK) break;
            check(block >= before);
            if (time == 0) break;
        }
    }
}

void find_span(const char* a, const char* b) {
    for (int lock : {1, 0}) {
        FILE* streams[2] = {std::fopen(a, "rb"), std::fopen(b, "rb")};
        if (streams[0] != nullptr && streams[1] != nullptr) {
            uint64_t first = 0, last = 0;
            const int status = wmtk_find_first_and_last(streams, 2, &first, &last, lock);
            if (status == WMTK_OK) check(last > first);
            if (lock == 1 && (status == WMTK_OK || status == WMTK_NO_FILE_OVERLAP)) {
                // The plain intersection (logging recordings) leaves the streams where it read.
                auto info = std::make_unique<wmtk_recording_info_t>();
                std::memset(info.get(), 0, sizeof *info);
                const long pos0 = std::ftell(streams[0]);
                if (wmtk_read_file_info(streams[0], info.get()) == WMTK_OK &&
                    info->device_info.recording_mode != RECORDING_MODE_LOGGING) {
                    check(pos0 == 0 && std::ftell(streams[1]) == 0);
                }
            }
        }
        for (FILE* f : streams)
            if (f != nullptr) std::fclose(f);
    }
}

// The converter of the recording's format, as a conversion run calls the "WMTK0007" one (from
// the information the reader gives, or a cleared entry, over the open span) and as a program calls
// the older ones, into a CSV text in memory. Anything else goes to the "WMTK0007" converter.
void convert(const char* path, const uint8_t* bytes, size_t size) {
    auto recording = std::make_unique<wmtk_recording_info_t>();
    std::memset(recording.get(), 0, sizeof *recording);
    (void)wmtk_read_raw_file_info(path, recording.get());
    auto info = std::make_unique<wmtk_device_info_t>(recording->device_info);
    info->calibration_version_number = 4;
    std::memset(info->calibration_binary_blob, 0, 8);
    FILE* in = std::fopen(path, "rb");
    if (in == nullptr) return;
    char* text = nullptr;
    size_t text_size = 0;
    FILE* csv = open_memstream(&text, &text_size);
    if (csv == nullptr) {
        std::fclose(in);
        return;
    }
    const int older =
        size >= 8 && std::memcmp(bytes, "WMTK000", 7) == 0 && bytes[7] >= '4' && bytes[7] <= '6' ? bytes[7] - '0' : 0;
    int status = WMTK_OK;
    if (older == 4) {
        info->calibration_version_number = 0;  // older than any the recording stores: it takes its own
        status = wmtk_convert_raw_0004(in, info.get(), csv, 0, true, true, true, false, ',', 1);
    } else if (older != 0) {
        wmtk_progress_t progress{};
        status = (older == 5 ? wmtk_convert_raw_0005 : wmtk_convert_raw_0006)(in, info.get(), csv, 0, true, true, true,
                                                                              false, ',', &progress, 1);
    } else {
        wmtk_conversion_parameter_t params;
        std::memset(&params, 0, sizeof params);
        params.fin = in;
        params.info = info.get();
        params.fout_csv = csv;
        params.store_raw = true;
        params.store_si = true;
        params.csv_delimiter = ',';
        params.dechop_raw_magnetometer = true;
        params.sync_end_v1 = params.sync_end_us = (1ULL << 63) - 1;
        status = wmtk_convert_raw_0007(&params);
    }
    std::fclose(in);
    std::fclose(csv);
    size_t lines = 0;
    for (size_t i = 0; i < text_size; ++i) lines += text[i] == '\n';
    std::free(text);
    // Every argument is given: a status, never the null-parameter one.
    check(status >= 0 && status != WMTK_NULL_PARAMETER_ERROR);
    // At most 80 rows a block (the record buffer) and a header line.
    check(lines <= (size / 512) * 80 + 1);
    check(terminated(info->case_id, sizeof info->case_id));
    check(terminated(info->device_label, sizeof info->device_label));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // One scratch file per recording, made once per process and rewritten for every input.
    static MemoryFile* const first = new MemoryFile("recording_a");
    static MemoryFile* const second = new MemoryFile("recording_b");
    static const bool quiet = (wmtk_set_log_level(WMTK_LL_NONE), true);
    (void)quiet;

    const uint8_t* a = data;
    size_t a_size = size;
    const uint8_t* b = data;
    size_t b_size = size;
    if (size >= 2) {
        const size_t n = static_cast<size_t>(data[0] | (data[1] << 8));
        a = data + 2;
        a_size = std::min(n, size - 2);
        b = a + a_size;
        b_size = size - 2 - a_size;
        if (b_size == 0) {
            b = a;
            b_size = a_size;
        }
    }
    if (!first->write(a, a_size) || !second->write(b, b_size)) return 0;
    probe_and_read(first->path());
    search_buttons(first->path());
    find_span(first->path(), second->path());
    convert(first->path(), a, a_size);
    return 0;
}
