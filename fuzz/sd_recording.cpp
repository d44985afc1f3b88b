// A second-generation recording ("WMTK2001") from arbitrary bytes: the structure walk for samples,
// the walk for compressed blocks with their decoding, the recording information reader and the
// button searches (fast along the links, and the transition search through a memory-backed file).
//
// Input: the file's bytes. The file is an in-memory stream of exactly that size, so every read
// past its end is a short read, never an out-of-bounds access.
//
// Checked beyond memory safety: each walk ends, moves forward on every call, and the decoder
// never runs past its buffer or the sample count of a block; every button transition found lies
// further into the file than the one before.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <memory>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "recording/data_app_v2_info.h"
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
            if (++decoded > 255 ||
                tracking.decode_buffer_offset > COMPRESSED_RECORD_SD_CARD_BUFFER_SIZE) {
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
    (void)wmtk_read_file_info_2001(file.fh, info.get());
    button_searches(file.fh, data, size);
    return 0;
}
