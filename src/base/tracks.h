// Where a track ends on the disc.
#pragma once

#include <cstddef>
#include <cstdint>

// The first sector past track index (counted from 0) of count tracks: the
// start of the next track, or the disc's end after the last one. startOf(i)
// gives the start of track i and is asked only for a track that exists.
template <typename StartOf>
uint32_t trackEnd(size_t index, size_t count, uint32_t discSectors, StartOf startOf) {
  return index + 1 < count ? static_cast<uint32_t>(startOf(index + 1)) : discSectors;
}
