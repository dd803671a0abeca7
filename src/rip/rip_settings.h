// The settings of one rip, as the command line gives them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Largest read offset correction, in stereo samples either way.
constexpr int32_t RIP_OFFSET_LIMIT = 6000;

enum class RipFormat {
  Flac,  // NN.flac through libFLAC, tagged
  Wav,   // NN.wav, a RIFF WAVE file
};

enum class RipNaming {
  Album,  // with the disc known: files "NN - <title>.flac"
  Plain,  // NN.flac
};

// An inclusive range of track numbers from --tracks; last 0 means to the end.
struct TrackSpan {
  uint32_t first;
  uint32_t last;
};

// How each track's copy is proven.
enum class VerifyPolicy {
  Auto,  // a test pass for every track AccurateRip does not find accurate
  Test,  // a test pass for every track
  None,  // no proof: the tracks are unverified
};

struct RipSettings {
  char driveLetter = 0;               // the drive, as vostrel2 names it
  int32_t offset = 0;                 // --offset: the drive's read offset in samples
  std::string outputDir;              // --output: where the files go; empty for a new folder named for the disc
  bool overwrite = false;             // --overwrite: replace the rip a folder already holds
  VerifyPolicy verify = VerifyPolicy::Auto;  // --verify
  bool trustC2 = false;               // --trust-c2: a track the drive's C2 pointers vouch for needs no test pass
  std::string checkLogFile;           // --check-log: the log to check instead of ripping
  RipFormat format = RipFormat::Flac; // --format
  uint32_t compression = 5;           // --compression: FLAC level 0 to 8
  std::vector<TrackSpan> tracks;      // --tracks; empty for every audio track
  std::string accurateRipFile;        // --accuraterip: a dBAR file; empty to fetch the disc's
  bool offline = false;               // --offline: no network request at all
  bool findOffset = false;            // --find-offset: find the drive's read offset instead of ripping
  std::string release;                // --release: the MBID of the release to tag with; empty: the first
  RipNaming naming = RipNaming::Album;  // --naming
  bool noCover = false;               // --no-cover: no front cover fetched
  bool noProgress = false;            // --no-progress
};

// True when the track number is one --tracks asks for (every one without --tracks).
bool trackWanted(const RipSettings& settings, uint32_t track);
