// Rips of a small disc from scratched and misreading drives: scratches of
// fixed and of fresh values on a share of the reads, bytes misread at
// random, drives without C2, with exact C2, with C2 that misses flags or
// flags bytes read right, with and without jitter, model seeds 1 to 3, each
// track held to the disc's own bytes. No track is secure unless it is the
// disc's audio and no rip ends with 0 unless every track is, but for the one
// case no reading can tell: a scratch misread alike on every read by a drive
// without C2. Fresh values read right more often than wrong are recovered
// exactly.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "platform/virtual/disc_content.h"
#include "parsed_drive.h"
#include "rip_e2e_support.h"
#include "test_files.h"

namespace {

const char* const DISC = "tracks = 300 250\nseed = 5\n";
const uint32_t STARTS[] = {0, 300};
const uint32_t ENDS[] = {300, 550};

struct Damage {
  const char* name;
  const char* keys;
  bool fixedValues;   // the same wrong value on every read
  bool recoverable;   // every misread byte is right on most reads
};

const Damage DAMAGES[] = {
    {"fixed scratch", "scratch = 100-105:6 400:40\n", true, false},
    {"fixed scratch on half the reads", "scratch = 100-105:6 400:40\nscratch_misread = 0.5\n", true, false},
    {"fresh scratch", "scratch = 100-105:6 400:40\nscratch_values = fresh\n", false, false},
    {"fresh scratch on 30% of the reads", "scratch = 100-105:3 400:4\nscratch_values = fresh\nscratch_misread = 0.3\n",
     false, true},
    {"a misread byte in every read", "byte_errors = 1\n", false, true},
    {"three misread bytes in every read", "byte_errors = 3\n", false, true},
};

const char* const JITTERS[] = {"", "jitter = 300\njitter_rate = 0.5\n"};

struct Tally {
  int rips = 0;
  int exit0 = 0;
  int exit253 = 0;
  int other = 0;
  int secureTracks = 0;
  int exactTracks = 0;
  int secureButWrong = 0;  // only where no reading can tell
};

struct Row {
  const char* verify;
  bool trustC2;
};

void runTable(const Row& row, const char* c2) {
  {
    Tally tally;
    for (const Damage& damage : DAMAGES) {
      const bool noC2 = std::string(c2) == "none";
      const bool missesFlags = std::string(c2).rfind("miss:", 0) == 0;
      for (const char* jitter : JITTERS) {
        for (int seed = 1; seed <= 3; ++seed) {
          const std::string vdrive = std::string(DISC) + damage.keys + "c2 = " + c2 + "\n" + jitter +
                                     "model_seed = " + std::to_string(seed) + "\n";
          SCOPED_TRACE(std::string(damage.name) + "\n" + vdrive);
          TempFolder folder;
          std::vector<std::string> args = {"--format", "wav", "--verify", row.verify};
          if (row.trustC2) args.push_back("--trust-c2");
          const Rip rip = ripFrom(folder, vdrive, args);
          const ProgramRun& run = rip.run;
          const std::string& log = rip.log;
          const std::map<uint32_t, LoggedTrack> tracks = loggedTracks(log);
          ASSERT_EQ(tracks.size(), 2u) << run.err;
          // What no reading can tell: a scratch misread alike on every read
          // by a drive without C2; or, where the user trusts the drive's C2,
          // misreads it left unflagged while no read showed it missing any.
          const bool undetectable = (damage.fixedValues && noC2) ||
                                    (row.trustC2 && missesFlags &&
                                     log.find("C2 pointers reported, seen to miss errors") == std::string::npos);
          const VirtualDriveConfig disc = parsedDrive(std::string(DISC));
          bool allExact = true;
          for (uint32_t t = 0; t < 2; ++t) {
            std::vector<uint8_t> want(size_t{ENDS[t] - STARTS[t]} * SECTOR);
            readDiscBytes(disc, int64_t{STARTS[t]} * SECTOR, want.data(), want.size());
            const bool exact = rippedTrack(rip.out, STARTS[t], ENDS[t]) == want;
            allExact = allExact && exact;
            const bool secure = tracks.at(t + 1).copy == "secure";
            tally.secureTracks += secure;
            tally.exactTracks += exact;
            if (secure && !exact) {
              ++tally.secureButWrong;
              EXPECT_TRUE(undetectable) << "track " << t + 1 << " secure, not the disc's audio\n" << log;
            }
            // Reads right more often than wrong give the disc's audio, with C2 or a test pass.
            const bool recovers = damage.recoverable && std::string(c2) != "miss:0.3";
            EXPECT_TRUE(exact || !recovers) << "track " << t + 1 << "\n" << log;
          }
          ++tally.rips;
          if (run.exitCode == 0) {
            ++tally.exit0;
            EXPECT_TRUE(allExact || undetectable) << "exit 0, not the disc's audio\n" << log;
          } else if (run.exitCode == 253) {
            ++tally.exit253;
          } else {
            ++tally.other;
          }
          EXPECT_TRUE(run.exitCode == 0 || run.exitCode == 253 || run.exitCode == 250) << run.err;
        }
      }
    }
    std::printf("--verify %s%s, c2 = %s: %d rips, %d exit 0, %d exit 253, %d other; %d tracks secure, %d exact, "
                "%d secure but wrong\n",
                row.verify, row.trustC2 ? " --trust-c2" : "", c2, tally.rips, tally.exit0, tally.exit253, tally.other,
                tally.secureTracks, tally.exactTracks, tally.secureButWrong);
  }
}

// One rip policy on one kind of C2, a test of its own so that the table's
// rows run side by side.
struct TableCase {
  const char* name;
  Row row;
  const char* c2;
};

class RipDamageTable : public testing::TestWithParam<TableCase> {};

TEST_P(RipDamageTable, NoTrackSecureAndNoExit0UnlessTheDiscsAudio) { runTable(GetParam().row, GetParam().c2); }

INSTANTIATE_TEST_SUITE_P(
    Rips, RipDamageTable,
    testing::Values(TableCase{"NoC2", {"auto", false}, "none"}, TableCase{"ExactC2", {"auto", false}, "exact"},
                    TableCase{"C2MissingFlags", {"auto", false}, "miss:0.3"},
                    TableCase{"C2WithFalseFlags", {"auto", false}, "false:0.1"},
                    TableCase{"TrustedExactC2", {"auto", true}, "exact"},
                    TableCase{"TrustedC2WithFalseFlags", {"auto", true}, "false:0.1"},
                    TableCase{"TrustedC2MissingFlags", {"auto", true}, "miss:0.3"}),
    [](const testing::TestParamInfo<TableCase>& info) { return std::string(info.param.name); });


// The demo disc in a drive that jitters often, with a scratch in track 2:
// the test pass, one stream over all three tracks, may find no agreement on
// its first chunk and carry that chunk's shift to its end. Every track it
// reaches must then be unproven by it, not only the first: no track secure
// unless it is the disc's audio.
TEST(RipDamage, AShiftCarriedFromTheFirstChunkLeavesNoLaterTrackSecure) {
  const std::string keys = "tracks = 2250 1800 3000 1500:data\nseed = 2026\njitter = 400\njitter_rate = 0.67\n"
                           "model_seed = 1\nscratch = 3000-3004:50\nc2 = exact\n";
  const uint32_t starts[] = {0, 2250, 4050};
  const uint32_t ends[] = {2250, 4050, 7050};
  TempFolder folder;
  const Rip rip = ripFrom(folder, keys, {"--format", "wav"});
  const std::string& log = rip.log;
  const std::map<uint32_t, LoggedTrack> tracks = loggedTracks(log);
  ASSERT_EQ(tracks.size(), 3u) << rip.run.err;
  const VirtualDriveConfig disc = parsedDrive(keys);
  bool allExact = true;
  for (uint32_t t = 0; t < 3; ++t) {
    SCOPED_TRACE("track " + std::to_string(t + 1));
    std::vector<uint8_t> want(size_t{ends[t] - starts[t]} * SECTOR);
    readDiscBytes(disc, int64_t{starts[t]} * SECTOR, want.data(), want.size());
    const bool exact = rippedTrack(rip.out, starts[t], ends[t]) == want;
    allExact = allExact && exact;
    EXPECT_TRUE(exact || tracks.at(t + 1).copy != "secure") << log;
  }
  EXPECT_TRUE(allExact || rip.run.exitCode != 0) << log;
}

}  // namespace

