// The drive's read offset found from the AccurateRip database: the checksum
// of each track's sector 450 in the dBAR file points at the offsets worth
// trying, and only whole tracks whose checksums match confirm one. The same
// search tells a track of another pressing (its audio shifted on the disc)
// from one ripped wrongly.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cdrom/cd_drive.h"
#include "rip/rip_settings.h"
#include "verify/accuraterip.h"
#include "verify/disc_toc.h"

// How far either way from the offset ripped with the search looks, in
// samples: every offset --offset can give.
constexpr int32_t OFFSET_SEARCH_REACH = RIP_OFFSET_LIMIT;

// Offsets the sector-450 checksums point at that are tried on whole tracks.
constexpr size_t OFFSET_CANDIDATES = 3;

// What reading the disc needs.
struct DiscReader {
  CdDrive* drive = nullptr;
  uint32_t discSectors = 0;
  uint32_t readableEnd = 0;  // the first sector past the audio
  uint8_t* chunkBuffer = nullptr;  // CHUNK_BYTES
};

struct OffsetFinding {
  bool found = false;
  int32_t offset = 0;       // the --offset that gives the database's checksums
  uint32_t agree = 0;       // tracks whose whole checksums match at it
  uint32_t tracks = 0;      // tracks the database has rips of
  uint32_t confidence = 0;  // the largest confidence among the entries matched
};

// "Read offset: +N (K of T tracks agree, confidence C)" or "Read offset: not found".
std::string readOffsetLine(const OffsetFinding& finding);

// Searches the disc of toc for the offset at which its tracks have the
// checksums of pressings. Gives the grab's exit code when a grab failed, 0
// otherwise (found or not).
int findReadOffset(const DiscReader& reader, const DiscToc& toc, const AccurateRipIds& ids,
                   const std::vector<DbarPressing>& pressings, OffsetFinding* finding);

// For the audio track at place `place`, ripped with `offset` and not
// accurate: the change of offset at which the whole track matches a
// pressing, in *verdict (Accurate, otherPressing). Gives the grab's exit
// code when a grab failed, 0 otherwise; *verdict changes only on a match.
int findPressingOffset(const DiscReader& reader, const DiscToc& toc, const AccurateRipIds& ids,
                       const std::vector<DbarPressing>& pressings, size_t place, int32_t offset,
                       TrackVerdict* verdict);
