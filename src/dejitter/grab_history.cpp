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
  // Bytes of the old history that survive: with 58800 held and 2352 arriving, 56448 stay.
  const uint32_t keep = minUnsigned(history.length, HISTORY_BYTES - length);
  if (history.begin + history.length + length > sizeof history.bytes) {
    // Keep plus length never exceeds HISTORY_BYTES, so the data fits after the move to the front.
    // The ranges can overlap, hence memmove.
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

uint32_t nonZeroBytes(const uint8_t* data, uint32_t length) {
  uint32_t count = 0;
  for (uint32_t i = 0; i < length; ++i) count += data[i] != 0;
  return count;
}

bool isQuiet(const uint8_t* window, uint32_t windowLength, uint32_t mismatchLimit) {
  return nonZeroBytes(window, windowLength) <= mismatchLimit;
}

bool carriesPosition(const GrabHistory& history, uint32_t distance, uint32_t windowLength, uint32_t mismatchLimit,
                     uint32_t reach) {
  if (distance + windowLength > history.length) return false;
  // Only the stretch a search can reach matters: from reach bytes before the
  // window to the end of the history.
  const uint32_t span = minUnsigned(history.length, distance + windowLength + reach);
  const uint8_t* held = history.bytes + history.begin + history.length - span;
  const uint32_t at = span - distance - windowLength;
  // The exact check first: periodic sound fails it at once. A window that
  // holds a byte the drive misread occurs only once exactly, but the search
  // that places a chunk by it may take a copy a period away: it must occur
  // once within the search's tolerance too.
  return !isQuiet(held + at, windowLength, mismatchLimit) && occursOnlyOnce(held, span, at, windowLength, 0) &&
         occursOnlyOnce(held, span, at, windowLength, mismatchLimit);
}

bool findBridgeWindow(const GrabHistory& history, uint32_t maxDistance, uint32_t reach, uint32_t windowLength,
                      uint32_t mismatchLimit, uint32_t* distance) {
  // Steps a whole window at a time from the newest end, so the first hit has the smallest distance
  // tried.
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
// Sound is a sample that is not zero with another within this many samples:
// a byte the drive misread in silence stands alone.
constexpr size_t SOUND_NEIGHBOURS = 8;

bool sampleSounds(const uint8_t* data, size_t samples, size_t s) {
  const uint8_t* p = data + s * SAMPLE_BYTES;
  return samples > s && (p[0] | p[1] | p[2] | p[3]) != 0;
}

// Whether a sample within SOUND_NEIGHBOURS of sample s, on the side `step`
// (+1 after it, -1 before it), is not zero.
bool hasNeighbour(const uint8_t* data, size_t samples, size_t s, int step) {
  for (size_t k = 1; k <= SOUND_NEIGHBOURS; ++k) {
    if (step < 0 && k > s) return false;
    const size_t n = step > 0 ? s + k : s - k;
    if (n >= samples) return false;
    if (sampleSounds(data, samples, n)) return true;
  }
  return false;
}

// The first and last stereo sample of sound; first > last when there is none.
void soundSpan(const uint8_t* data, size_t length, size_t* first, size_t* last) {
  const size_t samples = length / SAMPLE_BYTES;
  size_t f = 0;
  while (f < samples && !(sampleSounds(data, samples, f) && hasNeighbour(data, samples, f, 1))) ++f;
  size_t l = samples;
  while (l > f + 1 && !(sampleSounds(data, samples, l - 1) && hasNeighbour(data, samples, l - 1, -1))) --l;
  *first = f;
  *last = l > f + 1 ? l - 1 : 0;
  if (f == samples) *first = 1, *last = 0;
}

// Bytes of a and b that differ, a word at a time.
uint32_t differingBytes(const uint8_t* a, const uint8_t* b, size_t length) {
  uint32_t differing = 0;
  size_t i = 0;
  for (; i + sizeof(uint64_t) <= length; i += sizeof(uint64_t)) {
    uint64_t x, y;
    std::memcpy(&x, a + i, sizeof x);
    std::memcpy(&y, b + i, sizeof y);
    uint64_t d = x ^ y;
    if (d == 0) continue;
    // One bit for each byte that differs.
    d |= d >> 4;
    d |= d >> 2;
    d |= d >> 1;
    differing += static_cast<uint32_t>(__builtin_popcountll(d & 0x0101010101010101ull));
  }
  for (; i < length; ++i) differing += a[i] != b[i];
  return differing;
}

}  // namespace

size_t soundStart(const uint8_t* data, size_t length) {
  size_t first, last;
  soundSpan(data, length, &first, &last);
  return first > last ? length : first * SAMPLE_BYTES;
}

bool readsAgree(const uint8_t* a, const uint8_t* b, size_t length, uint32_t maxDiffering) {
  if (differingBytes(a, b, length) > maxDiffering) return false;
  size_t firstA, lastA, firstB, lastB;
  soundSpan(a, length, &firstA, &lastA);
  soundSpan(b, length, &firstB, &lastB);
  return firstA == firstB && lastA == lastB;
}
