// The measurement behind -info: where, and with how many differing bytes, the
// middle of one read of a chunk lies in a second read of the same sectors, and
// the figures gathered over many such passes. Plain arithmetic on buffers and
// counts; the drive and the printing stay with the analysis.
#pragma once

#include <cstdint>

#include "base/sectors.h"

constexpr uint32_t PROBE_WINDOW = MATCH_WINDOW;  // bytes compared, as many as a grab aligns on
// Where the window is taken from the first read (bytes 31496 to 32007, the
// middle of the chunk) and where it is expected in the second.
constexpr uint32_t PROBE_OFFSET = CHUNK_BYTES / 2 - PROBE_WINDOW / 2;
constexpr uint32_t NO_MATCH_ERRORS = PROBE_WINDOW;  // jitter errors of a pass that matched nowhere

// One pass: the window of the first read looked for in the second.
struct PassMeasure {
  int32_t found = -1;                      // the window's place in the second read; -1: nowhere
  uint32_t jitterErrors = NO_MATCH_ERRORS; // mismatch limit it was found at: 0, even 2..510, or 512
  uint32_t searches = 0;                   // searches made: 1 when exact, else 9
};

// Looks for reference[PROBE_OFFSET .. +512) in the whole of comparison (both
// CHUNK_BYTES long): exactly first, then by a binary search over the mismatch
// limit (256, then 128 or 384, ... eight searches of even limits 2 to 510).
PassMeasure measurePass(const uint8_t* reference, const uint8_t* comparison);

// How far the window was found from where it was expected, in bytes: 0 to
// 31497 (31497 when it was not found).
uint32_t passDeviation(int32_t found);

// The figures over all passes; the starting minimums lie above anything a
// pass can give, so the first pass always replaces them.
struct JitterStatistics {
  uint32_t deviationSum = 0;
  uint32_t deviationMin = 31753;
  uint32_t deviationMax = 0;
  uint32_t errorSum = 0;
  uint32_t errorMin = 513;
  uint32_t errorMax = 0;
};

// Counts one pass in. The sums are 32-bit and wrap.
void addPass(JitterStatistics* stats, uint32_t deviation, uint32_t jitterErrors);

// What the report shows after the passes, every division an unsigned one
// that rounds down.
struct JitterSummary {
  uint32_t deviationAverage = 0;     // deviationSum / passes
  uint32_t errorAverage = 0;         // errorSum / passes
  uint32_t errorMinPercent = 0;      // errorMin as a share of the 512 bytes
  uint32_t errorMaxPercent = 0;
  uint32_t errorAveragePercent = 0;  // (errorSum * 100 / passes) / 512
  bool recommend = false;            // some pass was off or had differing bytes
  uint32_t recommendedPreread = 0;   // mean of the average and largest deviation in sectors, plus one
  uint32_t recommendedAccurate = 0;  // the average share of differing bytes, percent (may be 100)
  bool synchronisationAbsent = false;  // no pass was off by a single byte
  bool bigJitter = false;              // on average more than half the window differed
};

// Sums the statistics up over passes (at least 1).
JitterSummary summariseJitter(const JitterStatistics& stats, uint32_t passes);
