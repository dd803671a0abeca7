// How the sector check reads a doubtful sector again and what it makes of
// the reads: a sector put together byte by byte from reads with C2
// pointers takes each byte only from reads that did not flag it and agree
// on it; a reread the drive's cache answers is not another read; and a
// reread of periodic sound gives a sector only where every place it may
// begin at gives the same bytes.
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
  read.partial = false;
  std::memset(read.unknown, 0, C2_POINTER_BYTES);
  return read;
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
    std::vector<SectorRead> reads;
    for (const ReadSketch& sketch : c.reads) reads.push_back(makeRead(sketch));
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

struct Grab {
  int exitCode = -1;
  GrabStatistics stats;
  GrabComparison comparison;
  std::string err;
};

// One grab of [first, first + count) from a fresh drive of the description,
// checked against the disc.
Grab grabAndCompare(const std::string& description, uint32_t first, uint32_t count, const std::string& output) {
  Grab g;
  VirtualDriveConfig config;
  std::string error;
  EXPECT_TRUE(parseVirtualDrive(description, "memory.vdrive", &config, &error)) << error;
  CdDrive drive;
  EXPECT_TRUE(openVirtualCdDrive(config, &drive));
  GrabOptions settings = defaultRawGrab(first, count, output);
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
