// rip.log: the plain-text proof of a rip, one line per track in a fixed form
// that scripts can read, and the exit code the results give.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "verify/accuraterip.h"
#include "verify/disc_toc.h"

// What became of one track.
struct RipTrackResult {
  uint32_t number = 0;      // the track number
  uint32_t sectors = 0;     // the track's length
  uint32_t syncErrors = 0;  // chunks written unaligned
  uint32_t rereads = 0;     // reads repeated to align a chunk
  uint32_t unreadable = 0;  // sectors the drive could not read
  uint32_t crc32 = 0;       // CRC-32 of the track's audio bytes
  uint32_t ar1 = 0;         // AccurateRip checksum version 1
  uint32_t ar2 = 0;         // AccurateRip checksum version 2
  TrackVerdict verdict;     // against the dBAR file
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

// "Track NN  sectors S  sync errors E  rereads R  unreadable U  CRC32 X  AR1 X  AR2 X  <verdict>".
std::string ripTrackLine(const RipTrackResult& track);

// The exit code of a rip with these results: EXIT_RIP_NOT_ACCURATE when a
// track is not accurate, else EXIT_RIP_UNCLEAN when one had sync errors or
// unreadable sectors, else EXIT_RIP_NOT_IN_DATABASE when a checked track had
// no rips in the file, else 0.
int ripExitCode(const std::vector<RipTrackResult>& tracks);

// The one-line summary that ends the log (no line end).
std::string ripSummaryLine(const std::vector<RipTrackResult>& tracks, int exitCode);

// What the log says before the first track's line, every line ended (a
// blank line last): written before anything is read.
std::string ripLogHeaderText(const RipLogHeader& header);

// The whole log of a finished rip, every line ended.
std::string ripLogText(const RipLogHeader& header, const std::vector<RipTrackResult>& tracks);
