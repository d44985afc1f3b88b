// CRC-16/XMODEM (polynomial 0x1021, initial value 0, no reflection, no final XOR): closes every
// first-generation sensor command frame and every second-generation access point stream frame.
#pragma once

#include <cstdint>

extern "C" {
extern const uint16_t crc16_table[256];
// Checksum of `length` bytes; a null `data` gives 0.
uint16_t crc16(const uint8_t* data, uint32_t length);
// One step: continues `crc` over the byte `data`.
uint16_t crc16_update(uint8_t data, uint16_t crc);
}
