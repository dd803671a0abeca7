// How the sector check reads a doubtful sector again and what it makes of
// the reads: a sector put together byte by byte from reads with C2
// pointers takes each byte only from reads that did not flag it and agree
// on it; a sector voted byte by byte from reads that misread at random
// places takes each byte where three reads agree and lead the others by
// two; a reread of silence gives silence only where it is silent as far as
// the drive may stray; a reread the drive's cache answers is not another
// read; and a reread of periodic sound gives a sector only where every
// place it may begin at gives the same bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/exit_codes.h"
#include "base/sectors.h"
#include "cdrom/cd_drive.h"
#include "check/grab_check.h"
#include "dejitter/grab_run.h"
#include "dejitter/sector_check.h"
#include "test_files.h"
#include "virtual_cd_drive.h"
#include "default_grab.h"

namespace {

// A read of a sector whose every byte is its place (mod 256), with some
// bytes changed and some flagged.
struct ReadSketch {
  std::vector<std::pair<uint32_t, uint8_t>> changed;  // place, value read there
  std::vector<uint32_t> flagged;
  bool flagsKnown = true;
  bool undelivered = false;  // a reread that did not deliver the sector: every byte flagged
  std::vector<uint32_t> unknown = {};  // bytes a reread of periodic sound says nothing of
};

uint8_t trueByte(uint32_t p) { return static_cast<uint8_t>(p * 7 + 3); }

SectorRead makeRead(const ReadSketch& sketch) {
  SectorRead read;
  for (uint32_t p = 0; p < RAW_SECTOR_SIZE; ++p) read.bytes[p] = trueByte(p);
  for (const auto& c : sketch.changed) read.bytes[c.first] = c.second;
  std::memset(read.pointers, 0, C2_POINTER_BYTES);
  for (uint32_t p : sketch.flagged) read.pointers[p / 8] |= static_cast<uint8_t>(0x80u >> (p % 8));
  if (sketch.undelivered) std::memset(read.pointers, 0xFF, C2_POINTER_BYTES);
  read.flagsKnown = sketch.flagsKnown;
  read.undelivered = sketch.undelivered;
  read.partial = !sketch.unknown.empty();
  std::memset(read.unknown, 0, C2_POINTER_BYTES);
  for (uint32_t p : sketch.unknown) read.unknown[p / 8] |= static_cast<uint8_t>(0x80u >> (p % 8));
  return read;
}

std::vector<SectorRead> makeReads(const std::vector<ReadSketch>& sketches) {
  std::vector<SectorRead> reads;
  for (const ReadSketch& sketch : sketches) reads.push_back(makeRead(sketch));
  return reads;
}

struct AssemblyCase {
  const char* name;
  std::vector<ReadSketch> reads;
  bool assembled;  // and then every byte is the true one
  bool concealed;  // a place flagged on the agreed value so often that the drive conceals it alike
};

TEST(SectorAssembly, EachByteComesFromReadsThatDidNotFlagItAndAgree) {
  const ReadSketch clean;
  const ReadSketch misread10{{{10, 0xEE}}, {10}};            // byte 10 misread and flagged
  const ReadSketch misread10Again{{{10, 0x11}}, {10}};       // misread to another value, flagged
  const ReadSketch misread20{{{20, 0x55}}, {20}};
  const ReadSketch missed10{{{10, 0xEE}}, {}};               // misread, left unflagged
  const ReadSketch sameMisread10Flagged{{{10, 0xEE}}, {10}};
  const ReadSketch rightButFlagged10{{}, {10}};
  const ReadSketch noPointers{{}, {}, false};
  const ReadSketch undelivered{{}, {}, true, true};
  const std::vector<AssemblyCase> cases = {
      {"different bytes flagged in two reads, a third clean", {misread10, misread20, clean}, true, false},
      {"each flagged byte read right and unflagged in two others", {misread10, misread20, misread20, misread10}, true,
       false},
      {"a flagged byte only one read gives unflagged", {misread10, misread10Again, clean}, false, false},
      {"flagged misreads that agree with each other do not outvote", {misread10, sameMisread10Flagged, clean, clean},
       true, false},
      {"two reads unflagged that differ", {clean, missed10, clean}, false, false},
      {"one value everywhere, flagged in some reads", {sameMisread10Flagged, missed10, missed10}, false, false},
      {"a right byte flagged once, and no other value", {rightButFlagged10, clean, clean}, false, false},
      {"a flag on the agreed value beside a caught misread asks a third agreeing read",
       {rightButFlagged10, misread10, clean, clean}, false, false},
      {"which a third gives", {rightButFlagged10, misread10, clean, clean, clean}, true, false},
      {"flagged three times on the value the others give: concealed alike",
       {sameMisread10Flagged, sameMisread10Flagged, sameMisread10Flagged, missed10, missed10}, false, true},
      {"a reread that did not deliver the sector flags nothing", {clean, undelivered, clean}, true, false},
      {"a read without pointers vouches for nothing", {misread10, noPointers, clean}, false, false},
      {"a single clean read", {clean}, false, false},
  };
  for (const AssemblyCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<SectorRead> reads = makeReads(c.reads);
    SectorRead out;
    std::memset(&out, 0xA5, sizeof out);
    bool concealed = false;
    const bool assembled = assembleSector(reads.data(), static_cast<uint32_t>(reads.size()), 2, &out, &concealed);
    EXPECT_EQ(concealed, c.concealed);
    ASSERT_EQ(assembled, c.assembled);
    if (!assembled) continue;
    EXPECT_TRUE(out.flagsKnown);
    for (uint32_t p = 0; p < RAW_SECTOR_SIZE; ++p) ASSERT_EQ(out.bytes[p], trueByte(p)) << "byte " << p;
    for (uint32_t i = 0; i < C2_POINTER_BYTES; ++i) ASSERT_EQ(out.pointers[i], 0) << "pointer byte " << i;
  }
}

struct VoteCase {
  const char* name;
  std::vector<ReadSketch> reads;
  bool voted;      // and then every byte is the true one (byte 10 the misread 0xEE where misreadKept)
  bool concealed;  // a place flagged on the agreed value so often that the drive conceals it alike
  bool misreadKept = false;
};

// Reads of a drive without C2 (or whose pointers miss) that misread a few
// bytes at random places: each byte is taken where three reads that vouch
// for it agree and lead every other value by two.
TEST(SectorVote, EachByteTakesTheValueThreeReadsGiveLeadingByTwo) {
  const ReadSketch clean{{}, {}, false};
  const ReadSketch misread10{{{10, 0xEE}}, {}, false};
  const ReadSketch otherMisread10{{{10, 0x11}}, {}, false};
  const ReadSketch misread20{{{20, 0x55}}, {}, false};
  const ReadSketch misread30{{{30, 0x66}}, {}, false};
  const ReadSketch unknown10{{{10, 0xEE}}, {}, false, false, {10}};
  const ReadSketch undelivered{{}, {}, true, true};
  const ReadSketch flagged10{{{10, 0xEE}}, {10}, true};          // pointers, the misread flagged
  const ReadSketch withPointers{{}, {}, true};
  const ReadSketch rightButFlagged10{{}, {10}, true};
  const std::vector<VoteCase> cases = {
      {"misreads at different places in four reads", {misread10, misread20, misread30, clean}, true, false},
      {"in three reads: two against one at each", {misread10, misread20, misread30}, false, false},
      {"a byte misread in one of three", {misread10, clean, clean}, false, false},
      {"and a fourth read", {misread10, clean, clean, clean}, true, false},
      {"a byte misread alike in two of five: a lead of one", {misread10, misread10, clean, clean, clean}, false,
       false},
      {"outvoted by two", {misread10, misread10, clean, clean, clean, clean}, true, false},
      {"two wrong values there do not add up", {misread10, otherMisread10, clean, clean, clean}, true, false},
      {"misread alike on every read: nothing to see", {misread10, misread10, misread10}, true, false, true},
      {"a byte a read says nothing of does not vote", {unknown10, clean, clean}, false, false},
      {"nor against the others", {unknown10, unknown10, clean, clean, clean}, true, false},
      {"a read that did not deliver the sector votes for nothing", {undelivered, clean, clean}, false, false},
      {"a flagged byte does not vote", {flagged10, flagged10, withPointers, withPointers, withPointers}, true, false},
      {"a flag on the agreed value asks one agreeing read more",
       {rightButFlagged10, flagged10, withPointers, withPointers, withPointers}, false, false},
      {"flagged three times on the value the others give: concealed alike",
       {rightButFlagged10, rightButFlagged10, rightButFlagged10, withPointers, withPointers, withPointers,
        withPointers, withPointers, withPointers},
       false, true},
  };
  for (const VoteCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<SectorRead> reads = makeReads(c.reads);
    SectorRead out;
    std::memset(&out, 0xA5, sizeof out);
    bool concealed = false;
    const bool voted = voteEachByte(reads.data(), static_cast<uint32_t>(reads.size()), 3, 2, &out, &concealed);
    EXPECT_EQ(concealed, c.concealed);
    ASSERT_EQ(voted, c.voted);
    if (!voted) continue;
    EXPECT_FALSE(out.partial);
    EXPECT_FALSE(out.undelivered);
    for (uint32_t p = 0; p < RAW_SECTOR_SIZE; ++p)
      ASSERT_EQ(out.bytes[p], c.misreadKept && p == 10 ? 0xEE : trueByte(p)) << "byte " << p;
  }
}

// Reads of a drive known to misread only lone bytes at random: each byte
// is taken where two reads agree and every other value there is one
// read's alone, at a few bytes of the sector at most.
TEST(SectorVote, LoneMisreadsAreOutvotedByTwoReads) {
  const ReadSketch clean{{}, {}, false};
  const ReadSketch misread10{{{10, 0xEE}}, {}, false};
  const ReadSketch otherMisread10{{{10, 0x11}}, {}, false};
  const ReadSketch misread20{{{20, 0x55}}, {}, false};
  const ReadSketch misread30{{{30, 0x66}}, {}, false};
  const ReadSketch misreadThree{{{10, 0xEE}, {20, 0x55}, {30, 0x66}}, {}, false};
  const ReadSketch misreadTwo{{{10, 0xEE}, {20, 0x55}}, {}, false};
  const ReadSketch otherMisreadTwo{{{30, 0x66}, {40, 0x77}}, {}, false};
  const ReadSketch unknown10{{{10, 0xEE}}, {}, false, false, {10}};
  const ReadSketch undelivered{{}, {}, true, true};
  const struct {
    const char* name;
    std::vector<ReadSketch> reads;
    bool voted;  // and then every byte is the true one
  } cases[] = {
      {"a byte misread in one of three", {misread10, clean, clean}, true},
      {"each read's own misread", {misread10, misread20, clean}, true},
      {"two reads that differ", {misread10, clean}, false},
      {"two reads alike are not three", {clean, clean}, false},
      {"three values at one byte", {misread10, otherMisread10, clean}, false},
      {"a wrong value two reads give", {misread10, misread10, clean, clean, clean}, false},
      {"each of three reads' own misread", {misread10, misread20, misread30}, true},
      {"two bytes misread in one read", {misreadTwo, clean, clean}, true},
      {"three in one read", {misreadThree, clean, clean}, false},
      {"more bytes in dispute than reads", {misreadTwo, otherMisreadTwo, clean}, false},
      {"a byte a read says nothing of does not vote", {unknown10, misread10, clean}, false},
      {"nor stand in the way", {unknown10, misread20, clean}, true},
      {"a read that did not deliver the sector votes for nothing", {undelivered, misread10, clean}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<SectorRead> reads = makeReads(c.reads);
    SectorRead out;
    std::memset(&out, 0xA5, sizeof out);
    ASSERT_EQ(voteOnLoneMisreads(reads.data(), static_cast<uint32_t>(reads.size()), &out), c.voted);
    if (!c.voted) continue;
    EXPECT_FALSE(out.partial);
    for (uint32_t p = 0; p < RAW_SECTOR_SIZE; ++p) ASSERT_EQ(out.bytes[p], trueByte(p)) << "byte " << p;
  }
}

// A reread of silence that no window places gives a silent sector only
// where it holds silence as far either way as the drive may have begun:
// sound (or a misread byte) within that reach may be the sector's own.
TEST(SectorVote, SilenceIsTakenWhereTheRereadIsSilentAsFarAsTheDriveMayStray) {
  constexpr uint32_t SECTORS = 7;
  constexpr uint32_t READ_BYTES = SECTORS * RAW_SECTOR_SIZE;
  constexpr int64_t ASKED = 3 * RAW_SECTOR_SIZE;
  constexpr uint32_t REACH = 1600;
  const struct {
    const char* name;
    int64_t soundAt;    // a byte not zero, or -1
    int64_t flaggedAt;  // a byte flagged, or -1
    int64_t asked;
    bool silent;
  } cases[] = {
      {"silence throughout", -1, -1, ASKED, true},
      {"sound just within reach before", ASKED - REACH, -1, ASKED, false},
      {"sound just beyond reach before", ASKED - REACH - 1, -1, ASKED, true},
      {"sound just within reach after", ASKED + RAW_SECTOR_SIZE + REACH - 1, -1, ASKED, false},
      {"sound just beyond reach after", ASKED + RAW_SECTOR_SIZE + REACH, -1, ASKED, true},
      {"a byte flagged within reach", -1, ASKED - 10, ASKED, false},
      {"the reach before the read's start", -1, -1, REACH - 1, false},
      {"the reach past the read's end", -1, -1, READ_BYTES - RAW_SECTOR_SIZE - REACH + 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> read(READ_BYTES, 0);
    std::vector<uint8_t> pointers(SECTORS * C2_POINTER_BYTES, 0);
    if (c.soundAt >= 0) read[static_cast<size_t>(c.soundAt)] = 1;
    if (c.flaggedAt >= 0)
      pointers[static_cast<size_t>(c.flaggedAt / 8)] |= static_cast<uint8_t>(0x80u >> (c.flaggedAt % 8));
    EXPECT_EQ(silentWithinReach(read.data(), pointers.data(), READ_BYTES, c.asked, REACH), c.silent);
  }
}

struct Grab {
  int exitCode = -1;
  GrabStatistics stats;
  GrabComparison comparison;
  std::string err;
};

// One grab of [first, first + count) from a fresh drive of the description,
// checked against the disc; with a preread of its own where one is given.
Grab grabAndCompare(const std::string& description, uint32_t first, uint32_t count, const std::string& output,
                    uint16_t fixedPreread = 0) {
  Grab g;
  VirtualDriveConfig config;
  std::string error;
  EXPECT_TRUE(parseVirtualDrive(description, "memory.vdrive", &config, &error)) << error;
  CdDrive drive;
  EXPECT_TRUE(openVirtualCdDrive(config, &drive));
  GrabOptions settings = defaultRawGrab(first, count, output);
  if (fixedPreread > 0) {
    settings.prereadPolicy = PrereadPolicy::Fixed;
    settings.preread = fixedPreread;
  }
  std::vector<uint8_t> buffer(CHUNK_BYTES);
  testing::internal::CaptureStderr();
  g.exitCode = grabRange(settings, drive, config.discSectors, buffer.data(), &g.stats);
  g.err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(compareGrabWithDrive(config, output, static_cast<int32_t>(first), &g.comparison, &error)) << error;
  std::remove(output.c_str());
  return g;
}

// A drive with a large cache that misreads a scratched stretch on every
// read, a new wrong value each time, and reports no C2: reads of a sector
// there never agree, so a sector the grab read twice (a preread's overlap)
// can only end suspicious. A reread answered by the cache would give the
// same bytes as the read before and agree with it. The disc is too short
// for a far read to leave the cache.
TEST(SectorRereads, ACachedAnswerIsNotAnotherRead) {
  const TempFolder folder;
  const std::string output = folder.at("grab.raw");
  for (int seed = 1; seed <= 3; ++seed) {
    const std::string description =
        "tracks = 600\nscratch = 300-339:2\nscratch_values = fresh\nscratch_misread = 1\ncache = 3000\n"
        "model_seed = " + std::to_string(seed) + "\n";
    SCOPED_TRACE(description);
    const Grab g = grabAndCompare(description, 0, 600, output);
    EXPECT_EQ(g.exitCode, EXIT_SECTORS_DOUBTFUL) << g.err;
    ASSERT_GT(g.stats.suspiciousSectors, 0u) << g.err;
    EXPECT_GE(g.stats.suspicious[0].first, 300u);
    EXPECT_LE(g.stats.suspicious[0].first, 339u);
  }
}

// A drive without C2 that misreads two bytes at random in every read: once
// its settled sectors have shown only lone misreads, a doubtful sector
// alone is read once more, not twice. Where a scratch has shown a place
// misread alike, every doubtful sector takes three agreeing reads leading
// by two. A scratch misread alike later on shows only where its doubtful
// sectors lie close together (a five-sector preread compares the three
// scratched sectors of each in both reads): they are not alone, so they
// take the three agreeing reads, which show the place misread alike.
TEST(SectorRereads, ADriveShownToMisreadLoneBytesReadsADoubtfulSectorOnceMore) {
  const TempFolder folder;
  const std::string output = folder.at("grab.raw");
  const char* const neighbours =
      "scratch = 3015-3017:1 3213-3215:1 3411-3413:1 3609-3611:1 3807-3809:1 4005-4007:1 4203-4205:1 4401-4403:1 "
      "4599-4601:1 4797-4799:1 4995-4997:1 5193-5195:1 5391-5393:1 5589-5591:1 5787-5789:1 5985-5987:1\n"
      "scratch_misread = 0.3\n";
  const struct {
    const char* name;
    const char* keys;
    uint16_t preread;  // 0: the grab's own
    double fewest;     // rereads a doubtful sector, at least
    double most;       // and below
  } cases[] = {
      {"lone misreads only", "", 0, 0, 1.5},
      {"a place misread alike early on", "scratch = 100-139:2\nscratch_misread = 0.5\n", 0, 1.8, 100},
      {"lone misreads only, a five-sector preread", "", 5, 0, 1.15},
      {"neighbours misread alike after lone misreads", neighbours, 5, 1.2, 100},
  };
  for (const auto& c : cases) {
    for (int seed = 1; seed <= 3; ++seed) {
      const std::string description = std::string("tracks = 12000\ncontent = loop\nbyte_errors = 2\n") + c.keys +
                                      "model_seed = " + std::to_string(seed) + "\n";
      SCOPED_TRACE(std::string(c.name) + "\n" + description);
      const Grab g = grabAndCompare(description, 0, 12000, output, c.preread);
      ASSERT_TRUE(g.exitCode == EXIT_OK || g.exitCode == EXIT_SECTORS_DOUBTFUL) << g.err;
      ASSERT_GT(g.stats.doubtfulSectors, 40u) << g.err;
      const double perSector = double(g.stats.sectorRereads) / g.stats.doubtfulSectors;
      EXPECT_GE(perSector, c.fewest) << g.err;
      EXPECT_LT(perSector, c.most) << g.err;
    }
  }
}

// One sector of music between two stretches of one steady 441 Hz tone, in
// phase: the windows either side of it match a period away too, so its
// rereads have several places they may begin at, and at each the sector is
// other bytes. It is scratched, and the drive flags every misread byte:
// the grab ends with 0 only when it is the disc's audio.
TEST(SectorRereads, ASectorBetweenPeriodicWindowsIsTakenOnlyWhereEveryPlaceGivesIt) {
  const TempFolder folder;
  const std::string output = folder.at("grab.raw");
  for (int seed = 1; seed <= 3; ++seed) {
    const std::string description =
        "tracks = 3000\ncontent = loop\ntones = 1000-1199:441 1201-1400:441\nscratch = 1200:6\n"
        "scratch_values = fresh\nscratch_misread = 0.5\nc2 = exact\njitter = 400\njitter_rate = 0.3\n"
        "model_seed = " + std::to_string(seed) + "\n";
    SCOPED_TRACE(description);
    const Grab g = grabAndCompare(description, 700, 1000, output);
    ASSERT_TRUE(g.exitCode == EXIT_OK || g.exitCode == EXIT_SECTORS_DOUBTFUL) << g.err;
    if (g.exitCode == EXIT_OK) {
      EXPECT_EQ(g.comparison.differingBytes, 0u) << g.err;
      continue;
    }
    // The scratched sector, or the neighbours read again with it.
    ASSERT_GT(g.stats.suspiciousStretches, 0u) << g.err;
    EXPECT_GE(g.stats.suspicious[0].first, 1198u) << g.err;
    const SectorStretch& last = g.stats.suspicious[g.stats.suspiciousStretches - 1];
    EXPECT_LE(last.first + last.count - 1, 1202u) << g.err;
  }
}

}  // namespace
