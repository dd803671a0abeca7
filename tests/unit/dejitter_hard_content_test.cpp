// Hard passages over the virtual drive, grabbed in this process: silences of
// 1 to 150 sectors, steady tones of 441 Hz and 1 kHz that end in music or in
// silence, near-silence, a dithered tone, discs whose last sectors are
// silence or near-silence, and 74-minute discs with a silence every 1000
// sectors; drives that jitter by 40, 400 or 2000 samples, any amount or whole
// sectors, on 30% or on every read, under several model seeds; and drives
// that stray so seldom that two reads of an onset that agree win, one of
// them with a cache that the far read leaves.
// Every grab is checked against the disc's own bytes:
// - when 30% of reads jitter, or fewer, every grab is bit-exact with no shift
//   and holds the whole range, the disc's last sector included;
// - when every read jitters, a grab that is not bit-exact up to one constant
//   shift says so in its synchronization errors or its unread sectors, and
//   across silences shorter than 20 sectors that one read can bridge (the
//   reach of the drive's shifts either side of them) every grab is bit-exact
//   up to one constant shift.
// And the first chunk: spin-up reads that find no agreement count in the
// synchronization errors, and reads that misread 20 bytes or more still agree;
// and a drive whose cache holds a whole short disc: its copies of a read win
// no agreement unreported.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "base/exit_codes.h"
#include "base/little_endian.h"
#include "base/sectors.h"
#include "cdrom/cd_drive.h"
#include "cdrom/system_calls.h"
#include "check/grab_check.h"
#include "platform/virtual/disc_content.h"
#include "dejitter/grab_run.h"
#include "test_files.h"
#include "traced_reads.h"
#include "virtual_cd_drive.h"
#include "default_grab.h"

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
      // Four seconds of near-silence, then silence: 1 MB from its start.
      {"NearSilenceThenSilence", "tracks = 3000\ncontent = loop\ntones = " + span(1000, 300) + ":0~1\nsilence = " +
                                     span(1300, 700) + "\n",
       1000, 446, 0},
      {"Tone1kEndsInLongSilence", "tracks = 3000\ncontent = loop\ntones = " + span(1000, 600) + ":1000\nsilence = " +
                                      span(1600, 150) + "\n",
       700, 1300, 0},
      {"Tone441EndsInShortSilence", "tracks = 3000\ncontent = loop\ntones = " + span(1000, 600) +
                                        ":441\nsilence = " + span(1600, 10) + "\n",
       700, 1300, 0},
      // The disc's last sectors: silence after music, the whole disc and its
      // last track alone; near-silence, then silence; near-silence to the end.
      {"DiscEndsInSilence", "tracks = 3000 3000\ncontent = loop\nsilence = " + span(5850, 150) + "\n", 0, 6000, 0},
      {"LastTrackEndsInSilence", "tracks = 3000 3000\ncontent = loop\nsilence = " + span(5850, 150) + "\n", 3000,
       3000, 0},
      {"DiscEndsInNearSilenceThenSilence", "tracks = 3000\ncontent = loop\ntones = " + span(2550, 300) +
                                               ":0~1\nsilence = " + span(2850, 150) + "\n",
       2000, 1000, 0},
      {"DiscEndsInNearSilence", "tracks = 3000\ncontent = loop\ntones = " + span(2700, 300) + ":0~1\n", 2000, 1000,
       0},
  };
  return discs;
}

void PrintTo(const HardDisc& disc, std::ostream* out) { *out << disc.name; }

struct Drive {
  uint32_t jitter;
  uint32_t step;  // 0: any shift
};

struct Outcome {
  GrabComparison comparison;
  GrabStatistics stats;
  uint32_t largestShift = 0;  // of the drive, in samples
  int exitCode = -1;
};

// One grab of the range from a fresh drive of the description, with the
// settings of a default run, checked against the disc. It ends with 0, or
// with 246 when the drive left sectors unread.
Outcome grabAndCheck(const std::string& description, uint32_t first, uint32_t count, const std::string& output,
                     bool keepOutput = false, const CdSystemCalls* calls = &platformSystemCalls) {
  Outcome o;
  VirtualDriveConfig config;
  std::string error;
  EXPECT_TRUE(parseVirtualDrive(description, "memory.vdrive", &config, &error)) << error;
  o.largestShift = largestVdriveShift(config);
  CdDrive drive;
  EXPECT_TRUE(openVirtualCdDrive(config, &drive, calls));
  GrabOptions settings = defaultRawGrab(first, count, output);
  std::vector<uint8_t> buffer(CHUNK_BYTES);
  testing::internal::CaptureStderr();
  o.exitCode = grabRange(settings, drive, config.discSectors, buffer.data(), &o.stats);
  const std::string err = testing::internal::GetCapturedStderr();
  // Sectors whose reads never agreed (a drive that misreads bytes) end with 247.
  EXPECT_EQ(o.exitCode, o.stats.unreadSectors > 0        ? EXIT_SECTORS_UNREAD
                        : o.stats.suspiciousSectors > 0 ? EXIT_SECTORS_DOUBTFUL
                                                        : EXIT_OK)
      << err;
  EXPECT_TRUE(compareGrabWithDrive(config, output, static_cast<int32_t>(first), &o.comparison, &error)) << error;
  if (!keepOutput) std::remove(output.c_str());
  return o;
}

