// How the rip proves each track's copy: AccurateRip, the drive's C2
// pointers when the user trusts them, or a test pass that reads the track
// again and checks every sector against the copy's CRC-32. The rules are
// pure functions of the counters, so that a table can try them.
#pragma once

#include <cstdint>
#include <vector>

#include "rip/rip_log.h"
#include "rip/rip_settings.h"

// Whether a track whose copy gave this result is read again by a test pass.
bool needsTestPass(const RipSettings& settings, const RipTrackResult& copy);

// The verdict of a copy that no test pass read again: damaged, suspicious,
// secure when AccurateRip finds it accurate or (--trust-c2) the drive's C2
// pointers vouch for every sector, else unverified.
CopyVerdict untestedVerdict(const RipSettings& settings, const RipTrackResult& copy);

// Where the test pass's audio is not the copy's, and whether that proves
// the test pass right there.
struct PassDifference {
  uint32_t sectors = 0;  // sectors of the track whose audio differs
  std::vector<TrackStretch> stretches;  // where they are
  // The test pass's file may take the copy's place: each stretch lies
  // between sectors the two passes agree on (both placed it alike, so its
  // sectors are where the copy's are), or AccurateRip finds it accurate.
  bool proven = false;
};

// The track once its test pass is over. The test pass checked every sector
// against the copy and read again each that differed, so its own audio is
// proven but for its suspicious sectors. Where the test pass's audio is not
// the copy's and that is proven, the test pass's file takes the copy's
// place (replaced is set), with its checksums and counters; where it is not
// proven the copy stays, and the sectors where the two differ are
// suspicious. A test pass with sync errors or unreadable sectors replaces
// nothing: the sectors it did not prove count as suspicious. The
// AccurateRip verdict is left to the caller, from the checksums kept.
RipTrackResult testedResult(const RipTrackResult& copy, const RipTrackResult& test, const PassDifference& difference,
                            bool* replaced);

// Compares two lists of sector CRCs over the track [first, first + count),
// each list beginning at its own first sector: the sectors that differ (or
// that either lacks), and whether each stretch of them has, after it, a
// sector both lists hold and agree on (before it there is always one, or
// the first sector of a list, which a grab places by agreement or counts
// as a sync error). Left for AccurateRip to prove when not.
PassDifference comparePasses(const std::vector<uint32_t>& a, uint32_t aFirst, const std::vector<uint32_t>& b,
                             uint32_t bFirst, uint32_t first, uint32_t count);
