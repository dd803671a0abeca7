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

// The sectors between the end of one session and the first track of the
// next on a disc of several (an enhanced CD: audio, then a data session):
// the lead-out (6750), the next lead-in (4500) and the pregap (150).
constexpr uint32_t SESSION_GAP_SECTORS = 11400;

// The end of audio that starts at start and is followed by a data track at
// dataStart: on an enhanced CD the data track opens the second session, and
// the audio's session ends SESSION_GAP_SECTORS before it. A data track that
// leaves no room for the gap follows in the same session: the audio ends at it.
inline uint32_t audioEndBeforeData(uint32_t start, uint32_t dataStart) {
  return dataStart >= uint64_t{start} + SESSION_GAP_SECTORS + 1 ? dataStart - SESSION_GAP_SECTORS : dataStart;
}
