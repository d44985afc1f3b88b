/*
 * Advances a running CRC-32 by one byte and ignores a null accumulator.
 */
#include "foundation/crc32.h"

extern "C" void upCrc32(cksum_t* cksum, uint8_t ch) {
    if (cksum == nullptr) return;
    *cksum = wmtk_crc32(*cksum, &ch, 1);
}
