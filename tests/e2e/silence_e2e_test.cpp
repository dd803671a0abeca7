// Hard content through the built program: digital silence of every length
// inside the grab and at its ends, pure tones and near-silence from a disc
// image, drives that jitter on some or all reads, and a drive that caches.
// Every grab is checked against the disc's own bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/sectors.h"
#include "check/grab_check.h"
#include "e2e_support.h"
#include "tone_image.h"

namespace {

struct Verdict {
  int exitCode;
  GrabComparison comparison;
  std::string err;
};

// Grabs sectors [first, first + count) from the description and compares.
Verdict grabAndCheck(const std::string& description, uint32_t first, uint32_t count,
                     const std::vector<std::pair<std::string, std::string>>& files = {},
                     const std::vector<std::string>& extra = {}) {
  TempFolder folder;
  for (const auto& [name, bytes] : files) writeFile(folder.path, name, bytes);
  const std::string drive = writeFile(folder.path, "d.vdrive", description);
  std::vector<std::string> args = {"d", "-start", std::to_string(first), "-len", std::to_string(count),
                                   "-noprogress", "-file", "g.wav"};
  args.insert(args.end(), extra.begin(), extra.end());
  Verdict v;
  const ProgramRun run = runProgram(folder.path, args, {{"VOSTREL2_DRIVE_D", drive}});
  v.exitCode = run.exitCode;
  v.err = run.err;
  VirtualDriveConfig config;
  std::string error;
  EXPECT_TRUE(parseVirtualDrive(description, drive, &config, &error)) << error;
  EXPECT_TRUE(compareGrabWithDrive(config, folder.path + "/g.wav", static_cast<int32_t>(first), &v.comparison,
                                   &error))
      << error;
  return v;
}

std::string jitterKeys(uint32_t jitter, const char* rate, uint32_t seed) {
  return "jitter = " + std::to_string(jitter) + "\njitter_rate = " + rate + "\nmodel_seed = " + std::to_string(seed) +
         "\n";
}

// Synthetic music with silence of one length at the start of the grab
// [1000, 4000), twice inside it and at its end.
std::string silentDisc(uint32_t length, uint32_t seed) {
  auto range = [](uint32_t from, uint32_t n) { return std::to_string(from) + "-" + std::to_string(from + n - 1); };
  return "tracks = 6000 6000\nseed = " + std::to_string(seed * 5) + "\nsilence = " + range(1000, length) + " " +
         range(1700, length) + " " + range(2900, length) + " " + range(4000 - length, length) + "\n";
}

struct Tally {
  int grabs = 0;
  int exact = 0;
};

// Whether one read reaches across a silence of that length when two reads
// may lie 2 x jitter samples apart: the window before it and a sector after
// it, with that reach on both sides.
bool bridgeReaches(uint32_t silence, uint32_t jitter) {
  const uint32_t shiftSectors = (4 * 2 * jitter + RAW_SECTOR_SIZE - 1) / RAW_SECTOR_SIZE;
  return silence + 2 * shiftSectors + 2 <= 27;
}

void runSilenceTable(const char* rate, const std::vector<uint32_t>& lengths, bool mustBeExact, bool mustBeUnshifted,
                     const char* extraKeys = "") {
  Tally tally;
  for (uint32_t length : lengths) {
    for (uint32_t jitter : {40u, 400u, 2000u}) {
      for (uint32_t seed : {1u, 2u}) {
        const std::string description = silentDisc(length, seed) + jitterKeys(jitter, rate, seed) + extraKeys;
        SCOPED_TRACE(description);
        const Verdict v = grabAndCheck(description, 1000, 3000);
        ASSERT_EQ(v.exitCode, 0) << v.err;
        ++tally.grabs;
        tally.exact += v.comparison.differingBytes == 0;
        // With every read shifted, exact only where a bridge reaches; a grab
        // that is not exact says so.
        if (mustBeExact && (std::string(rate) != "1" || bridgeReaches(length, jitter))) {
          EXPECT_EQ(v.comparison.differingBytes, 0u) << describeComparison(v.comparison);
        } else if (v.comparison.differingBytes != 0) {
          EXPECT_EQ(v.err.find("Synchronization errors/rereadings: 0/"), std::string::npos) << v.err;
        }
        if (mustBeUnshifted) {
          EXPECT_EQ(v.comparison.shiftSamples, 0);
        }
      }
    }
  }
  std::printf("jitter_rate %s, silences of %u to %u sectors: %d of %d grabs bit-exact\n", rate, lengths.front(),
              lengths.back(), tally.exact, tally.grabs);
}

TEST(SilenceEndToEnd, SomeReadsJitteringEveryGrabIsExactWithNoShift) {
  runSilenceTable("0.3", {1, 5, 10, 20, 30, 150}, true, true);
}

TEST(SilenceEndToEnd, EveryReadJitteringSilencesUnderTwentySectorsAreBridged) {
  runSilenceTable("1", {1, 5, 10, 19}, true, false);
}

TEST(SilenceEndToEnd, EveryReadJitteringLongerSilencesAreReported) {
  // No window reaches across such a silence and reads that all jitter seldom
  // agree; the share is shown, not promised.
  runSilenceTable("1", {20, 30, 150}, false, false);
}

TEST(SilenceEndToEnd, ACachingDriveGivesNoAgreementFromItsCache) {
  runSilenceTable("0.3", {10, 30, 150}, true, true, "cache = 3000\n");
  // Were repeated reads served by the cache, every agreement would come after
  // three reads; with reads that all jitter, true agreements are rare. The
  // spin-up seeks one, and the sound after the silences at most two more:
  // after two have failed, the drive has shown that its reads do not agree.
  for (uint32_t seed : {1u, 2u, 3u}) {
    const std::string description = silentDisc(150, seed) + jitterKeys(400, "1", seed) + "cache = 3000\n";
    SCOPED_TRACE(description);
    const Verdict v = grabAndCheck(description, 1000, 3000, {}, {"-debug"});
    size_t agreed = 0, attempts = 0;
    for (size_t at = v.err.find(" on sector "); at != std::string::npos; at = v.err.find(" on sector ", at + 1)) {
      ++attempts;
      agreed += v.err.compare(at - 6, 6, "agreed") == 0;
    }
    EXPECT_GE(attempts, 1u) << v.err;
    EXPECT_LE(attempts, 3u) << v.err;
    EXPECT_LE(agreed, 1u) << v.err;
  }
}

TEST(SilenceEndToEnd, TonesAndNearSilenceFromAnImage) {
  const std::vector<std::pair<std::string, std::string>> files = {
      {"tones.wav", toneImage()}, {"tones.cue", TONE_SHEET}};
  Tally rate1;
  for (uint32_t jitter : {40u, 400u, 2000u}) {
    // Seeds 5 and 9: a bridge after a tone whose drive strays past the
    // bridge's margin, and sound after the silence that only an agreement places.
    const std::vector<uint32_t> seeds = jitter == 2000 ? std::vector<uint32_t>{1, 2, 5, 9} : std::vector<uint32_t>{1, 2};
    for (uint32_t seed : seeds) {
      for (const char* rate : {"0.3", "1"}) {
        const std::string description = "disc = tones.cue\n" + jitterKeys(jitter, rate, seed);
        SCOPED_TRACE(description);
        const Verdict v = grabAndCheck(description, 0, 1100, files);
        if (std::string(rate) == "0.3") {
          ASSERT_EQ(v.exitCode, 0) << v.err;
          EXPECT_EQ(v.comparison.differingBytes, 0u) << describeComparison(v.comparison);
          EXPECT_EQ(v.comparison.shiftSamples, 0);
        } else {
          // Reads that all jitter may leave sectors in silence whose reads
          // no window places and never agree: they are named (247).
          ASSERT_TRUE(v.exitCode == 0 || v.exitCode == 247) << v.err;
          if (v.comparison.differingBytes != 0 && v.exitCode == 0) {
            EXPECT_EQ(v.err.find("Synchronization errors/rereadings: 0/"), std::string::npos) << v.err;
          }
          ++rate1.grabs;
          rate1.exact += v.comparison.differingBytes == 0;
        }
      }
    }
  }
  std::printf("tone image, jitter_rate 1: %d of %d grabs bit-exact\n", rate1.exact, rate1.grabs);
}

}  // namespace
