// Grabs from scratched and misreading drives, in this process, each checked
// against the disc's own bytes: scratches of fixed and of fresh values on a
// share of the reads, bytes misread at random, drives that report C2 exactly,
// miss flags or flag bytes read right (each at several shares), with and
// without jitter, model seeds 1 to 3. On every drive that reports C2 a grab
// that ends with 0 is the disc's audio, but where the pointers miss a
// misread on every read of it and are never seen to miss elsewhere: nothing
// the drive delivers shows that. One that ends with 247 gives the line of
// each kind of sector it could not prove. A drive whose pointers never
// miss is never taken for one that does. Fresh values that are read right
// more often than wrong are recovered exactly where the drive reports every
// misread byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/exit_codes.h"
#include "base/sectors.h"
#include "cdrom/cd_drive.h"
#include "check/grab_check.h"
#include "dejitter/grab_run.h"
#include "platform/virtual/disc_content.h"
#include "test_files.h"
#include "virtual_cd_drive.h"
#include "default_grab.h"

namespace {

struct Damage {
  const char* name;
  const char* keys;
  bool recoverable;  // reads right more often than wrong: a drive with exact C2 gets the disc's audio
};

const Damage DAMAGES[] = {
    {"fixed scratch", "scratch = 200-209:6 400:40\n", false},
    {"fixed scratch on half the reads", "scratch = 200-209:6 400:40\nscratch_misread = 0.5\n", false},
    {"a fixed misread byte in each of 30 sectors", "scratch = 200-229:1\n", false},
    {"fresh scratch", "scratch = 200-209:6 400:40\nscratch_values = fresh\n", false},
    {"fresh scratch on 30% of the reads", "scratch = 200-209:6 400:40\nscratch_values = fresh\nscratch_misread = 0.3\n",
     true},
    {"fresh scratch on 10% of the reads", "scratch = 200-230:3\nscratch_values = fresh\nscratch_misread = 0.1\n", true},
    {"a misread byte in every read", "byte_errors = 1\n", true},
    {"three misread bytes in every read", "byte_errors = 3\n", true},
};

struct C2Kind {
  const char* model;
  bool missesFlags;  // leaves misread bytes unflagged
};

const C2Kind C2_KINDS[] = {{"exact", false},    {"miss:0.1", true},  {"miss:0.3", true},
                           {"miss:0.6", true},  {"false:0.1", false}, {"false:0.3", false}};
const char* const JITTERS[] = {"", "jitter = 300\njitter_rate = 0.5\n"};

struct Outcome {
  int exitCode = 0;
  std::string err;
  GrabStatistics stats;
  bool exact = false;
};

Outcome grab(const std::string& description, const std::string& output, const SectorReference* reference = nullptr) {
  Outcome o;
  VirtualDriveConfig config;
  std::string error;
  EXPECT_TRUE(parseVirtualDrive(description, "memory.vdrive", &config, &error)) << error;
  CdDrive drive;
  EXPECT_TRUE(openVirtualCdDrive(config, &drive));
  GrabOptions settings = defaultRawGrab(0, config.discSectors, output);
  settings.reference = reference;
  std::vector<uint8_t> buffer(CHUNK_BYTES);
  testing::internal::CaptureStderr();
  o.exitCode = grabRange(settings, drive, config.discSectors, buffer.data(), &o.stats);
  o.err = testing::internal::GetCapturedStderr();
  GrabComparison comparison;
  EXPECT_TRUE(compareGrabWithDrive(config, output, 0, &comparison, &error)) << error;
  o.exact = comparison.differingBytes == 0;
  std::remove(output.c_str());
  return o;
}

struct Tally {
  int grabs = 0;
  int exactWith0 = 0;
  int wrongWith0 = 0;  // only where no read showed the pointers missing
  int with247 = 0;
  int exactWith247 = 0;
};

// The line for sectors of one kind, as the grab prints it.
std::string sectorsLine(const char* why, uint32_t count, const SectorStretch* stretches) {
  char line[200];
  std::snprintf(line, sizeof line, "Err: %u sectors may be wrong: %s; the first is sector %u.\n", count, why,
                stretches[0].first);
  return line;
}

TEST(DamageTable, WhereTheDriveReportsC2AGrabEndingWith0IsTheDiscs) {
  const TempFolder folder;
  const std::string output = folder.at("grab.raw");
  for (const C2Kind& kind : C2_KINDS) {
    const char* c2 = kind.model;
    Tally tally;
    for (const Damage& damage : DAMAGES) {
      for (const char* jitter : JITTERS) {
        for (int seed = 1; seed <= 3; ++seed) {
          const std::string description = std::string("tracks = 600\n") + damage.keys + "c2 = " + c2 + "\n" + jitter +
                                          "model_seed = " + std::to_string(seed) + "\n";
          SCOPED_TRACE(std::string(damage.name) + "\n" + description);
          const Outcome o = grab(description, output);
          ++tally.grabs;
          ASSERT_TRUE(o.exitCode == EXIT_OK || o.exitCode == EXIT_SECTORS_DOUBTFUL) << o.err;
          // The pointers of a drive that flags every misread are never found to miss.
          EXPECT_TRUE(kind.missesFlags || !o.stats.c2Misses) << o.err;
          if (o.exitCode == EXIT_OK) {
            (o.exact ? tally.exactWith0 : tally.wrongWith0) += 1;
            EXPECT_TRUE(o.exact || (kind.missesFlags && !o.stats.c2Misses)) << "exit 0, not the disc's audio\n"
                                                                             << o.err;
            EXPECT_EQ(o.stats.suspiciousSectors + o.stats.unprovenSectors, 0u);
          } else {
            ++tally.with247;
            tally.exactWith247 += o.exact;
            EXPECT_GT(o.stats.suspiciousSectors + o.stats.unprovenSectors, 0u);
            if (o.stats.suspiciousSectors > 0) {
              EXPECT_NE(o.err.find(sectorsLine("their reads never agreed", o.stats.suspiciousSectors,
                                               o.stats.suspicious)),
                        std::string::npos)
                  << o.err;
            }
            if (o.stats.unprovenSectors > 0) {
              EXPECT_NE(o.err.find(sectorsLine("each was read once, before the drive's C2 pointers were seen to "
                                               "miss errors",
                                               o.stats.unprovenSectors, o.stats.unproven)),
                        std::string::npos)
                  << o.err;
            }
          }
          EXPECT_TRUE(o.exact || kind.missesFlags || !damage.recoverable) << o.err;
        }
      }
    }
    // Pointers that miss where no read shows it are rare: a grab that looks
    // for less evidence than it could ends wrong with 0 more often.
    EXPECT_LE(tally.wrongWith0, 1) << c2;
    std::printf("c2 = %s: %d grabs, %d exact with 0, %d wrong with 0, %d with 247 (%d of them exact)\n", c2,
                tally.grabs, tally.exactWith0, tally.wrongWith0, tally.with247, tally.exactWith247);
  }
}

// An earlier copy of the disc: its bytes shifted by `shiftBytes`.
struct Copy {
  const VirtualDriveConfig* disc;
  int64_t shiftBytes;
};

bool isCopysSector(void* state, uint32_t sector, const uint8_t* bytes) {
  const Copy& copy = *static_cast<Copy*>(state);
  uint8_t want[RAW_SECTOR_SIZE];
  readDiscBytes(*copy.disc, int64_t{sector} * RAW_SECTOR_SIZE + copy.shiftBytes, want, sizeof want);
  return std::memcmp(want, bytes, sizeof want) == 0;
}

// A drive that jitters so often that its spin-up reads never agree: beside
// an earlier copy, the one spin-up read that is the copy's places the first
// chunk, and the grab starts where it was asked to; a copy that no read
// gives leaves the start unplaced, counted as before.
TEST(FirstChunk, SpinUpReadsThatNeverAgreeArePlacedOnAnEarlierCopy) {
  const TempFolder folder;
  const std::string output = folder.at("grab.raw");
  const std::string description = "tracks = 600\njitter = 400\njitter_rate = 0.67\nmodel_seed = SEED\n";
  const struct {
    const char* name;
    bool haveCopy;
    int64_t shiftBytes;
    bool placed;
  } cases[] = {
      {"no copy", false, 0, false},
      {"the disc's own bytes", true, 0, true},
      {"a copy a sample off", true, 4, false},
  };
  int unagreed = 0;
  for (int seed = 1; seed <= 12; ++seed) {
    std::string keys = description;
    keys.replace(keys.find("SEED"), 4, std::to_string(seed));
    VirtualDriveConfig disc;
    std::string error;
    ASSERT_TRUE(parseVirtualDrive(keys, "memory.vdrive", &disc, &error)) << error;
    if (!grab(keys, output).stats.startUnplaced) continue;
    ++unagreed;
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", model seed " + std::to_string(seed));
      Copy copy{&disc, c.shiftBytes};
      const SectorReference reference{&copy, isCopysSector};
      const Outcome o = grab(keys, output, c.haveCopy ? &reference : nullptr);
      EXPECT_EQ(o.stats.startUnplaced, !c.placed) << o.err;
      EXPECT_TRUE(o.exact || !c.placed) << o.err;
    }
  }
  // The drive's reads must fail to agree for the table to say anything.
  EXPECT_GT(unagreed, 0);
}

