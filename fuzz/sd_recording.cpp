// A second-generation recording ("WMTK2001") from arbitrary bytes: the structure walk for samples,
// the walk for compressed blocks with their decoding, and the recording information reader.
//
// Input: the file's bytes. The file is an in-memory stream of exactly that size, so every read
// past its end is a short read, never an out-of-bounds access.
//
// Checked beyond memory safety: each walk ends, moves forward on every call, and the decoder
// never runs past its buffer or the sample count of a block.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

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
    wmtk_read_file_info_2001(file.fh, info.get());
    return 0;
}
