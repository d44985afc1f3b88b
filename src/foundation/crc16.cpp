/*
 * Builds the CRC-16/XMODEM lookup table at compile time and exports it as crc16_table. crc16
 * starts from 0 and folds in each byte through crc16_update, which reads the same table.
 */
#include "foundation/crc16.h"

#include <array>

namespace {

// Each entry is the byte n moved into the high half and shifted through eight rounds, XORing
// 0x1021 whenever the top bit falls out. For n = 1, the bit reaches the top only in the eighth
// round, which gives 0x1021.
constexpr std::array<uint16_t, 256> make_table() {
    std::array<uint16_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint16_t reg = static_cast<uint16_t>(n << 8);
        for (int bit = 0; bit < 8; ++bit) {
            reg = static_cast<uint16_t>((reg & 0x8000u) != 0 ? (reg << 1) ^ 0x1021u : reg << 1);
        }
        table[n] = reg;
    }
    return table;
}

constexpr std::array<uint16_t, 256> kTable = make_table();
static_assert(kTable[1] == 0x1021 && kTable[2] == 0x2042);

}  // namespace

extern "C" {

const uint16_t crc16_table[256] = {
#define WMTK_CRC16_ROW(i) \
    kTable[i], kTable[i + 1], kTable[i + 2], kTable[i + 3], kTable[i + 4], kTable[i + 5], kTable[i + 6], kTable[i + 7]
    WMTK_CRC16_ROW(0),   WMTK_CRC16_ROW(8),   WMTK_CRC16_ROW(16),  WMTK_CRC16_ROW(24),  WMTK_CRC16_ROW(32),
    WMTK_CRC16_ROW(40),  WMTK_CRC16_ROW(48),  WMTK_CRC16_ROW(56),  WMTK_CRC16_ROW(64),  WMTK_CRC16_ROW(72),
    WMTK_CRC16_ROW(80),  WMTK_CRC16_ROW(88),  WMTK_CRC16_ROW(96),  WMTK_CRC16_ROW(104), WMTK_CRC16_ROW(112),
    WMTK_CRC16_ROW(120), WMTK_CRC16_ROW(128), WMTK_CRC16_ROW(136), WMTK_CRC16_ROW(144), WMTK_CRC16_ROW(152),
    WMTK_CRC16_ROW(160), WMTK_CRC16_ROW(168), WMTK_CRC16_ROW(176), WMTK_CRC16_ROW(184), WMTK_CRC16_ROW(192),
    WMTK_CRC16_ROW(200), WMTK_CRC16_ROW(208), WMTK_CRC16_ROW(216), WMTK_CRC16_ROW(224), WMTK_CRC16_ROW(232),
    WMTK_CRC16_ROW(240), WMTK_CRC16_ROW(248),
#undef WMTK_CRC16_ROW
};

// The high byte of t is the table index (the new byte XORed into the top of crc), and shifting t
// left by 8 carries the low byte of crc upward.
uint16_t crc16_update(uint8_t data, uint16_t crc) {
    const uint16_t t = static_cast<uint16_t>(crc ^ (static_cast<uint16_t>(data) << 8));
    return static_cast<uint16_t>((t << 8) ^ kTable[t >> 8]);
}

uint16_t crc16(const uint8_t* data, uint32_t length) {
    if (data == nullptr) return 0;
    uint16_t crc = 0;
    for (uint32_t i = 0; i < length; ++i) crc = crc16_update(data[i], crc);
    return crc;
}

}  // extern "C"
