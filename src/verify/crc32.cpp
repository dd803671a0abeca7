/*
 * Computes the CRC by table lookup, eight bytes per step and the remainder singly, with tables
 * built at compile time.
 */
#include "verify/crc32.h"

namespace {

// Eight tables, so that eight bytes are folded in per step.
struct Crc32Tables {
  uint32_t t[8][256];
};

constexpr Crc32Tables makeTables() {
  Crc32Tables tables{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    tables.t[0][i] = c;
  }
  for (uint32_t i = 0; i < 256; ++i) {
    for (int k = 1; k < 8; ++k) {
      // Appends one zero byte to the previous table's result, so t[k][i] is the effect of byte i
      // followed by k zero bytes.
      const uint32_t prev = tables.t[k - 1][i];
      tables.t[k][i] = tables.t[0][prev & 0xFF] ^ (prev >> 8);
    }
  }
  return tables;
}

constexpr Crc32Tables TABLES = makeTables();

}  // namespace

uint32_t crc32Update(uint32_t crc, const uint8_t* data, size_t length) {
  const auto& t = TABLES.t;
  // Undoes the inversion on return, so a previous result can be passed in to continue.
  uint32_t c = ~crc;
  while (length >= 8) {
    const uint32_t lo = c ^ (uint32_t{data[0]} | uint32_t{data[1]} << 8 | uint32_t{data[2]} << 16 |
                             uint32_t{data[3]} << 24);
    // The first byte has seven more after it in the step, hence t[7]; the last uses t[0].
    c = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
        t[3][data[4]] ^ t[2][data[5]] ^ t[1][data[6]] ^ t[0][data[7]];
    data += 8;
    length -= 8;
  }
  while (length-- > 0) c = t[0][(c ^ *data++) & 0xFF] ^ (c >> 8);
  return ~c;
}
