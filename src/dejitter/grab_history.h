// What the grab knows of where it is: the last sectors written, and the
// tests that tell whether a stretch of them pins a position in a new chunk.
// Digital silence and periodic sound match at many places, so a window of
// them says nothing about where a chunk lies.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/sectors.h"

constexpr uint32_t HISTORY_SECTORS = 25;
constexpr uint32_t HISTORY_BYTES = HISTORY_SECTORS * RAW_SECTOR_SIZE;  // 58800

// The last HISTORY_BYTES bytes written (fewer at the start), in a buffer of
// twice that size so that appending seldom moves anything.
struct GrabHistory {
  uint8_t bytes[2 * HISTORY_BYTES];
  uint32_t begin = 0;   // first byte held
  uint32_t length = 0;  // bytes held, at most HISTORY_BYTES
};

// Adds the bytes just written, keeping the last HISTORY_BYTES.
void appendHistory(GrabHistory& history, const uint8_t* data, uint32_t length);

// The byte `distance` bytes before the end of what was written.
inline const uint8_t* historyEnd(const GrabHistory& history, uint32_t distance) {
  return history.bytes + history.begin + history.length - distance;
}

// True when every byte is zero.
bool isSilent(const uint8_t* data, size_t length);

// The first byte that is not zero; length when there is none.
size_t firstSound(const uint8_t* data, size_t length);

// The first byte of the first stereo sample of sound, as readsAgree counts
// sound (a byte misread in silence is none); length when there is none.
size_t soundStart(const uint8_t* data, size_t length);

// The bytes of data[0, length) that are not zero.
uint32_t nonZeroBytes(const uint8_t* data, uint32_t length);

// True when at most mismatchLimit bytes of the window are not zero: the
// tolerant search would take silence for it.
bool isQuiet(const uint8_t* window, uint32_t windowLength, uint32_t mismatchLimit);

// True when the window of `windowLength` bytes that ends `distance` bytes
// before the end of the history can place a chunk: more than mismatchLimit
// of its bytes are not zero (so the tolerant search cannot take silence for
// it) and it occurs once in the history within reach bytes before it, as
// far as a search for it in a new chunk can go, as an exact copy and within
// mismatchLimit differing bytes.
bool carriesPosition(const GrabHistory& history, uint32_t distance, uint32_t windowLength, uint32_t mismatchLimit,
                     uint32_t reach);

// The latest window that carries a position within reach, at most
// maxDistance bytes before the end of the history and with reach bytes of
// history before it; gives its distance, or false when there is none.
bool findBridgeWindow(const GrabHistory& history, uint32_t maxDistance, uint32_t reach, uint32_t windowLength,
                      uint32_t mismatchLimit, uint32_t* distance);

// Whether two reads of the same sectors found the drive at the same place:
// at most maxDiffering bytes apart (the drive's own misreads), and the same
// first and last sample of sound, a sound being a sample that is not zero
// with another within 8 samples (a byte misread in silence is no sound).
bool readsAgree(const uint8_t* a, const uint8_t* b, size_t length, uint32_t maxDiffering);
