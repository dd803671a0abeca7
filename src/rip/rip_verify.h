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

// The track once its test pass is over. The test pass checked every sector
// against the copy and read again each that differed, so its own audio is
// proven but for its suspicious sectors. differingSectors: sectors where
// the test pass's audio is not the copy's; then the test pass's file takes
// the copy's place (replaced is set), with its checksums and counters. A
// test pass with sync errors or unreadable sectors replaces nothing: the
// sectors it did not prove count as suspicious. The AccurateRip verdict is
// left to the caller, from the checksums kept.
RipTrackResult testedResult(const RipTrackResult& copy, const RipTrackResult& test, uint32_t differingSectors,
                            bool* replaced);

// The sectors of [first, first + count) whose CRC-32 differs between two
// lists of sector CRCs, each beginning at its own first sector; a sector
// that either lacks counts as differing.
uint32_t differingSectors(const std::vector<uint32_t>& a, uint32_t aFirst, const std::vector<uint32_t>& b,
                          uint32_t bFirst, uint32_t first, uint32_t count);
