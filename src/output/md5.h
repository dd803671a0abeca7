// MD5 (RFC 1321), for the signature a FLAC file's header holds of its
// audio: fed in pieces of any size.
#pragma once

#include <cstddef>
#include <cstdint>

struct Md5 {
  uint32_t state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  uint64_t bytes = 0;    // taken so far
  uint8_t block[64];     // the block being filled
};

void md5Add(Md5* md5, const uint8_t* data, size_t length);

// The digest of everything added; md5 is spent.
void md5Finish(Md5* md5, uint8_t digest[16]);
