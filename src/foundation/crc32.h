// CRC-32 (the one of zlib, CRC-32/ISO-HDLC): the structure sum of the shared record layouts.
//
// The kit calls zlib's crc32 and defines no function of that name itself: one exported from the
// library would interpose on the zlib that other libraries of the process (HDF5) load.
#pragma once

#include <cstdint>

#include <zlib.h>

extern "C" {
typedef uint32_t cksum_t;

// Continues the running checksum by the single byte `ch`.
void upCrc32(cksum_t* cksum, uint8_t ch);
}

// zlib's crc32 narrowed to 32 bits: chains (start from 0), and a null `buf` gives 0.
inline uint32_t wmtk_crc32(uint32_t crc, const unsigned char* buf, uint32_t len) {
    return static_cast<uint32_t>(crc32(crc, buf, len));
}
