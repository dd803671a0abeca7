// rip.log: the plain-text proof of a rip, one line per track in a fixed form
// that scripts can read, and the exit code the results give.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "verify/accuraterip.h"
#include "verify/disc_toc.h"

// What the rip can say of a track's copy.
enum class CopyVerdict {
  Secure,      // proven: AccurateRip finds it accurate, a test pass agrees with it, or the drive's C2 (--trust-c2)
  Suspicious,  // some sectors' reads never agreed
  Damaged,     // synchronisation errors or unreadable sectors
  Unverified,  // nothing proves it (--verify none)
};

// The word the track line ends with.
const char* copyVerdictText(CopyVerdict verdict);

// Sectors of a track, as the disc numbers them.
struct TrackStretch {
  uint32_t first = 0;
  uint32_t count = 0;
};

// What became of one track.
struct RipTrackResult {
  uint32_t number = 0;      // the track number
  uint32_t start = 0;       // its first sector
  uint32_t sectors = 0;     // the track's length
  uint32_t syncErrors = 0;  // chunks written unaligned
  uint32_t rereads = 0;     // reads repeated to align a chunk or to settle a sector
  uint32_t unreadable = 0;  // sectors the drive could not read
  uint32_t suspicious = 0;  // sectors whose reads never agreed
  std::vector<TrackStretch> suspiciousStretches;  // where they are
  uint32_t unchecked = 0;   // sectors written from reads without C2 pointers
  bool c2 = false;          // the drive reported C2 pointers
  uint32_t crc32 = 0;       // CRC-32 of the track's audio bytes
  bool tested = false;      // a test pass read it again
  uint32_t testCrc32 = 0;   // the test pass's CRC-32 of the track
  uint32_t ar1 = 0;         // AccurateRip checksum version 1
  uint32_t ar2 = 0;         // AccurateRip checksum version 2
  TrackVerdict verdict;     // against the dBAR file
  CopyVerdict copy = CopyVerdict::Unverified;
};

// Everything the log says before the tracks.
struct RipLogHeader {
  std::string program;           // name and version
  std::string drive;             // what the drive is
  int32_t offset = 0;            // the read offset correction in samples
  DiscToc toc;
  std::string musicBrainzId;     // empty when there is none
  std::string accurateRipFile;   // the dBAR file checked against; empty for none
};

// A track number as the log and the file names write it: two digits at least, "03".
std::string trackNumberText(uint32_t number);

// "Track NN  sectors S  sync errors E  rereads R  unreadable U  suspicious Q  CRC32 X  test CRC32 Y  AR1 X
// AR2 X  <verdict>  <copy>", Y "-" without a test pass; then a line for each suspicious stretch:
// "Track NN  suspicious mm:ss.ff to mm:ss.ff  sectors F to L" (times from the track's start).
std::string ripTrackLine(const RipTrackResult& track);

// The exit code of a rip with these results, the first that applies:
// EXIT_RIP_NOT_ACCURATE when a track is not accurate; EXIT_RIP_UNCLEAN when
// one is damaged; EXIT_RIP_SUSPICIOUS when one is suspicious;
// EXIT_RIP_NOT_IN_DATABASE when a track is unverified and had no rips in the
// dBAR file; 0 when every track is secure or unverified (the latter only
// under --verify none).
int ripExitCode(const std::vector<RipTrackResult>& tracks);

// The one-line summary that ends the log (no line end).
std::string ripSummaryLine(const std::vector<RipTrackResult>& tracks, int exitCode);

// What the log says before the first track's line, every line ended (a
// blank line last): written before anything is read.
std::string ripLogHeaderText(const RipLogHeader& header);

// The whole log of a finished rip, every line ended.
std::string ripLogText(const RipLogHeader& header, const std::vector<RipTrackResult>& tracks);
