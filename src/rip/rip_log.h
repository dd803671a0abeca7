// rip.log: the plain-text proof of a rip, one line per track in a fixed form
// that scripts can read, and the exit code the results give.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/disc_info.h"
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
  bool c2Missed = false;    // they were seen to leave a misread byte unflagged, in its run or one before
  uint32_t crc32 = 0;       // CRC-32 of the track's audio bytes
  bool tested = false;      // a test pass read it again
  uint32_t testCrc32 = 0;   // the test pass's CRC-32 of the track
  uint32_t ar1 = 0;         // AccurateRip checksum version 1
  uint32_t ar2 = 0;         // AccurateRip checksum version 2
  TrackVerdict verdict;     // against the dBAR file
  CopyVerdict copy = CopyVerdict::Unverified;
  bool hidden = false;      // the audio before track 1's start, "Track 00": no AccurateRip checksum covers it
  uint32_t peak = 0;        // the largest sample magnitude, 0 to 32768
  uint32_t pregap = 0;      // sectors of the track's INDEX 00 before its start
  bool pregapKnown = false; // the drive told the pregap
  bool preEmphasis = false; // the control bits or the Q sub-channel say pre-emphasis
  std::string isrc;         // empty for none
  std::string arDetail;     // what matched in the dBAR file, or its checksums (accurateRipDetail); empty for nothing
};

// Everything the log says before the tracks.
struct RipLogHeader {
  std::string program;           // name and version
  std::string drive;             // what the drive is
  int32_t offset = 0;            // the read offset correction in samples
  DiscToc toc;
  std::string musicBrainzId;     // empty when there is none
  std::vector<std::string> lookupLines;  // what MusicBrainz and the cover art gave, one line each
  std::string accurateRipUrl;    // where the disc's dBAR file is, or would be
  std::string accurateRipCheck;  // what the tracks are checked against, or why not
  std::string startedAt;         // date and time the rip began, "2027-01-02 10:40:00 UTC"; empty: not logged
  std::string format;            // "FLAC, compression 5" or "WAV"; empty: not logged
  std::string verify;            // how each track is proven (--verify, --trust-c2); empty: not logged
  DiscInfo info;                 // pregaps, ISRC, catalogue number, CD-Text
  uint32_t qReads = 0;           // Q sub-channel reads it took
  std::string infoFault;         // why the drive could not tell all of it; empty when it could
};

// The line under a track's line: "  pregap 00:02:00  peak 97.3%  pre-emphasis
// no  ISRC USXXX2700001" (ISRC left out when there is none).
std::string ripTrackDetailLine(const RipTrackResult& track);

// A count of sectors as the log and the sheet write it: mm:ss:ff, 75 frames a second.
std::string discTimeText(uint32_t sectors);

// A track number as the log and the file names write it: two digits at least, "03".
std::string trackNumberText(uint32_t number);

// "Track NN  sectors S  sync errors E  rereads R  unreadable U  suspicious Q  CRC32 X  test CRC32 Y  AR1 X
// AR2 X  <verdict>  <copy>", Y "-" without a test pass; then a line for each suspicious stretch:
// "Track NN  suspicious mm:ss.ff to mm:ss.ff  sectors F to L" (times from the track's start). For the
// hidden audio before track 1 the verdict is "hidden track one audio (no AccurateRip checksum covers it)",
// or "digital silence (not kept: the sheet gives it as PREGAP)".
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
