// AccurateRip: the database of other people's rips. A disc is named by three
// IDs made from its table of contents; each of its audio tracks has per
// pressing the checksums (versions 1 and 2) of the rips sent in, with the
// number of rips that agreed (the confidence). The database's response for a
// disc is one dBAR file, fetched by the user; this reads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/sectors.h"
#include "verify/disc_toc.h"

// Samples left out of the checksums at the start of the disc's first audio
// track (five sectors less one sample) and at the end of its last (five
// sectors): the reach of the read offsets that drives have.
constexpr uint32_t AR_SKIPPED_AT_START = 5 * SAMPLES_PER_SECTOR - 1;
constexpr uint32_t AR_SKIPPED_AT_END = 5 * SAMPLES_PER_SECTOR;

// The three IDs of a disc and its count of audio tracks.
struct AccurateRipIds {
  uint32_t audioTracks = 0;  // audio tracks only
  uint32_t id1 = 0;          // sum of the audio tracks' starts and the lead-out
  uint32_t id2 = 0;          // sum of the starts (at least 1) times the track's place, and the lead-out times (count + 1)
  uint32_t freedb = 0;       // the FreeDB (CDDB) disc ID of every track
};

// The IDs of a disc. The audio tracks count in their order on the disc; the
// lead-out is the disc's, also when data tracks come after the audio (an
// enhanced CD). The FreeDB ID counts every track, data tracks included.
AccurateRipIds accurateRipIds(const DiscToc& toc);

// "nnn-aaaaaaaa-bbbbbbbb-ffffffff": the audio track count and the IDs.
std::string accurateRipDiscName(const AccurateRipIds& ids);

// The database's address, under which the dBAR files lie.
constexpr const char* ACCURATERIP_DATABASE = "http://www.accuraterip.com/accuraterip";

// "/X/Y/Z/dBAR-<disc name>.bin", X, Y and Z the last three hex digits of
// id1, last first: where the disc's dBAR file lies under the database.
std::string accurateRipPath(const AccurateRipIds& ids);

// The address of the disc's dBAR file in the database at base.
std::string accurateRipUrl(const AccurateRipIds& ids, const std::string& base = ACCURATERIP_DATABASE);

// The checksums of one track in the making, fed its audio in pieces.
struct AccurateRipSum {
  uint64_t samples = 0;     // stereo samples taken so far
  uint64_t firstCounted = 1;  // 1-based number of the first sample counted
  uint64_t lastCounted = 0;   // 1-based number of the last sample counted
  uint32_t v1 = 0;          // the version 1 checksum so far
  uint32_t v2 = 0;          // the version 2 checksum so far
  uint8_t pending[4] = {};  // bytes of a sample not yet whole
  uint32_t pendingBytes = 0;
};

// Starts the sums of a track of totalSamples stereo samples; firstTrack and
// lastTrack say whether it is the disc's first or last audio track (both on
// a disc of one track), whose ends are left out.
AccurateRipSum accurateRipStart(uint64_t totalSamples, bool firstTrack, bool lastTrack);

// Adds length bytes of 16-bit little-endian stereo audio, in any pieces.
void accurateRipAdd(AccurateRipSum* sum, const uint8_t* data, size_t length);

// The sector of a track whose checksum a dBAR entry holds for finding a
// drive's offset, and the samples of a sector.
constexpr uint32_t AR_OFFSET_SECTOR = 450;
constexpr uint32_t AR_SECTOR_SAMPLES = 588;

// That checksum: the version 1 sum of the 588 samples (16-bit little-endian
// stereo, 2352 bytes) from data, with multipliers 1 to 588.
uint32_t frame450Sum(const uint8_t* data);

// The shifts d in [-reach, reach] at which the sector of samples starting at
// sample center + d of audio (`samples` samples) has one of the sums wanted,
// smallest |d| first; shifts whose sector lies outside audio are left out.
std::vector<int32_t> matchingShifts(const uint8_t* audio, size_t samples, size_t center, int32_t reach,
                                    const std::vector<uint32_t>& wanted);

// One track's entry in a pressing.
struct DbarTrack {
  uint8_t confidence;   // rips that gave this checksum; 0: none
  uint32_t checksum;    // the version 1 or version 2 checksum
  uint32_t offsetCrc;   // the checksum of one sector 450 sectors in, for finding offsets
};

// One pressing of a disc, as a dBAR file holds it.
struct DbarPressing {
  uint32_t trackCount;  // the disc's audio tracks
  uint32_t id1;
  uint32_t id2;
  uint32_t freedb;
  std::vector<DbarTrack> tracks;  // trackCount entries
};

// The largest dBAR file read.
constexpr size_t DBAR_FILE_LIMIT = 1 << 20;

// Parses the bytes of a dBAR file; path names it in the message only. On
// success fills *pressings and returns true; on a fault returns false with
// *errorLine = "Err: <path>: <fault>", no line end, *pressings untouched.
bool parseDbar(const uint8_t* data, size_t length, const std::string& path,
               std::vector<DbarPressing>* pressings, std::string* errorLine);

// True when some pressing is of the disc of these IDs.
bool dbarHoldsDisc(const std::vector<DbarPressing>& pressings, const AccurateRipIds& ids);

enum class ArVerdict {
  NotChecked,     // no dBAR file was given
  Accurate,       // a pressing of the disc has the track's AR1 or AR2
  NotAccurate,    // the disc's pressings have rips of the track, none with its checksums
  NotInDatabase,  // no pressing of the disc has a rip of the track
};

struct TrackVerdict {
  ArVerdict verdict = ArVerdict::NotChecked;
  uint32_t confidence = 0;  // for Accurate: the largest confidence among the entries that match
  bool otherPressing = false;  // Accurate only with the offset changed by pressingOffset: another pressing
  int32_t pressingOffset = 0;  // that change, in samples, signed as the read offset
  std::string why;          // for NotChecked: why not, such as "network: connection refused"; may be empty
};

// The verdict of the audio track at place `track` (0 for the first audio
// track) with checksums ar1 and ar2, against every pressing of the disc.
TrackVerdict judgeTrack(const std::vector<DbarPressing>& pressings, const AccurateRipIds& ids,
                        size_t track, uint32_t ar1, uint32_t ar2);

// "accurate (confidence C)", "accurate (confidence C, pressing offset +P)",
// "not accurate", "not in database", "not checked" or "not checked (<why>)".
std::string verdictText(const TrackVerdict& verdict);
