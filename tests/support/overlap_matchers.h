// The matchers the overlap tests run: findOverlap as the program calls it, and
// each search kernel by name, so that every kernel this machine can run is
// checked against the reference, not only the one findOverlap picks here.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "dejitter/overlap.h"
#include "dejitter/overlap_kernels.h"

struct MatcherUnderTest {
  std::string name;
  bool dispatched;        // findOverlap itself
  OverlapKernel kernel;   // otherwise this kernel

  int32_t operator()(const uint8_t* window, uint32_t windowLength, const uint8_t* buffer, uint32_t searchLimit,
                     uint32_t expectedOffset, uint32_t mismatchLimit) const {
    if (dispatched) return findOverlap(window, windowLength, buffer, searchLimit, expectedOffset, mismatchLimit);
    return findOverlapWith(kernel, window, windowLength, buffer, searchLimit, expectedOffset, mismatchLimit);
  }
};

// Shown by name in test listings and failure messages, so a case reads the
// same in every build.
inline void PrintTo(const MatcherUnderTest& matcher, std::ostream* out) { *out << matcher.name; }

// findOverlap first, then every kernel available here.
inline std::vector<MatcherUnderTest> matchersUnderTest() {
  std::vector<MatcherUnderTest> all{{"findOverlap", true, overlapKernelInUse()}};
  for (OverlapKernel k : {OverlapKernel::Portable, OverlapKernel::Sse2, OverlapKernel::Avx2}) {
    if (overlapKernelAvailable(k)) all.push_back({overlapKernelName(k), false, k});
  }
  return all;
}
