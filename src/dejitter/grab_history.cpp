#include "dejitter/grab_history.h"

#include <cstring>

#include "dejitter/overlap.h"

void appendHistory(GrabHistory& history, const uint8_t* data, uint32_t length) {
  if (length >= HISTORY_BYTES) {
    std::memcpy(history.bytes, data + length - HISTORY_BYTES, HISTORY_BYTES);
    history.begin = 0;
    history.length = HISTORY_BYTES;
    return;
  }
  const uint32_t keep = minUnsigned(history.length, HISTORY_BYTES - length);
  if (history.begin + history.length + length > sizeof history.bytes) {
    std::memmove(history.bytes, history.bytes + history.begin + history.length - keep, keep);
    history.begin = 0;
  } else {
    history.begin += history.length - keep;
  }
  history.length = keep;
  std::memcpy(history.bytes + history.begin + history.length, data, length);
  history.length += length;
}

bool isSilent(const uint8_t* data, size_t length) { return firstSound(data, length) == length; }

size_t firstSound(const uint8_t* data, size_t length) {
  size_t i = 0;
  while (i < length && data[i] == 0) ++i;
  return i;
}

bool isQuiet(const uint8_t* window, uint32_t windowLength, uint32_t mismatchLimit) {
  uint32_t sound = 0;
  for (uint32_t i = 0; i < windowLength; ++i) sound += window[i] != 0;
  return sound <= mismatchLimit;
}

bool carriesPosition(const GrabHistory& history, uint32_t distance, uint32_t windowLength, uint32_t mismatchLimit,
                     uint32_t reach) {
  if (distance + windowLength > history.length) return false;
  // Only the stretch a search can reach matters: from reach bytes before the
  // window to the end of the history.
  const uint32_t span = minUnsigned(history.length, distance + windowLength + reach);
  const uint8_t* held = history.bytes + history.begin + history.length - span;
  const uint32_t at = span - distance - windowLength;
  return !isQuiet(held + at, windowLength, mismatchLimit) && occursOnlyOnce(held, span, at, windowLength);
}

bool findBridgeWindow(const GrabHistory& history, uint32_t maxDistance, uint32_t reach, uint32_t windowLength,
                      uint32_t mismatchLimit, uint32_t* distance) {
  for (uint32_t d = 0; d <= maxDistance && d + windowLength + reach <= history.length; d += windowLength) {
    if (carriesPosition(history, d, windowLength, mismatchLimit, reach)) {
      *distance = d;
      return true;
    }
  }
  return false;
}

namespace {

constexpr size_t SAMPLE_BYTES = 4;

// The first and last stereo sample with a non-zero byte; first > last when silent.
void soundSpan(const uint8_t* data, size_t length, size_t* first, size_t* last) {
  const size_t f = firstSound(data, length);
  size_t l = length;
  while (l > f && data[l - 1] == 0) --l;
  *first = f / SAMPLE_BYTES;
  *last = l == f ? 0 : (l - 1) / SAMPLE_BYTES;
}

}  // namespace

bool readsAgree(const uint8_t* a, const uint8_t* b, size_t length, uint32_t maxDiffering) {
  size_t firstA, lastA, firstB, lastB;
  soundSpan(a, length, &firstA, &lastA);
  soundSpan(b, length, &firstB, &lastB);
  if (firstA != firstB || lastA != lastB) return false;
  uint32_t differing = 0;
  for (size_t i = 0; i < length; ++i) {
    differing += a[i] != b[i];
    if (differing > maxDiffering) return false;
  }
  return true;
}
