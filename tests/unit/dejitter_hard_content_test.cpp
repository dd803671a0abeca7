// Hard passages over the virtual drive, grabbed in this process: silences of
// 1 to 150 sectors, steady tones of 441 Hz and 1 kHz that end in music or in
// silence, near-silence, a dithered tone, and a 74-minute disc with a silence
// every 1000 sectors; drives that jitter by 40, 400 or 2000 samples, any amount
// or whole sectors, on 30% or on every read, under several model seeds.
// Every grab is checked against the disc's own bytes:
// - when 30% of reads jitter, every grab is bit-exact with no shift;
// - when every read jitters, a grab that is not bit-exact up to one constant
//   shift says so in its synchronization errors, and across silences shorter
//   than 20 sectors that one read can bridge (the reach of the drive's shifts
//   either side of them) every grab is bit-exact up to one constant shift.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/sectors.h"
#include "cdrom/cd_drive.h"
#include "check/grab_check.h"
#include "dejitter/grab_run.h"
#include "test_files.h"
#include "virtual_cd_drive.h"

namespace {

struct HardDisc {
  const char* name;
  std::string disc;      // the keys that describe the disc
  uint32_t first;        // the range grabbed
  uint32_t count;
  uint32_t bridgeable;   // the longest silence when that is shorter than 20 sectors and there is no steady
                         // tone; 0 otherwise
};

// Whether a bridge reaches across silences of that length when the drive
// shifts by up to `shift` samples: one read holds the window before the
// silence and the sector after it, with the reach of the shift on both sides.
bool bridgeReaches(uint32_t silence, uint32_t shift) {
  const uint32_t shiftSectors = (4 * shift + RAW_SECTOR_SIZE - 1) / RAW_SECTOR_SIZE;
  return silence + 2 * shiftSectors + 2 <= CHUNK_SECTORS;
}

std::string span(uint32_t first, uint32_t length) {
  return std::to_string(first) + "-" + std::to_string(first + length - 1);
}

// Looped music with silences of the given lengths, one every 1000 sectors
// from `from` on.
std::string silencesEvery1000(uint32_t from, uint32_t sectors, const std::vector<uint32_t>& lengths) {
  std::string text = "tracks = " + std::to_string(sectors) + "\ncontent = loop\nsilence =";
  for (uint32_t at = from, i = 0; at + 200 < sectors; at += 1000, ++i) text += " " + span(at, lengths[i % lengths.size()]);
  return text + "\n";
}

const std::vector<HardDisc>& hardDiscs() {
  static const std::vector<HardDisc> discs = {
      {"SilencesUnder20", "tracks = 6000\ncontent = loop\nsilence = " + span(1000, 10) + " " + span(1500, 1) + " " +
                              span(2000, 5) + " " + span(2500, 10) + " " + span(3000, 19) + " " + span(3500, 15) +
                              " " + span(4981, 19) + "\n",
       1000, 4000, 19},
      {"Silences20To150", "tracks = 6000\ncontent = loop\nsilence = " + span(1000, 150) + " " + span(1500, 20) + " " +
                              span(2000, 30) + " " + span(2500, 60) + " " + span(3000, 150) + " " + span(4970, 30) +
                              "\n",
       1000, 4000, 0},
      {"Tone441EndsInMusic", "tracks = 3000\ncontent = loop\ntones = " + span(1000, 600) + ":441\n", 700, 1300, 0},
      {"Tone1kEndsInMusic", "tracks = 3000\ncontent = loop\ntones = " + span(1000, 600) + ":1000\n", 700, 1300, 0},
      {"Tone441EndsInSilence", "tracks = 3000\ncontent = loop\ntones = " + span(1000, 600) + ":441\nsilence = " +
                                   span(1600, 30) + "\n",
       700, 1300, 0},
      {"Tone1kEndsInShortSilence", "tracks = 3000\ncontent = loop\ntones = " + span(1000, 600) + ":1000\nsilence = " +
                                       span(1600, 5) + "\n",
       700, 1300, 0},
      {"NearSilence", "tracks = 3000\ncontent = loop\ntones = " + span(1000, 600) + ":0~1\n", 700, 1300, 0},
      {"DitheredTone", "tracks = 3000\ncontent = loop\ntones = " + span(1000, 600) + ":441~2\n", 700, 1300, 0},
  };
  return discs;
}

struct Drive {
  uint32_t jitter;
  uint32_t step;  // 0: any shift
};

struct Outcome {
  GrabComparison comparison;
  GrabStatistics stats;
  uint32_t largestShift = 0;  // of the drive, in samples
};

// One grab of the range from a fresh drive of the description, with the
// settings of a default run, checked against the disc.
Outcome grabAndCheck(const std::string& description, uint32_t first, uint32_t count, const std::string& output) {
  Outcome o;
  VirtualDriveConfig config;
  std::string error;
  EXPECT_TRUE(parseVirtualDrive(description, "memory.vdrive", &config, &error)) << error;
  o.largestShift = largestVdriveShift(config);
  CdDrive drive;
  EXPECT_TRUE(openVirtualCdDrive(config, &drive));
  GrabOptions settings;
  settings.startSector = static_cast<int32_t>(first);
  settings.sectorCount = count;
  settings.preread = 5;
  settings.prereadPolicy = PrereadPolicy::Fitted;
  settings.waitTenths = 0;
  settings.noProgress = true;
  settings.rawOutput = true;
  settings.outputName = output.c_str();
  std::vector<uint8_t> buffer(CHUNK_BYTES);
  testing::internal::CaptureStderr();
  const int exitCode = grabRange(settings, drive, config.discSectors, buffer.data(), &o.stats);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(exitCode, 0) << err;
  EXPECT_TRUE(compareGrabWithDrive(config, output, static_cast<int32_t>(first), &o.comparison, &error)) << error;
  std::remove(output.c_str());
  return o;
}

std::string describe(const Drive& d) {
  return "jitter " + std::to_string(d.jitter) + (d.step ? " in steps of " + std::to_string(d.step) : "");
}

struct Tally {
  int grabs = 0;
  int unshifted = 0;   // bit-exact with no shift
  int shifted = 0;     // bit-exact up to a constant shift
  int reported = 0;    // not bit-exact, with synchronization errors
};

const std::vector<Drive> EVERY_DRIVE = {{40, 0}, {400, 0}, {2000, 0}, {40, 588}, {400, 588}, {2000, 588}};

void runTable(const HardDisc& disc, const std::vector<const char*>& rates, const std::vector<Drive>& drives,
              const std::vector<uint32_t>& seeds) {
  const TempFolder folder;
  const std::string output = folder.at(std::string(disc.name) + ".raw");
  for (const char* rate : rates) {
    Tally tally;
    for (const Drive& d : drives) {
      for (uint32_t seed : seeds) {
        const std::string description = disc.disc + "jitter = " + std::to_string(d.jitter) +
                                        "\njitter_rate = " + rate + "\nmodel_seed = " + std::to_string(seed) + "\n" +
                                        (d.step ? "jitter_step = " + std::to_string(d.step) + "\n" : "");
        SCOPED_TRACE(description);
        const Outcome o = grabAndCheck(description, disc.first, disc.count, output);
        const bool exact = o.comparison.differingBytes == 0;
        ++tally.grabs;
        tally.unshifted += exact && o.comparison.shiftSamples == 0;
        tally.shifted += exact && o.comparison.shiftSamples != 0;
        tally.reported += !exact && o.stats.syncErrors > 0;
        if (std::string(rate) == "0.3") {
          EXPECT_TRUE(exact && o.comparison.shiftSamples == 0) << describeComparison(o.comparison);
        } else {
          // Two reads can lie twice the largest shift apart.
          if (disc.bridgeable && bridgeReaches(disc.bridgeable, 2 * o.largestShift)) {
            EXPECT_TRUE(exact) << describeComparison(o.comparison);
          }
          // What a grab writes wrongly, it reports.
          if (!exact) {
            EXPECT_GT(o.stats.syncErrors, 0u) << describeComparison(o.comparison);
          }
        }
      }
    }
    std::printf("%s, jitter_rate %s, %s: %d grabs, %d bit-exact with no shift, %d with a shift, %d not bit-exact "
                "and reported, %d not bit-exact and unreported\n",
                disc.name, rate, drives.size() == 1 ? describe(drives[0]).c_str() : "every drive", tally.grabs, tally.unshifted, tally.shifted, tally.reported,
                tally.grabs - tally.unshifted - tally.shifted - tally.reported);
  }
}

class HardContent : public testing::TestWithParam<HardDisc> {};

TEST_P(HardContent, EveryGrabIsExactOrSaysSo) { runTable(GetParam(), {"0.3", "1"}, EVERY_DRIVE, {1, 2, 3}); }

INSTANTIATE_TEST_SUITE_P(Discs, HardContent, testing::ValuesIn(hardDiscs()),
                         [](const testing::TestParamInfo<HardDisc>& info) { return std::string(info.param.name); });

// 74 minutes of music with a silence every 1000 sectors, of 1, 5, 10, 20, 30
// and 150 sectors in turn: one test for each drive and share of jittering
// reads, so that they run side by side.
struct LongCase {
  Drive drive;
  const char* rate;
};

class HardContentLong : public testing::TestWithParam<LongCase> {};

TEST_P(HardContentLong, EveryGrabIsExactOrSaysSo) {
  static const HardDisc disc = {"SilenceEvery1000On74Minutes", silencesEvery1000(500, 333100, {1, 5, 10, 20, 30, 150}),
                                0, 333000, 0};
  runTable(disc, {GetParam().rate}, {GetParam().drive}, {1, 2});
}

std::vector<LongCase> longCases() {
  std::vector<LongCase> cases;
  for (const char* rate : {"0.3", "1"})
    for (const Drive& d : EVERY_DRIVE) cases.push_back({d, rate});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Drives, HardContentLong, testing::ValuesIn(longCases()),
                         [](const testing::TestParamInfo<LongCase>& info) {
                           const LongCase& c = info.param;
                           return std::string(c.rate[0] == '1' ? "EveryRead" : "ThirtyPercent") + "Jitter" +
                                  std::to_string(c.drive.jitter) + (c.drive.step ? "InSectors" : "");
                         });

}  // namespace
