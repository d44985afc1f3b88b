/*
 * Checks the CRC-16 and CRC-32 routines against the well-known check values over the ASCII digits
 * "123456789", and shows that block, chained and byte-by-byte computation agree. The table entries
 * and the one-byte result 0x1021 show a CRC-16 with polynomial 0x1021, a zero start and the most
 * significant bit first. A null buffer gives 0 whatever the length or start value.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "foundation/crc16.h"
#include "foundation/crc32.h"

namespace {
const uint8_t kCheck[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
}

TEST(Crc16, CheckValuesAndTable) {
    EXPECT_EQ(crc16(kCheck, sizeof(kCheck)), 0x31C3);
    EXPECT_EQ(crc16(kCheck, 0), 0);
    const uint8_t one = 0x01;
    EXPECT_EQ(crc16(&one, 1), 0x1021);
    EXPECT_EQ(crc16(nullptr, 5), 0);
    EXPECT_EQ(crc16_table[0], 0);
    EXPECT_EQ(crc16_table[1], 0x1021);
    EXPECT_EQ(crc16_table[2], 0x2042);
    EXPECT_EQ(crc16_table[255], 0x1EF0);
    // Stepping byte by byte equals the block checksum.
    uint16_t crc = 0;
    for (uint8_t b : kCheck) crc = crc16_update(b, crc);
    EXPECT_EQ(crc, 0x31C3);
}

TEST(Crc32, CheckValueChainingAndNull) {
    EXPECT_EQ(wmtk_crc32(0, kCheck, sizeof(kCheck)), 0xCBF43926u);
    EXPECT_EQ(wmtk_crc32(0, kCheck, 0), 0u);
    EXPECT_EQ(wmtk_crc32(0x12345678u, nullptr, 9), 0u);
    const uint32_t first = wmtk_crc32(0, kCheck, 4);
    EXPECT_EQ(wmtk_crc32(first, kCheck + 4, 5), 0xCBF43926u);

    cksum_t sum = 0;
    for (uint8_t b : kCheck) upCrc32(&sum, b);
    EXPECT_EQ(sum, 0xCBF43926u);
}
