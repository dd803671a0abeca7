// Sizes shared by the drive layer, the de-jitter engine and the output.
#pragma once

#include <cstdint>

constexpr uint32_t RAW_SECTOR_SIZE = 2352;                       // one raw audio sector
constexpr uint32_t CHUNK_SECTORS = 27;                           // sectors fetched by one read
constexpr uint32_t CHUNK_BYTES = CHUNK_SECTORS * RAW_SECTOR_SIZE;  // 63504 bytes, one chunk
