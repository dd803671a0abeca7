// The overlap search written as plainly as it is described: every distance k
// in turn, the forward candidate before the backward one, each scored byte by
// byte until its differing bytes pass the limit. Slow on purpose; the tests
// compare findOverlap with it and the benchmarks measure against it.
#pragma once

#include <cstdint>

inline int32_t referenceFindOverlap(const uint8_t* window, uint32_t windowLength, const uint8_t* buffer,
                                    uint32_t searchLimit, uint32_t expectedOffset, uint32_t mismatchLimit) {
  // Done in 64 bits so that a call that breaks expectedOffset + windowLength <=
  // searchLimit simply has no candidate.
  const int64_t span = int64_t{searchLimit} - windowLength - expectedOffset;
  for (int64_t k = 0; k < span; ++k) {
    for (int side = 0; side < 2; ++side) {
      if (side == 1 && k >= expectedOffset) break;
      const int64_t p = side == 0 ? expectedOffset + k : expectedOffset - k - 1;
      uint32_t differing = 0;
      bool accepted = true;
      for (uint32_t i = 0; i < windowLength; ++i) {
        if (window[i] != buffer[p + i]) {
          ++differing;
          if (differing > mismatchLimit) {
            accepted = false;
            break;
          }
        }
      }
      if (accepted) return static_cast<int32_t>(p);
    }
  }
  return -1;
}
