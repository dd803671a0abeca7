// The checksums of a rip computed from their definitions, one bit or one
// sample at a time, for tests to hold the program's fast ones to.
#pragma once

#include <cstdint>
#include <vector>

// The standard CRC-32, bit by bit: reflected polynomial 0xEDB88320, all ones
// in and out.
inline uint32_t referenceCrc32(const std::vector<uint8_t>& bytes) {
  uint32_t crc = 0xFFFFFFFF;
  for (uint8_t byte : bytes) {
    crc ^= byte;
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320 : crc >> 1;
  }
  return ~crc;
}

struct ReferenceArSums {
  uint32_t v1;
  uint32_t v2;
};

// AccurateRip: stereo sample i (from 1) of the track as one little-endian
// 32-bit word, times i, summed; version 2 adds each product's high 32 bits
// too. The disc's first track leaves out its samples below five sectors
// (2940), its last track its last five sectors.
inline ReferenceArSums referenceArSums(const std::vector<uint8_t>& track, bool firstTrack, bool lastTrack) {
  const uint64_t total = track.size() / 4;
  ReferenceArSums s{0, 0};
  for (uint64_t i = 1; i <= total; ++i) {
    if (firstTrack && i < 5 * 588) continue;
    if (lastTrack && i + 5 * 588 > total) continue;
    const uint8_t* p = track.data() + 4 * (i - 1);
    const uint64_t word = uint64_t{p[0]} | uint64_t{p[1]} << 8 | uint64_t{p[2]} << 16 | uint64_t{p[3]} << 24;
    const uint64_t product = word * i;
    s.v1 = static_cast<uint32_t>(s.v1 + product);
    s.v2 = static_cast<uint32_t>(s.v2 + (product & 0xFFFFFFFF) + (product >> 32));
  }
  return s;
}
