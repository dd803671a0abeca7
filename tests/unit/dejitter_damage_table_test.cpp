// Grabs from scratched and misreading drives, in this process, each checked
// against the disc's own bytes: scratches of fixed and of fresh values on a
// share of the reads, bytes misread at random, drives that report C2 exactly,
// miss flags or flag bytes read right, with and without jitter, model seeds
// 1 to 3. Where the drive reports every misread byte (exact, or with false
// flags), a grab that ends with 0 is the disc's audio; a grab whose reads
// never agreed ends with 247 and its line. Fresh values that are read right
// more often than wrong are recovered exactly.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/exit_codes.h"
#include "base/sectors.h"
#include "cdrom/cd_drive.h"
#include "check/grab_check.h"
#include "dejitter/grab_run.h"
#include "test_files.h"
#include "virtual_cd_drive.h"

namespace {

struct Damage {
  const char* name;
  const char* keys;
  bool recoverable;  // reads right more often than wrong: a drive with exact C2 gets the disc's audio
};

const Damage DAMAGES[] = {
    {"fixed scratch", "scratch = 200-209:6 400:40\n", false},
    {"fixed scratch on half the reads", "scratch = 200-209:6 400:40\nscratch_misread = 0.5\n", false},
    {"fresh scratch", "scratch = 200-209:6 400:40\nscratch_values = fresh\n", false},
    {"fresh scratch on 30% of the reads", "scratch = 200-209:6 400:40\nscratch_values = fresh\nscratch_misread = 0.3\n",
     true},
    {"fresh scratch on 10% of the reads", "scratch = 200-230:3\nscratch_values = fresh\nscratch_misread = 0.1\n", true},
    {"a misread byte in every read", "byte_errors = 1\n", true},
    {"three misread bytes in every read", "byte_errors = 3\n", true},
};

const char* const C2_KINDS[] = {"none", "exact", "miss:0.3", "false:0.1"};
const char* const JITTERS[] = {"", "jitter = 300\njitter_rate = 0.5\n"};

struct Outcome {
  int exitCode = 0;
  std::string err;
  GrabStatistics stats;
  bool exact = false;
};

Outcome grab(const std::string& description, const std::string& output) {
  Outcome o;
  VirtualDriveConfig config;
  std::string error;
  EXPECT_TRUE(parseVirtualDrive(description, "memory.vdrive", &config, &error)) << error;
  CdDrive drive;
  EXPECT_TRUE(openVirtualCdDrive(config, &drive));
  GrabOptions settings;
  settings.startSector = 0;
  settings.sectorCount = config.discSectors;
  settings.preread = 5;
  settings.prereadPolicy = PrereadPolicy::Fitted;
  settings.waitTenths = 0;
  settings.noProgress = true;
  settings.rawOutput = true;
  settings.outputName = output.c_str();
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
  int wrongWith0 = 0;
  int with247 = 0;
  int exactWith247 = 0;
};

TEST(DamageTable, WhereTheDriveReportsC2AGrabEndingWith0IsTheDiscs) {
  const TempFolder folder;
  const std::string output = folder.at("grab.raw");
  for (const char* c2 : C2_KINDS) {
    const bool reportsEveryMisread = std::string(c2) == "exact" || std::string(c2) == "false:0.1";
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
          if (o.exitCode == EXIT_OK) {
            (o.exact ? tally.exactWith0 : tally.wrongWith0) += 1;
            EXPECT_TRUE(o.exact || !reportsEveryMisread) << "exit 0, not the disc's audio\n" << o.err;
            EXPECT_EQ(o.stats.suspiciousSectors, 0u);
          } else {
            ++tally.with247;
            tally.exactWith247 += o.exact;
            EXPECT_GT(o.stats.suspiciousSectors, 0u);
            char line[160];
            std::snprintf(line, sizeof line,
                          "Err: %u sectors may be wrong: their reads never agreed; the first is sector %u.\n",
                          o.stats.suspiciousSectors, o.stats.suspicious[0].first);
            EXPECT_NE(o.err.find(line), std::string::npos) << o.err;
          }
          EXPECT_TRUE(o.exact || std::string(c2) != "exact" || !damage.recoverable) << o.err;
        }
      }
    }
    std::printf("c2 = %s: %d grabs, %d exact with 0, %d wrong with 0, %d with 247 (%d of them exact)\n", c2,
                tally.grabs, tally.exactWith0, tally.wrongWith0, tally.with247, tally.exactWith247);
  }
}

}  // namespace