// The grab holds the whole range of `count` sectors, each byte the disc's, with no shift.
bool wholeAndExact(const Outcome& o, uint32_t count) {
  return o.comparison.audioBytes == uint64_t{count} * RAW_SECTOR_SIZE && o.comparison.differingBytes == 0 &&
         o.comparison.shiftSamples == 0;
}

// The drive's keys of a description: its jitter, how often it strays, the
// model seed and, for whole-step strays, the step.
std::string driveKeys(const Drive& d, const std::string& rate, uint32_t seed) {
  return "jitter = " + std::to_string(d.jitter) + "\njitter_rate = " + rate + "\nmodel_seed = " +
         std::to_string(seed) + "\n" + (d.step ? "jitter_step = " + std::to_string(d.step) + "\n" : "");
}

std::string describe(const Drive& d) {
  return "jitter " + std::to_string(d.jitter) + (d.step ? " in steps of " + std::to_string(d.step) : "");
}

struct Tally {
  int grabs = 0;
  int unshifted = 0;   // bit-exact with no shift
  int shifted = 0;     // bit-exact up to a constant shift
  int reported = 0;    // not bit-exact, with synchronization errors or unread sectors
};

const std::vector<Drive> EVERY_DRIVE = {{40, 0}, {400, 0}, {2000, 0}, {40, 588}, {400, 588}, {2000, 588}};

