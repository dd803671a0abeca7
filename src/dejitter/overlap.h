// The overlap matcher: finds where a known run of bytes (the window) lies in a
// buffer just read from the drive. It works on plain bytes, keeps no state and
// only reads its inputs.
#pragma once

#include <cstdint>

#include "base/sectors.h"

// Tries the positions p = expectedOffset, expectedOffset - 1, expectedOffset + 1,
// expectedOffset - 2, expectedOffset + 2, ... (at equal distance the lower one
// first) and gives the first p at which window[0 .. windowLength) and
// buffer[p .. p + windowLength) differ in at most mismatchLimit bytes, or -1
// when no position qualifies. A candidate with fewer differing bytes farther
// away does not win over a nearer acceptable one.
//
// Bounds: with span = searchLimit - windowLength - expectedOffset, the forward
// positions are expectedOffset .. expectedOffset + span - 1 and the backward
// ones go down to expectedOffset - span, but not below 0. The position
// searchLimit - windowLength is not tried, and no byte at or beyond
// buffer[searchLimit - 1] is read.
//
// The caller guarantees expectedOffset + windowLength <= searchLimit. When that
// does not hold there is no candidate and the result is -1. Positions are
// assumed to fit the signed 32-bit result (buffers under 2 GiB).
int32_t findOverlap(const uint8_t* window, uint32_t windowLength, const uint8_t* buffer,
                    uint32_t searchLimit, uint32_t expectedOffset, uint32_t mismatchLimit);

// The search a grab makes: an exact copy of the window first, then one within
// mismatchLimit differing bytes, over the same positions; -1 when neither.
int32_t findExactThenTolerant(const uint8_t* window, uint32_t windowLength, const uint8_t* buffer,
                              uint32_t searchLimit, uint32_t expectedOffset, uint32_t mismatchLimit);

// Whether the windowLength bytes at buffer + at occur nowhere else in
// buffer[0, length), within mismatchLimit differing bytes (at + windowLength
// <= length).
bool occursOnlyOnce(const uint8_t* buffer, uint32_t length, uint32_t at, uint32_t windowLength,
                    uint32_t mismatchLimit);