// A disc scratched over most of its sectors, each misread in two places on
// 30% of the reads with a new value each time, in a drive without C2 and
// not in AccurateRip: a sector then reads whole and right on about half
// the reads, and now and then 16 reads of it hold fewer than three that
// agree. The test pass must still prove every sector by reads that agree:
// the tracks are the disc's audio, both secure, exit 0.
TEST(RipDamage, FreshScratchesReadRightOnMostReadsAreProvenSecure) {
  for (int seed = 1; seed <= 5; ++seed) {
    const std::string keys = std::string(DISC) + "scratch = 20-529:2\nscratch_values = fresh\nscratch_misread = 0.3\n" +
                             "model_seed = " + std::to_string(seed) + "\n";
    SCOPED_TRACE(keys);
    TempFolder folder;
    const Rip rip = ripFrom(folder, keys, {"--format", "wav"});
    const std::string& log = rip.log;
    const std::map<uint32_t, LoggedTrack> tracks = loggedTracks(log);
    ASSERT_EQ(tracks.size(), 2u) << rip.run.err;
    const VirtualDriveConfig disc = parsedDrive(std::string(DISC));
    for (uint32_t t = 0; t < 2; ++t) {
      std::vector<uint8_t> want(size_t{ENDS[t] - STARTS[t]} * SECTOR);
      readDiscBytes(disc, int64_t{STARTS[t]} * SECTOR, want.data(), want.size());
      EXPECT_TRUE(rippedTrack(rip.out, STARTS[t], ENDS[t]) == want) << "track " << t + 1 << "\n" << log;
      EXPECT_EQ(tracks.at(t + 1).copy, "secure") << "track " << t + 1 << "\n" << log;
    }
    EXPECT_EQ(rip.run.exitCode, 0) << log;
  }
}
