// Validation and decoding of a compressed sample block from arbitrary bytes. The block is copied
// into a heap object of exactly its own size, so any read past the 208 data bytes is caught.
//
// Input: the 235 bytes of a block (shorter inputs are padded with zeros), then optionally one
// byte: bit 0 set decodes even blocks that fail validation.
#include <cstdint>
#include <cstring>
#include <memory>

#include "v2_compression.h"
#include <wmtk/wmtk_api_foundation.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    static const bool quiet = [] {
        wmtk_set_log_level(WMTK_LL_NONE);
        return true;
    }();
    (void)quiet;

    auto block = std::make_unique<v2_compressed_records_t>();
    std::memset(block.get(), 0, sizeof *block);
    std::memcpy(block.get(), bytes, size < sizeof *block ? size : sizeof *block);
    const bool force = size > sizeof *block && (bytes[sizeof *block] & 1u) != 0;

    if (!v2_compressed_records_t_validate(block.get(), 0) && !force) return 0;

    auto tracking = std::make_unique<v2_compressed_record_decode_tracking>();
    v2_compressed_records_t_init(nullptr, tracking.get(), nullptr, 0, 0);
    auto sample = std::make_unique<filtered_data_sample_t>();
    unsigned decoded = 0;
    for (;;) {
        const v2_decompression_resposne_t r =
            v2_compressed_records_t_decode_sample_reading2(tracking.get(), block.get(), sample.get());
        if (r != V2_DECOMPRESSION_RESPONSE_SUCCESS) {
            // After the end or a failure the decoder keeps answering NO_MORE_DATA.
            if (v2_compressed_records_t_decode_sample_reading2(tracking.get(), block.get(), sample.get()) !=
                V2_DECOMPRESSION_RESPONSE_NO_MORE_DATA) {
                __builtin_trap();
            }
            break;
        }
        if (++decoded > 255 || tracking->decode_buffer_offset > COMPRESSED_RECORD_ACTUAL_BUFFER_SIZE) __builtin_trap();
    }
    return 0;
}