// A drive without C2 beside an earlier copy of the disc: every sector that
// is not the copy's is read again until its reads agree, byte by byte where
// the misreads fall at random places, in music and in a steady tone (whose
// rereads no window places), and in music between two stretches of one
// tone (whose rereads match a period away), and in silence (whose
// rereads give silence only where they hold silence as far as the drive
// may have strayed). A grab that ends with 0 and no synchronization
// error is the disc's audio but where the drive misreads a place alike on every read or most of them
// (fixed values): nothing it delivers shows which value is right. One that
// ends with 247 (or 246, sectors unread too) gives the line of the sectors
// whose reads never agreed.
TEST(DamageTable, WithoutC2BesideAnEarlierCopyAGrabEndingWith0IsTheDiscs) {
  const TempFolder folder;
  const std::string output = folder.at("grab.raw");
  const struct {
    const char* name;
    const char* keys;
  } contents[] = {{"music", "tracks = 600\n"},
                  {"a steady tone", "tracks = 600\ncontent = loop\ntones = 100-499:441\n"},
                  {"music between two stretches of one tone", "tracks = 600\ncontent = loop\ntones = 100-199:441 210-499:441\n"},
                  {"music around a silence", "tracks = 600\ncontent = loop\nsilence = 150-205 215-399\n"}};
  int exactWith0 = 0;
  int with247 = 0;
  for (const auto& content : contents) {
    for (const Damage& damage : DAMAGES) {
      const bool fixedValues = std::string(damage.keys).find("fresh") == std::string::npos &&
                               std::string(damage.keys).find("scratch") != std::string::npos;
      for (const char* jitter : JITTERS) {
        for (int seed = 1; seed <= 3; ++seed) {
          const std::string description =
              std::string(content.keys) + damage.keys + jitter + "model_seed = " + std::to_string(seed) + "\n";
          SCOPED_TRACE(std::string(content.name) + ", " + damage.name + "\n" + description);
          VirtualDriveConfig disc;
          std::string error;
          ASSERT_TRUE(parseVirtualDrive(description, "memory.vdrive", &disc, &error)) << error;
          Copy copy{&disc, 0};
          const SectorReference reference{&copy, isCopysSector};
          const Outcome o = grab(description, output, &reference);
          ASSERT_TRUE(o.exitCode == EXIT_OK || o.exitCode == EXIT_SECTORS_DOUBTFUL ||
                      o.exitCode == EXIT_SECTORS_UNREAD)
              << o.err;
          if (o.exitCode == EXIT_OK) {
            // A stretch no read could place (a long silence from a drive
            // that jitters on half its reads) counts a synchronization error.
            EXPECT_TRUE(o.exact || fixedValues || o.stats.syncErrors > 0) << "exit 0, not the disc's audio\n" << o.err;
            exactWith0 += o.exact;
            continue;
          }
          // Sectors written as silence are counted on their own line.
          if (o.exitCode == EXIT_SECTORS_UNREAD) {
            EXPECT_NE(o.err.find(" sectors could not be read and are written as silence"), std::string::npos) << o.err;
            if (o.stats.suspiciousSectors == 0) continue;
          }
          ++with247;
          ASSERT_GT(o.stats.suspiciousSectors, 0u) << o.err;
          EXPECT_NE(o.err.find(sectorsLine("their reads never agreed", o.stats.suspiciousSectors, o.stats.suspicious)),
                    std::string::npos)
              << o.err;
        }
      }
    }
  }
  // Misreads at random places are outvoted: most grabs end exact.
  EXPECT_GT(exactWith0, with247);
  std::printf("without C2, beside a copy: %d exact with 0, %d with 247\n", exactWith0, with247);
}

}  // namespace
