/*
 * Computes an MD5 digest over input that arrives in pieces. md5Add cuts the input into 64-byte
 * blocks, runs transform on each full one and keeps the remainder in the Md5 struct. md5Finish
 * sends the padding and the message length through md5Add too, then reads the digest out of the
 * state. The struct carries everything from call to call, so each message needs a fresh one and
 * md5Finish comes last.
 */
#include "output/md5.h"

#include <cstring>

namespace {

constexpr uint32_t SHIFT[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

// floor(|sin(i + 1)| * 2^32)
constexpr uint32_t SINE[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// Needs n from 1 to 31, as a shift by 32 would be undefined; the values in SHIFT run from 4 to 23.
uint32_t rotate(uint32_t x, uint32_t n) { return x << n | x >> (32 - n); }

// One step of a round: a takes the mix of the other three, the word and the constant.
#define MD5_STEP(f, a, b, c, d, k, i) \
  a = b + rotate(a + (f) + SINE[i] + m[k], SHIFT[i])

void transform(uint32_t state[4], const uint8_t* p) {
  uint32_t m[16];
  // Building the words byte by byte makes the result independent of the host's byte order and of
  // p's alignment.
  for (int i = 0; i < 16; ++i)
    m[i] = uint32_t{p[4 * i]} | uint32_t{p[4 * i + 1]} << 8 | uint32_t{p[4 * i + 2]} << 16 |
           uint32_t{p[4 * i + 3]} << 24;
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (int i = 0; i < 16; i += 4) {
    MD5_STEP((b & c) | (~b & d), a, b, c, d, i, i);
    MD5_STEP((a & b) | (~a & c), d, a, b, c, i + 1, i + 1);
    MD5_STEP((d & a) | (~d & b), c, d, a, b, i + 2, i + 2);
    MD5_STEP((c & d) | (~c & a), b, c, d, a, i + 3, i + 3);
  }
  // i advances by 4, so the four offsets stand for 5 * step + 1: steps 16 to 19 take words 1, 6,
  // 11 and 0.
  for (int i = 16; i < 32; i += 4) {
    MD5_STEP((b & d) | (c & ~d), a, b, c, d, (5 * i + 1) % 16, i);
    MD5_STEP((a & c) | (b & ~c), d, a, b, c, (5 * i + 6) % 16, i + 1);
    MD5_STEP((d & b) | (a & ~b), c, d, a, b, (5 * i + 11) % 16, i + 2);
    MD5_STEP((c & a) | (d & ~a), b, c, d, a, (5 * i + 16) % 16, i + 3);
  }
  for (int i = 32; i < 48; i += 4) {
    MD5_STEP(b ^ c ^ d, a, b, c, d, (3 * i + 5) % 16, i);
    MD5_STEP(a ^ b ^ c, d, a, b, c, (3 * i + 8) % 16, i + 1);
    MD5_STEP(d ^ a ^ b, c, d, a, b, (3 * i + 11) % 16, i + 2);
    MD5_STEP(c ^ d ^ a, b, c, d, a, (3 * i + 14) % 16, i + 3);
  }
  for (int i = 48; i < 64; i += 4) {
    MD5_STEP(c ^ (b | ~d), a, b, c, d, (7 * i) % 16, i);
    MD5_STEP(b ^ (a | ~c), d, a, b, c, (7 * i + 7) % 16, i + 1);
    MD5_STEP(a ^ (d | ~b), c, d, a, b, (7 * i + 14) % 16, i + 2);
    MD5_STEP(d ^ (c | ~a), b, c, d, a, (7 * i + 21) % 16, i + 3);
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

#undef MD5_STEP

}  // namespace

void md5Add(Md5* md5, const uint8_t* data, size_t length) {
  size_t used = static_cast<size_t>(md5->bytes % 64);
  md5->bytes += length;
  // Tops up a partly filled block first. With 10 bytes waiting and 100 coming, 54 complete the
  // block and the other 46 are stored at its start.
  if (used > 0) {
    const size_t n = length < 64 - used ? length : 64 - used;
    std::memcpy(md5->block + used, data, n);
    data += n;
    length -= n;
    used += n;
    if (used < 64) return;
    transform(md5->state, md5->block);
  }
  for (; length >= 64; data += 64, length -= 64) transform(md5->state, data);
  std::memcpy(md5->block, data, length);
}

void md5Finish(Md5* md5, uint8_t digest[16]) {
  // Taken before the padding goes in, because md5Add counts the padding in bytes as well.
  const uint64_t bits = md5->bytes * 8;
  uint8_t padding[72] = {0x80};
  const size_t used = static_cast<size_t>(md5->bytes % 64);
  // Leaves 56 bytes in the last block, so the 8 length bytes complete it and trigger the final
  // transform. At least one byte is needed for the 0x80: 55 used gives 1, 56 used gives 64.
  const size_t pad = used < 56 ? 56 - used : 120 - used;
  md5Add(md5, padding, pad);
  uint8_t length[8];
  for (int i = 0; i < 8; ++i) length[i] = static_cast<uint8_t>(bits >> (8 * i));
  md5Add(md5, length, 8);
  for (int i = 0; i < 4; ++i)
    for (int k = 0; k < 4; ++k) digest[4 * i + k] = static_cast<uint8_t>(md5->state[i] >> (8 * k));
}
