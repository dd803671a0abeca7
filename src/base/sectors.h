// Sizes shared by the drives, the de-jitter engine and the output.
#pragma once

#include <cstdint>

constexpr uint32_t RAW_SECTOR_SIZE = 2352;                         // one raw audio sector
constexpr uint32_t C2_POINTER_BYTES = RAW_SECTOR_SIZE / 8;           // 294: one bit per byte of a sector, MSB first
constexpr uint32_t CHUNK_SECTORS = 27;                             // sectors fetched by one read
constexpr uint32_t CHUNK_BYTES = CHUNK_SECTORS * RAW_SECTOR_SIZE;  // 63504 bytes, one chunk
constexpr uint32_t BYTES_PER_SAMPLE = 4;                            // one stereo sample: two 16-bit words
constexpr uint32_t SAMPLES_PER_SECTOR = RAW_SECTOR_SIZE / BYTES_PER_SAMPLE;  // 588 stereo samples to a sector
constexpr uint32_t MATCH_WINDOW = 512;  // bytes of written audio a new chunk is aligned on

// The smaller of two unsigned values: b when it is strictly smaller, else a.
inline uint32_t minUnsigned(uint32_t a, uint32_t b) { return b < a ? b : a; }
