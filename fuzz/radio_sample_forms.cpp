// The radio sample forms on arbitrary bytes: a radio packet element with its header turned into
// a host stream sample, and a delta-encoded radio block turned into a compressed block, which is
// then validated, decoded to its end and turned back into the radio form. Every structure is a
// heap object of exactly its own size, so any access past one is caught.
//
// Input: a selector byte (bit 0: packet element, else delta-encoded block), then the structure's
// bytes (shorter inputs are padded with zeros).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "support/fuzz_fixture.h"
#include "v2_common.h"
#include "v2_compression.h"

namespace {

template <typename T>
std::unique_ptr<T> filled(const uint8_t* data, size_t size) {
    auto p = std::make_unique<T>();
    std::memset(static_cast<void*>(p.get()), 0, sizeof(T));
    std::memcpy(static_cast<void*>(p.get()), data, size < sizeof(T) ? size : sizeof(T));
    return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    wmtk_test::fuzz_start();
    if (size < 1) return 0;
    const bool element = (data[0] & 1u) != 0;
    ++data;
    --size;
    if (element) {
        auto e = filled<wireless_packet_element_t>(data, size);
        const size_t rest = size > sizeof(wireless_packet_element_t) ? size - sizeof(wireless_packet_element_t) : 0;
        auto h = filled<wireless_packet_header_t>(data + (size - rest), rest);
        auto out = std::make_unique<host_stream_data_sample_t>();
        wireless_packet_to_host_data_sample(e.get(), h.get(), out.get());
        return 0;
    }
    auto radio = filled<v2_delta_encoded_records_wireless_t>(data, size);
    auto block = std::make_unique<v2_compressed_records_t>();
    std::memset(static_cast<void*>(block.get()), 0, sizeof *block);
    v2_delta_encoded_records_wireless_t_to_v2_compressed_records_t(block.get(), radio.get());
    if (v2_compressed_records_t_validate(block.get(), 0)) {
        auto tracking = std::make_unique<v2_compressed_record_decode_tracking>();
        v2_compressed_records_t_init(nullptr, tracking.get(), nullptr, 0, 0);
        auto sample = std::make_unique<filtered_data_sample_t>();
        unsigned decoded = 0;
        while (v2_compressed_records_t_decode_sample_reading2(tracking.get(), block.get(), sample.get()) ==
               V2_DECOMPRESSION_RESPONSE_SUCCESS) {
            wmtk_test::fuzz_check(++decoded <= 255);
        }
    }
    auto back = std::make_unique<v2_delta_encoded_records_wireless_t>();
    v2_compressed_records_t_to_v2_delta_encoded_records_wireless_t(back.get(), block.get());
    return 0;
}
