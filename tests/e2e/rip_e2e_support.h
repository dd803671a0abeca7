// What the end-to-end tests of vostrel2-rip share: a rip of a virtual drive
// into a folder of its own, the audio a track should have, the track lines
// and disc name of a log, and dBAR files made from checksums.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "e2e_support.h"
#include "platform/virtual/vdrive_config.h"

constexpr size_t SECTOR = 2352;
constexpr int64_t SAMPLES_PER_SECTOR = 588;

// One rip in a folder of its own, its files in the folder "out".
struct Rip {
  ProgramRun run;
  std::string out;  // the output folder
  std::string log;  // rip.log
};

// Rips the drive described by vdrive with "d --no-progress -o out" and args;
// env is added to the run's environment.
Rip ripFrom(TempFolder& folder, const std::string& vdrive, std::vector<std::string> args,
            const std::vector<std::pair<std::string, std::string>>& env = {});

// What a track of the disc should be after a rip with offset correction
// `offset`: the disc's bytes between the track's bounds, and zeros where
// the drive would have to read before its first sample or past readableEnd.
std::vector<uint8_t> expectedTrack(const VirtualDriveConfig& disc, uint32_t start, uint32_t end, int32_t offset,
                                   uint32_t readableEnd);

// The audio of a track of the rip, read back through its disc.cue.
std::vector<uint8_t> rippedTrack(const std::string& out, uint32_t start, uint32_t end);

struct LoggedTrack {
  std::string line;
  uint32_t suspicious = 0;
  uint32_t crc32 = 0;
  std::string testCrc32;  // "-" without a test pass
  uint32_t ar1 = 0;
  uint32_t ar2 = 0;
  std::string verdict;    // AccurateRip's
  std::string copy;       // secure, suspicious, damaged or unverified
};

// The track lines of a log, by track number.
std::map<uint32_t, LoggedTrack> loggedTracks(const std::string& log);

// The AccurateRip disc name the log gives: "nnn-aaaaaaaa-bbbbbbbb-ffffffff".
struct DiscName {
  uint32_t count = 0, id1 = 0, id2 = 0, freedb = 0;
};

DiscName loggedDiscName(const std::string& log);

// Where the database keeps the disc's dBAR file: "/X/Y/Z/dBAR-<name>.bin".
std::string dbarPath(const DiscName& n);

// One track's entry of a pressing: confidence, checksum and the checksum of
// its sector 450.
struct DbarEntry {
  uint8_t confidence;
  uint32_t checksum;
  uint32_t offsetCrc = 0;
};

// One pressing of a dBAR file: the disc's IDs, then per track its entry.
std::string pressing(const DiscName& n, const std::vector<DbarEntry>& tracks);