void runTable(const HardDisc& disc, const std::vector<const char*>& rates, const std::vector<Drive>& drives,
              const std::vector<uint32_t>& seeds, const std::string& moreKeys = "") {
  const TempFolder folder;
  const std::string output = folder.at(std::string(disc.name) + ".raw");
  for (const char* rate : rates) {
    Tally tally;
    for (const Drive& d : drives) {
      for (uint32_t seed : seeds) {
        const std::string description = disc.disc + driveKeys(d, rate, seed) + moreKeys;
        SCOPED_TRACE(description);
        const Outcome o = grabAndCheck(description, disc.first, disc.count, output);
        const bool whole = o.comparison.audioBytes == uint64_t{disc.count} * RAW_SECTOR_SIZE;
        const bool exact = whole && o.comparison.differingBytes == 0;
        const bool reported = o.stats.syncErrors > 0 || o.stats.unreadSectors > 0;
        ++tally.grabs;
        tally.unshifted += exact && o.comparison.shiftSamples == 0;
        tally.shifted += exact && o.comparison.shiftSamples != 0;
        tally.reported += !exact && reported;
        if (std::string(rate) != "1") {
          EXPECT_TRUE(exact && o.comparison.shiftSamples == 0)
              << describeComparison(o.comparison) << ", " << o.comparison.audioBytes << " bytes";
          EXPECT_EQ(o.exitCode, EXIT_OK);
        } else {
          // Two reads can lie twice the largest shift apart.
          if (disc.bridgeable && bridgeReaches(disc.bridgeable, 2 * o.largestShift)) {
            EXPECT_TRUE(exact) << describeComparison(o.comparison);
          }
          // What a grab writes wrongly, or leaves out, it reports.
          if (!exact) {
            EXPECT_TRUE(reported) << describeComparison(o.comparison) << ", " << o.comparison.audioBytes << " bytes";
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

// Model seeds past the table's under which a tone's end read by a drive
// that began farther off than it had been seen to (whole sectors, up to
// four) was placed a period or a sector off just before the silence: the
// tone ran a sector into it with no synchronization error.
TEST(HardContentSeeds, ToneEndsReadFartherOffThanSeen) {
  struct Case {
    const char* disc;
    Drive drive;
    const char* rate;
    std::vector<uint32_t> seeds;
  };
  const Case cases[] = {
      {"Tone441EndsInSilence", {2000, 588}, "0.3", {9}},
      {"Tone441EndsInShortSilence", {2000, 588}, "0.3", {9}},
      {"Tone1kEndsInShortSilence", {2000, 588}, "0.3", {28}},
      {"Tone1kEndsInLongSilence", {2000, 588}, "0.3", {28}},
      {"Tone1kEndsInShortSilence", {400, 588}, "1", {12}},
      {"Tone441EndsInShortSilence", {400, 588}, "1", {12}},
  };
  for (const Case& c : cases) {
    const HardDisc* disc = nullptr;
    for (const HardDisc& d : hardDiscs())
      if (std::string(d.name) == c.disc) disc = &d;
    ASSERT_NE(disc, nullptr) << c.disc;
    SCOPED_TRACE(std::string(c.disc) + ", " + describe(c.drive) + ", jitter_rate " + c.rate);
    runTable(*disc, {c.rate}, {c.drive}, c.seeds);
  }
}

// The first chunk has nothing written to align on: the spin-up reads agree
// on it, reading on while no place has won, or the grab counts it in its
// synchronization errors. Music from its first sector, under drives that
// misread bytes on every read and shift half or two thirds of their reads;
// with every read shifted no reads agree.
TEST(HardContentFirstChunk, StartsWhereAskedOrSaysSo) {
  struct Case {
    const char* name;
    const char* drive;
    bool agrees;  // the grab must start exactly where asked; else it does or says it may not
  };
  const Case cases[] = {
      {"half the reads shifted", "jitter = 400\njitter_rate = 0.5\n", true},
      {"20 bytes misread on every read", "jitter = 400\njitter_rate = 0.3\nbyte_errors = 20\n", true},
      {"two thirds of the reads shifted", "jitter = 400\njitter_rate = 0.67\n", false},
      {"30 bytes misread, two thirds shifted", "jitter = 400\njitter_rate = 0.67\nbyte_errors = 30\n", false},
      {"every read a sector off or not", "jitter = 588\njitter_step = 588\n", false},
      {"every read shifted", "jitter = 400\n", false},
  };
  const TempFolder folder;
  const std::string output = folder.at("first.raw");
  for (const Case& c : cases) {
    for (uint32_t seed : {1, 2, 3, 4}) {
      const std::string description = std::string("tracks = 3000\ncontent = loop\n") + c.drive +
                                      "model_seed = " + std::to_string(seed) + "\n";
      SCOPED_TRACE(std::string(c.name) + ", model seed " + std::to_string(seed));
      const Outcome o = grabAndCheck(description, 0, 300, output);
      if (c.agrees) {
        EXPECT_EQ(o.comparison.shiftSamples, 0) << describeComparison(o.comparison);
        EXPECT_EQ(o.stats.syncErrors, 0u);
      } else if (o.comparison.shiftSamples != 0 || o.comparison.differingBytes > 30 * 300) {
        // Misread bytes aside, a grab that does not start where asked says so.
        EXPECT_GT(o.stats.syncErrors, 0u) << describeComparison(o.comparison);
      }
    }
  }
}

// A drive that strays a sector either way on 30% of its reads, under model
// seeds whose spin-up reads, by bad luck, found no agreement on the first
// chunk (8 of 15 at one place). The first chunk, written as read, began a
// sector late (seed 35) or where asked: every chunk a window places after it
// votes on where it began, and one a sector late is written again from the
// spin-up read that began where asked. The chunks a window places then show
// a drive that agrees, and the end of a steady tone in a short silence is
// agreed on, not placed a period away without one. Either way the grab is
// exact from the range's first byte, the first chunk alone counted.
TEST(HardContentSpinupMissed, TheFirstChunkAndAToneEndArePlacedExactly) {
  const TempFolder folder;
  const std::string output = folder.at("missed.raw");
  // Its far reads, 4000 sectors on, fall in a tone and measure nothing.
  const std::string disc = "tracks = 5100\ncontent = loop\ntones = " + span(300, 1000) + ":441 " + span(1310, 1000) +
                           ":1000 " + span(3940, 1000) + ":1000\nsilence = " + span(1300, 10) + " " +
                           span(4940, 150) + "\n";
  const struct {
    const char* name;
    uint32_t seed;
  } cases[] = {
      {"first read a sector late", 35},
      {"first read where asked", 9},
      {"first read where asked, tone end agreed", 11},
      {"first read where asked, tone end agreed, other seed", 22},
      {"first read where asked, other seed", 55},
  };
  for (const auto& c : cases) {
    const std::string description = disc + "jitter = 400\njitter_step = 588\njitter_rate = 0.3\nmodel_seed = " +
                                    std::to_string(c.seed) + "\n";
    SCOPED_TRACE(std::string(c.name) + ", model seed " + std::to_string(c.seed));
    const Outcome o = grabAndCheck(description, 0, 2500, output);
    EXPECT_EQ(o.comparison.audioBytes, uint64_t{2500} * RAW_SECTOR_SIZE);
    EXPECT_EQ(o.comparison.differingBytes, 0u) << describeComparison(o.comparison);
    EXPECT_EQ(o.comparison.shiftSamples, 0);
    EXPECT_EQ(o.exitCode, 0);
    // Without a missed spin-up the case tests nothing.
    EXPECT_TRUE(o.stats.startUnplaced);
    EXPECT_EQ(o.stats.syncErrors, 1u);
  }
}

// A drive whose cache holds more than the whole of a short disc: no far read
// leaves it, so a reread made again where the one before began may be the
// cache's copy of it, however often it is made. Such copies must not win an
// agreement unreported: a grab that is not exact says so. On a long disc the
// far read leaves the cache and the same drive grabs exactly, unreported; so
// does a short disc whose end is silence, alike wherever a read of it begins.
TEST(HardContentCache, CopiesOfACachedReadWinNoAgreementUnreported) {
  struct Case {
    const char* name;
    uint32_t tracks;
    const char* silence;
    uint32_t cache;
    uint32_t seed;
    bool exactUnreported;  // the grab must be exact with no synchronization error; else exact or reported
  };
  const char* const ONSETS = "500-539 1000-1039";
  const Case cases[] = {
      {"short disc, cache of 5000", 1500, ONSETS, 5000, 12, false},
      {"short disc, cache of 3000", 1500, ONSETS, 3000, 12, false},
      {"short disc, cache of 2000, other seed", 1500, ONSETS, 2000, 13, false},
      {"short disc, cache of 1000, other seed", 1500, ONSETS, 1000, 13, false},
      {"long disc, cache of 5000", 20000, ONSETS, 5000, 12, true},
      {"short disc ending in silence, cache of 5000", 1500, "1350-1499", 5000, 1, true},
  };
  const TempFolder folder;
  const std::string output = folder.at("cache.raw");
  for (const Case& c : cases) {
    const std::string description = "tracks = " + std::to_string(c.tracks) + "\ncontent = loop\nsilence = " +
                                    c.silence + "\njitter = 400\njitter_rate = 0.3\ncache = " +
                                    std::to_string(c.cache) + "\nmodel_seed = " + std::to_string(c.seed) + "\n";
    SCOPED_TRACE(std::string(c.name) + "\n" + description);
    const Outcome o = grabAndCheck(description, 0, 1500, output);
    const bool exact = wholeAndExact(o, 1500);
    if (c.exactUnreported) {
      EXPECT_TRUE(exact) << describeComparison(o.comparison);
      EXPECT_EQ(o.stats.syncErrors, 0u);
    } else if (!exact) {
      EXPECT_TRUE(o.stats.syncErrors > 0 || o.exitCode != EXIT_OK)
          << describeComparison(o.comparison) << ", exit " << o.exitCode;
    }
  }
}

// The most bytes in which one sector of the grab in `output` differs from
// the disc, and that sector; the file is removed.
uint32_t worstSectorOf(const std::string& description, uint32_t first, uint32_t count, const std::string& output,
                       uint32_t* worstSector) {
  VirtualDriveConfig config;
  std::string error;
  EXPECT_TRUE(parseVirtualDrive(description, "memory.vdrive", &config, &error)) << error;
  std::vector<uint8_t> disc(size_t{count} * RAW_SECTOR_SIZE);
  readDiscBytes(config, int64_t{first} * RAW_SECTOR_SIZE, disc.data(), disc.size());
  std::vector<uint8_t> grabbed(disc.size());
  FILE* in = std::fopen(output.c_str(), "rb");
  EXPECT_NE(in, nullptr);
  const size_t got = in ? std::fread(grabbed.data(), 1, grabbed.size(), in) : 0;
  if (in) std::fclose(in);
  std::remove(output.c_str());
  EXPECT_EQ(got, grabbed.size());
  uint32_t worst = 0;
  for (uint32_t s = 0; s < count; ++s) {
    uint32_t differing = 0;
    for (uint32_t i = s * RAW_SECTOR_SIZE; i < (s + 1) * RAW_SECTOR_SIZE; ++i) differing += disc[i] != grabbed[i];
    if (differing > worst) worst = differing, *worstSector = first + s;
  }
  return worst;
}

// A 1 kHz tone under a drive that misreads bytes: the window before a
// reread matches, within the alignment's tolerance, a period or so away too,
// so a reread placed by it alone can land in the wrong spot and stand in for
// the sector after the tone. Misread bytes read once stay in the file, a few
// to a sector; a sector wrong in hundreds of bytes is a misplaced read, and
// the grab must not end as clean with it.
TEST(HardContentMisreadTone, NoRereadPlacedAPeriodAway) {
  const TempFolder folder;
  const std::string output = folder.at("tone.raw");
  const uint32_t first = 700, count = 1300;
  for (uint32_t seed : {18, 21}) {
    const std::string description = "tracks = 3000\ncontent = loop\ntones = " + span(1000, 600) +
                                    ":1000\nbyte_errors = 2\njitter = 2000\njitter_rate = 0.3\nmodel_seed = " +
                                    std::to_string(seed) + "\n";
    SCOPED_TRACE(description);
    const Outcome o = grabAndCheck(description, first, count, output, true);
    uint32_t worstSector = 0;
    const uint32_t worst = worstSectorOf(description, first, count, output, &worstSector);
    if (worst > 64) {
      EXPECT_TRUE(o.exitCode != EXIT_OK || o.stats.syncErrors > 0)
          << "sector " << worstSector << " differs in " << worst << " bytes, exit " << o.exitCode;
    }
  }
}

// A 441 Hz tone after a silence, ending in music, under a drive that
// misreads bytes: the agreement at the tone's onset found none, and at its
// end the places of its window part within a sector. The music after it
// occurs once, so it is agreed on, not placed by the tone's window a period
// off: misread bytes alone stay wrong, a few to a sector.
TEST(HardContentMisreadTone, MusicAfterAToneIsNotPlacedAPeriodOff) {
  const TempFolder folder;
  const std::string output = folder.at("music.raw");
  const uint32_t first = 0, count = 4000;
  const std::string description = "tracks = 4500\ncontent = loop\nsilence = " + span(2000, 150) + "\ntones = " +
                                  span(2150, 1000) +
                                  ":441\nbyte_errors = 2\njitter = 400\njitter_rate = 0.3\nmodel_seed = 28\n";
  const Outcome o = grabAndCheck(description, first, count, output, true);
  EXPECT_EQ(o.comparison.audioBytes, uint64_t{count} * RAW_SECTOR_SIZE);
  uint32_t worstSector = 0;
  const uint32_t worst = worstSectorOf(description, first, count, output, &worstSector);
  EXPECT_LE(worst, 64u) << "sector " << worstSector << " differs in " << worst << " bytes";
}

// Long silences amid music under a drive that misreads 2 bytes a read:
// a chunk of the silence holds the drive's lone misread bytes and no sound,
// and reads of it agree wherever they began, so it is placed as silence
// with no agreement; the agreements left are the onsets'. Misread bytes
// read once alone stay wrong, a few to a sector, and nothing is counted.
TEST(HardContentMisreadSilence, ChunksOfSilenceWithLoneMisreadsTakeNoAgreement) {
  struct Case {
    const char* name;
    const char* drive;
    uint32_t mostRereads;  // with agreements on the silences' chunks: 119 to 128, and 79 to 84
  };
  const Case cases[] = {
      {"30% of reads shifted", "jitter = 400\njitter_rate = 0.3\n", 100},
      {"no jitter", "jitter = 0\n", 70},
  };
  const TempFolder folder;
  const std::string output = folder.at("silences.raw");
  const uint32_t first = 0, count = 5500;
  for (const Case& c : cases) {
    for (uint32_t seed : {1, 2, 3}) {
      const std::string description = "tracks = 6000\ncontent = loop\nsilence = " + span(1000, 150) + " " +
                                      span(2500, 150) + " " + span(4000, 150) + "\nbyte_errors = 2\n" + c.drive +
                                      "model_seed = " + std::to_string(seed) + "\n";
      SCOPED_TRACE(std::string(c.name) + ", seed " + std::to_string(seed));
      const Outcome o = grabAndCheck(description, first, count, output, true);
      EXPECT_EQ(o.stats.syncErrors, 0u);
      EXPECT_LE(o.stats.rereads, c.mostRereads);
      uint32_t worstSector = 0;
      const uint32_t worst = worstSectorOf(description, first, count, output, &worstSector);
      EXPECT_LE(worst, 64u) << "sector " << worstSector << " differs in " << worst << " bytes";
    }
  }
}

// Where the host carries more than a chunk, a bridge is one request: the
// window before the silence, the silence and the sound after it, which the
// drive delivers contiguously wherever it began. A silence such a request
// holds is then crossed with no agreement, so exactly (up to the one shift
// of the first chunk) even when every read jitters and no reads agree; one
// too long for it, or a host that carries a chunk at most, keeps the
// agreement, and no request is longer than the host carries.
TEST(HardContentLongBridge, OneRequestCrossesTheSilencesItHolds) {
  struct Case {
    const char* name;
    uint32_t silence;  // sectors, at 1000 and 2000, or at the disc's end
    bool atDiscEnd;
    uint32_t hostLimit;
    bool crossed;      // every grab exact up to one shift, every read jittering
  };
  const Case cases[] = {
      {"40 sectors, a host of 52", 40, false, 52, true},
      {"45 sectors, a host of 52", 45, false, 52, true},
      {"50 sectors, just too long for 52", 50, false, 52, false},
      {"40 sectors, a host of 27", 40, false, 27, false},
      {"40 sectors, a host that says nothing", 40, false, 0, false},
      {"40 sectors, a host of 108", 40, false, 108, true},
      {"95 sectors, a host of 108", 95, false, 108, true},
      {"95 sectors, a host of 52", 95, false, 52, false},
      {"40 sectors at the disc's end, a host of 52", 40, true, 52, true},
      {"40 sectors at the disc's end, a host of 27", 40, true, 27, false},
  };
  const TempFolder folder;
  const std::string output = folder.at("bridge.raw");
  const std::string trace = folder.at("bridge.trace");
  for (const Case& c : cases) {
    const uint32_t first = c.atDiscEnd ? 2000 : 500;
    const uint32_t count = c.atDiscEnd ? 1000 : 2000;
    const std::string silence = c.atDiscEnd ? span(3000 - c.silence, c.silence)
                                            : span(1000, c.silence) + " " + span(2000, c.silence);
    for (const Drive& d : {Drive{400, 0}, Drive{400, 588}}) {
      for (const char* rate : {"0.3", "1"}) {
        for (uint32_t seed : {1, 2, 3}) {
          const std::string description =
              "tracks = 3000\ncontent = loop\nsilence = " + silence + "\ntransfer_limit = " +
              std::to_string(c.hostLimit) + "\ntrace = " + trace + "\n" + driveKeys(d, rate, seed);
          SCOPED_TRACE(std::string(c.name) + "\n" + description);
          std::remove(trace.c_str());
          const Outcome o = grabAndCheck(description, first, count, output);
          const bool whole = o.comparison.audioBytes == uint64_t{count} * RAW_SECTOR_SIZE;
          const bool exact = whole && o.comparison.differingBytes == 0;
          uint32_t longest = 0;
          for (const auto& read : tracedReads(trace)) longest = read.second > longest ? read.second : longest;
          EXPECT_LE(longest, c.hostLimit > CHUNK_SECTORS ? c.hostLimit : CHUNK_SECTORS);
          if (std::string(rate) == "0.3") {
            EXPECT_TRUE(exact && o.comparison.shiftSamples == 0) << describeComparison(o.comparison);
            EXPECT_EQ(o.exitCode, EXIT_OK);
          } else if (c.crossed) {
            EXPECT_TRUE(exact) << describeComparison(o.comparison);
            EXPECT_GT(longest, uint32_t{CHUNK_SECTORS});
          } else if (!exact) {
            EXPECT_TRUE(o.stats.syncErrors > 0 || o.stats.unreadSectors > 0) << describeComparison(o.comparison);
          }
        }
      }
    }
  }
}

// 74 minutes of music with a silence every 1000 sectors: of 1, 5, 10, 20, 30
// and 150 sectors in turn under every drive, and of 40 sectors under drives
// that miss by whole sectors; one test for each disc, drive and share of
// jittering reads, so that they run side by side.
struct LongCase {
  const char* disc;  // "Mixed" or "Forty"
  Drive drive;
  const char* rate;
  std::vector<uint32_t> seeds;
  uint32_t cache = 0;  // sectors the drive's cache keeps
};

const HardDisc& longDisc(const std::string& name) {
  static const HardDisc mixed = {"SilenceEvery1000On74Minutes",
                                 silencesEvery1000(500, 333100, {1, 5, 10, 20, 30, 150}), 0, 333000, 0};
  static const HardDisc forty = {"Silence40Every1000On74Minutes", silencesEvery1000(500, 333100, {40}), 0, 333000, 0};
  return name == "Forty" ? forty : mixed;
}

void PrintTo(const LongCase& c, std::ostream* out) {
  *out << c.disc << ", jitter_rate " << c.rate << ", cache " << c.cache;
}

class HardContentLong : public testing::TestWithParam<LongCase> {};

TEST_P(HardContentLong, EveryGrabIsExactOrSaysSo) {
  const LongCase& c = GetParam();
  runTable(longDisc(c.disc), {c.rate}, {c.drive}, c.seeds, "cache = " + std::to_string(c.cache) + "\n");
}

std::vector<LongCase> longCases() {
  std::vector<LongCase> cases;
  for (const char* rate : {"0.3", "1"}) {
    for (const Drive& d : EVERY_DRIVE) cases.push_back({"Mixed", d, rate, {1, 2}});
    cases.push_back({"Forty", {1176, 588}, rate, {1, 2, 3}});
  }
  // Drives whose reads so seldom stray that two reads of an onset that agree
  // win: 1% anywhere within 400 samples, also with a cache that the far read
  // leaves, and one in 200 a sector off.
  cases.push_back({"Mixed", {400, 0}, "0.01", {1, 2, 3}});
  cases.push_back({"Forty", {400, 0}, "0.01", {4, 5}, 3000});
  cases.push_back({"Mixed", {588, 588}, "0.005", {1, 2, 3}});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Drives, HardContentLong, testing::ValuesIn(longCases()),
                         [](const testing::TestParamInfo<LongCase>& info) {
                           const LongCase& c = info.param;
                           const std::string rate = c.rate;
                           const std::string share = rate == "1"     ? "EveryRead"
                                                     : rate == "0.3" ? "ThirtyPercent"
                                                                     : "Seldom" + rate.substr(2);
                           return std::string(c.disc) + share + "Jitter" + std::to_string(c.drive.jitter) +
                                  (c.drive.step ? "InSectors" : "") + (c.cache ? "Cache" : "");
                         });

}  // namespace

namespace {

// Silences of 60, 105 and 150 sectors, too long for a bridge, every 1000
// sectors, under drives that stray on 30% of reads anywhere within 400
// samples or by whole sectors: most onsets after them are confirmed by the
// chunks read after them, with no reread of their window. Every grab is
// exact with no shift, and the rereads of all of them together stay well
// under the three or more each onset's agreement makes without that (212
// within 400 samples and 348 by whole sectors, over these seeds).
TEST(HardContentOnsetTrials, OnsetsAfterLongSilencesAreConfirmedByTheChunksAfterThem) {
  struct Case {
    const char* name;
    Drive drive;
    uint32_t mostRereads;  // over the seeds
  };
  const Case cases[] = {
      {"anywhere within 400 samples", {400, 0}, 44},
      {"whole sectors", {400, 588}, 132},
  };
  std::string silence;
  uint32_t onsets = 0;
  for (uint32_t at = 1500; at < 12000; at += 1000, ++onsets) silence += " " + span(at, at / 1000 % 3 * 45 + 60);
  const TempFolder folder;
  const std::string output = folder.at("onsets.raw");
  for (const Case& c : cases) {
    uint32_t rereads = 0;
    uint32_t confirmed = 0;
    for (uint32_t seed : {1, 2, 3, 4}) {
      const std::string description =
          "tracks = 13000\ncontent = loop\nsilence =" + silence + "\n" + driveKeys(c.drive, "0.3", seed);
      SCOPED_TRACE(std::string(c.name) + "\n" + description);
      const Outcome o = grabAndCheck(description, 0, 12800, output);
      EXPECT_TRUE(wholeAndExact(o, 12800))
          << describeComparison(o.comparison);
      EXPECT_EQ(o.exitCode, EXIT_OK);
      EXPECT_EQ(o.stats.syncErrors, 0u);
      rereads += o.stats.rereads;
      confirmed += o.stats.onsetsByChunks;
    }
    SCOPED_TRACE(c.name);
    std::printf("onsets after long silences, %s: %u of %u confirmed by the chunks after them, %u rereads\n", c.name,
                confirmed, 4 * onsets, rereads);
    EXPECT_LE(rereads, c.mostRereads);
    EXPECT_GE(confirmed, 2 * onsets);
  }
}

}  // namespace

namespace {

// A range that ends a few sectors or chunks after an onset after a long
// silence: the range's end may come while the onset is on trial, and the
// grab then goes back and agrees on it by rereads. Every grab holds the
// whole range, exact with no shift.
TEST(HardContentOnsetTrials, ARangeThatEndsWhileAnOnsetIsOnTrialIsWrittenWhole) {
  const TempFolder folder;
  const std::string output = folder.at("end.raw");
  for (const Drive& d : {Drive{400, 0}, Drive{400, 588}}) {
    for (uint32_t after : {10, 30, 60}) {
      for (uint32_t seed : {1, 2, 3}) {
        // Music with a silence too long for a bridge every 1000 sectors, the
        // last one `after` sectors before the range's end.
        const uint32_t count = 4000 + after;
        const std::string description = "tracks = 4200\ncontent = loop\nsilence = " + span(1930, 70) + " " +
                                        span(2930, 70) + " " + span(3930, 70) + "\n" + driveKeys(d, "0.3", seed);
        SCOPED_TRACE(describe(d) + ", " + std::to_string(after) + " sectors after the onset\n" + description);
        const Outcome o = grabAndCheck(description, 0, count, output);
        EXPECT_EQ(o.comparison.audioBytes, uint64_t{count} * RAW_SECTOR_SIZE);
        EXPECT_TRUE(o.comparison.differingBytes == 0 && o.comparison.shiftSamples == 0)
            << describeComparison(o.comparison);
        EXPECT_EQ(o.exitCode, EXIT_OK);
      }
    }
  }
}


// Tones of 400 sectors, 441 Hz and 1 kHz in turn, each followed by 400 of
// music, on drives that stray on 30% of reads: the read that holds a tone's
// end is written as read and the chunks of music after it vote on where it
// began, with no reread of it. Every grab is exact with no shift, a quarter
// of the tone ends at least are so confirmed (the drive's record must first
// show its strays independent), and the rereads of all the grabs stay well
// under what an agreement on every tone's end costs (over these seeds 169
// within 400 samples, 300 by whole sectors).
TEST(HardContentOnsetTrials, ToneEndsIntoMusicAreConfirmedByTheChunksAfterThem) {
  struct Case {
    const char* name;
    Drive drive;
    uint32_t mostRereads;  // over the seeds
  };
  const Case cases[] = {
      {"anywhere within 400 samples", {400, 0}, 80},
      {"whole sectors", {400, 588}, 200},
  };
  std::string tones;
  uint32_t ends = 0;
  for (uint32_t at = 1500; at + 800 <= 7900; at += 800, ++ends)
    tones += " " + span(at, 400) + (ends % 2 == 0 ? ":441" : ":1000");
  const TempFolder folder;
  const std::string output = folder.at("tone-ends.raw");
  for (const Case& c : cases) {
    uint32_t rereads = 0;
    uint32_t confirmed = 0;
    for (uint32_t seed : {1, 2, 3, 4}) {
      const std::string description =
          "tracks = 8000\ncontent = loop\ntones =" + tones + "\n" + driveKeys(c.drive, "0.3", seed);
      SCOPED_TRACE(std::string(c.name) + "\n" + description);
      const Outcome o = grabAndCheck(description, 0, 7900, output);
      EXPECT_TRUE(wholeAndExact(o, 7900))
          << describeComparison(o.comparison);
      EXPECT_EQ(o.exitCode, EXIT_OK);
      EXPECT_EQ(o.stats.syncErrors, 0u);
      rereads += o.stats.rereads;
      confirmed += o.stats.toneEndsByChunks;
    }
    SCOPED_TRACE(c.name);
    std::printf("tone ends into music, %s: %u of %u confirmed by the chunks after them, %u rereads\n", c.name,
                confirmed, 4 * ends, rereads);
    EXPECT_LE(rereads, c.mostRereads);
    EXPECT_GE(confirmed, ends);
  }
}

}  // namespace

namespace {

// The first read asked at strayAt, while strays is set, begins strayEarly
// bytes before it (late when below 0); every other read as the drive makes it.
uint32_t strayAt = 0;
int32_t strayEarly = 0;
bool strays = false;
ApiRet strayOnce(HFile handle, uint32_t category, uint32_t function, void* parameters, uint32_t parameterMax,
                 uint32_t* parameterLength, void* data, uint32_t dataMax, uint32_t* dataLength) {
  uint8_t* asked = static_cast<uint8_t*>(parameters);
  if (!strays || category != IOCTL_CDROMDISK || function != CDROMDISK_READLONG || readLe32(asked + 7) != strayAt)
    return platformSystemCalls.devIOCtl(handle, category, function, parameters, parameterMax, parameterLength, data,
                                        dataMax, dataLength);
  strays = false;
  // The sectors around it, and the bytes from where the drive began.
  const uint16_t sectors = readLe16(asked + 5);
  uint8_t around[14];
  std::memcpy(around, asked, sizeof around);
  writeLe32(around + 7, strayAt - 1);
  writeLe16(around + 5, static_cast<uint16_t>(sectors + 2));
  std::vector<uint8_t> bytes((sectors + 2u) * RAW_SECTOR_SIZE);
  const ApiRet rc = platformSystemCalls.devIOCtl(handle, category, function, around, sizeof around, parameterLength,
                                                 bytes.data(), dataMax, dataLength);
  std::memcpy(data, bytes.data() + RAW_SECTOR_SIZE - strayEarly, size_t{sectors} * RAW_SECTOR_SIZE);
  return rc;
}

// Onsets after silences too long for a bridge, on a drive whose reads never
// stray, or whose reads stray so seldom that one reread of an onset that
// agrees with its read still wins: the onsets are written as read and
// confirmed on trips back. An onset whose read strayed (a drive that strays
// once, on that read: an onset the trip rereads among those far behind the
// grab, one among the others, and one on the last trip, at the range's end),
// or a trip's reread that strayed (a model seed where one did), sends the
// grab back to the first onset of its trip. Every grab is exact with no
// shift and no synchronization error, the whole range delivered.
TEST(HardContentOnsetTrips, OnsetsConfirmedOnTripsBackAreExactAndAStrayOnsetIsReadAgain) {
  struct Case {
    const char* name;
    const char* rate;
    uint32_t seed;
    uint32_t count;         // sectors grabbed from 0
    uint32_t strayAt;       // the onset read that strays once; 0: none
    int32_t strayEarly;     // bytes it begins early by
    bool astray;            // a trip finds a read astray
    uint32_t leastOnTrips;  // onsets confirmed on trips at least
    uint32_t bad = 0;       // the disc's last sectors the drive cannot read, silence on the disc
    uint32_t unread = 0;    // sectors counted unread: those, and the one before, whose read cannot be
                            // shown continuous with them
  };
  const Case cases[] = {
      {"a drive that never strays", "0", 1, 59800, 0, 0, false, 20},
      {"the range ends 1000 sectors after an onset held", "0", 1, 36600, 0, 0, false, 5},
      {"an onset 300 samples early, reread far behind the grab", "0", 1, 59800, 30575, 1200, true, 15},
      {"an onset 100 samples late, reread after the first onset far below it", "0", 1, 59800, 34575, -400, true, 15},
      {"an onset astray, found on the trip at the range's end", "0", 1, 59800, 57575, 1200, true, 15},
      {"a reread astray on a trip", "0.0005", 16, 59800, 0, 0, true, 10},
      {"the range ends at the disc's end, made after a trip", "0", 1, 60000, 0, 0, false, 20, 0, 0},
      {"the disc's last sectors unreadable, made after a trip", "0", 1, 60000, 0, 0, false, 20, 5, 6},
      {"an onset astray on the trip before the disc's end", "0", 1, 60000, 58575, 1200, true, 15, 5, 6},
  };
  std::string silence;
  for (uint32_t at = 1500; at < 59000; at += 1000) silence += " " + span(at, 90);
  const CdSystemCalls calls{platformSystemCalls.open, strayOnce, platformSystemCalls.close, platformSystemCalls.sleep};
  const TempFolder folder;
  const std::string output = folder.at("trips.raw");
  for (const Case& c : cases) {
    const std::string description = "tracks = 60000\ncontent = loop\nsilence =" + silence + " 59900-59999" +
                                    "\njitter = 400\njitter_rate = " + c.rate +
                                    "\nmodel_seed = " + std::to_string(c.seed) + "\n" +
                                    (c.bad ? "bad_sectors = " + span(60000 - c.bad, c.bad) + "\n" : "");
    SCOPED_TRACE(std::string(c.name) + "\n" + description);
    strayAt = c.strayAt;
    strayEarly = c.strayEarly;
    strays = c.strayAt != 0;
    const Outcome o = grabAndCheck(description, 0, c.count, output, false, &calls);
    EXPECT_FALSE(strays) << "no read at sector " << c.strayAt;
    EXPECT_TRUE(wholeAndExact(o, c.count))
        << describeComparison(o.comparison);
    EXPECT_EQ(o.exitCode, c.unread ? EXIT_SECTORS_UNREAD : EXIT_OK);
    EXPECT_EQ(o.stats.unreadSectors, c.unread);
    EXPECT_EQ(o.stats.syncErrors, 0u);
    std::printf("%s: %u onsets on %u trips back, %u of them astray\n", c.name, o.stats.onsetsOnTrips,
                o.stats.tripsBack, o.stats.tripsFailed);
    // Once 1000 chunks are measured with no stray, the onsets go on trips.
    EXPECT_GE(o.stats.onsetsOnTrips, c.leastOnTrips);
    EXPECT_EQ(o.stats.tripsFailed, c.astray ? 1u : 0u);
  }
}

}  // namespace
