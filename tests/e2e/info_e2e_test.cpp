// The -info drive analysis through the built binary and virtual drives: the
// capability lines, the disc size, the measured jitter and its
// recommendation, byte for byte, and the exit code.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "check/grab_check.h"
#include "e2e_support.h"
#include "platform/virtual/disc_content.h"
#include "platform/virtual/vdrive_config.h"

namespace {

// The capability lines; flags holds one character per item in the order
// they are printed (MSF, raw, play, CD-DA, prefetch, write, interleave),
// 'Y' for an item announced.
std::string capabilities(const char* flags) {
  auto answer = [&](int item) { return std::string(flags[item] == 'Y' ? "Yes" : "No "); };
  return "Drive supports\n"
         "  MSF addressing.. " + answer(0) + "       Read Raw Data... " + answer(1) + "\n" +
         "  Play audio/video " + answer(2) + "       Read CD-DA...... " + answer(3) + "\n" +
         "  Prefetching..... " + answer(4) + "       Write........... " + answer(5) + "\n" +
         "  Interleaving.... " + answer(6) + "\n";
}

// What a virtual drive announces unless told otherwise (status 0x20000294).
const std::string DEFAULT_CAPABILITIES = capabilities("YYYYY--");
// The default disc: three audio tracks of 2250, 1800 and 3000 sectors.
const std::string DEFAULT_SIZE = "Size of CD: 7050 sectors.\n\n";

std::string testLines(long start, long passes) {
  return "Your drive supports reading of digital audio. Now we'll test\n"
         "it for synchronization problems. This might take some time..\n"
         "Reading from sector " + std::to_string(start) + ", " + std::to_string(passes) + " times\n";
}

const std::string EXACT_SUMMARY =
    "\nDeviation min/max/average: 0/0/0\n"
    "Jittering min/max/average: 0/0/0 of 512 (0%/0%/0%)\n";
const std::string ABSENT =
    "\nSynchronisation problem absent. You can use\n"
    "another CD-DA grabber for best performance.\n";
const std::string READ_NOT_READY = "Err: DosDevIOCtl 0x80 0x72 failed. RC=21\n";
// A measured report ends with the note on the read offset, which no
// measurement of jitter shows.
const std::string OFFSET_NOTE =
    "\nRead offset: not measured here. Look up the drive's model in the public\n"
    "list of drive read offsets and give it to vostrel2-rip --offset N.\n";
std::string withOffsetNote(const std::string& report) {
  return report.find("\nDeviation min/max/average: ") == std::string::npos ? report : report + OFFSET_NOTE;
}
// A drive whose every read failed has told nothing about its jitter.
const std::string NOT_MEASURED = "\nThe drive could not be measured: no pass read the disc twice.\n";

// A drive whose second read of a pass never holds the first one's middle:
// a 27-sector audio track of bytes none of which is zero (an image of the
// bytes of a computed data track), and reads that half the time land far
// off the disc, where everything reads as zero. The seed is one at which
// all three passes of the run below pair a disc read with a zero read.
const char* const NEVER_MATCHES = "disc = noise.cue\njitter = 100000\njitter_rate = 0.5\nmodel_seed = 4\n";
const char* const NOISE_SHEET = "FILE noise.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n";

std::string noiseSectors() {
  VirtualDriveConfig data;
  std::string error;
  EXPECT_TRUE(parseVirtualDrive("tracks = 27:data\n", "noise.vdrive", &data, &error)) << error;
  std::string bytes(27 * 2352, '\0');
  readDiscBytes(data, 0, reinterpret_cast<uint8_t*>(&bytes[0]), bytes.size());
  return bytes;
}

const std::string NO_MATCH_PASS_DETAIL = "Warn: i have see some jitter. wait for detail analysis.\n........\n";

struct Case {
  const char* name;
  std::string vdrive;
  std::vector<std::string> args;  // after the drive letter
  std::string err;                // what follows the banner on stderr
  int exitCode;
  bool noiseImage = false;        // the folder holds noise.cue and noise.bin beside d.vdrive
};

void runCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const std::string vdrive = writeFile(folder.path, "d.vdrive", c.vdrive);
    std::vector<std::string> files = {"d.vdrive"};
    if (c.noiseImage) {
      writeFile(folder.path, "noise.cue", NOISE_SHEET);
      writeFile(folder.path, "noise.bin", noiseSectors());
      files = {"d.vdrive", "noise.bin", "noise.cue"};
    }
    std::vector<std::string> args = {"d", "-info"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProgramRun run = runProgram(folder.path, args, {{"VOSTREL2_DRIVE_D", vdrive}});
    EXPECT_EQ(run.err, BANNER + withOffsetNote(c.err));
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(listFolder(folder.path), files);
  }
}

}  // namespace

TEST(InfoEndToEnd, MeasuredDrives) {
  runCases({
      {"an exact drive", "", {}, DEFAULT_CAPABILITIES + DEFAULT_SIZE + testLines(3525, 20) + EXACT_SUMMARY + ABSENT, 0},
      {"byte errors without jitter", "byte_errors = 300\n", {},
       DEFAULT_CAPABILITIES + DEFAULT_SIZE + testLines(3525, 20) +
           "\nDeviation min/max/average: 0/0/0\n"
           "Jittering min/max/average: 2/10/5 of 512 (0%/1%/1%)\n"
           "Recommended parameters are: -preread 1 -accurate 1\n" +
           ABSENT,
       0},
      {"a start and a pass count given", "", {"-start", "100", "-len", "2", "-spinup", "0", "-wait", "0"},
       DEFAULT_CAPABILITIES + DEFAULT_SIZE + testLines(100, 2) + EXACT_SUMMARY + ABSENT, 0},
      {"a drive that never matches, with -debug", NEVER_MATCHES,
       {"-debug", "-start", "0", "-len", "3", "-spinup", "0", "-wait", "0"},
       DEFAULT_CAPABILITIES + "Size of CD: 27 sectors.\n\n" + testLines(0, 3) +
           "Warn: i have see some jitter. wait for detail analysis.\n"
           "      (but do not worry now, maybe drive have not spinned up)........\n"
           "Pass(0) matched in offset 31497 jitter errors 512 (100%)\n" +
           NO_MATCH_PASS_DETAIL + "Pass(1) matched in offset 31497 jitter errors 512 (100%)\n" +
           NO_MATCH_PASS_DETAIL + "Pass(2) matched in offset 31497 jitter errors 512 (100%)\n" +
           "\nDeviation min/max/average: 31497/31497/31497\n"
           "Jittering min/max/average: 512/512/512 of 512 (100%/100%/100%)\n"
           "Recommended parameters are: -preread 14 -accurate 100\n"
           "There is to big jitter, reading of CD can be unsuccessfull\n"
           "Be kind to your drive: this disc will make it sweat.",
       0, true},
      {"-debug on an exact drive", "", {"-debug", "-len", "2"},
       DEFAULT_CAPABILITIES + DEFAULT_SIZE + testLines(3525, 2) +
           "Pass(0) matched in offset 0 jitter errors 0 (0%)\n"
           "Pass(1) matched in offset 0 jitter errors 0 (0%)\n" +
           EXACT_SUMMARY + ABSENT,
       0},
  });
}

TEST(InfoEndToEnd, StatusBits) {
  // One bit at a time; only bit 2 (raw reading) lets the test run.
  const std::string passOnce = testLines(3525, 1) + EXACT_SUMMARY + ABSENT;
  const std::vector<std::string> quick = {"-len", "1", "-spinup", "0", "-wait", "0"};
  runCases({
      {"bit 9, MSF addressing", "status = 0x200\n", quick, capabilities("Y------") + DEFAULT_SIZE, 0},
      {"bit 2, raw reading", "status = 0x4\n", quick, capabilities("-Y-----") + DEFAULT_SIZE + passOnce, 0},
      {"bit 4, play audio", "status = 0x10\n", quick, capabilities("--Y----") + DEFAULT_SIZE, 0},
      {"bit 29, CD-DA", "status = 0x20000000\n", quick, capabilities("---Y---") + DEFAULT_SIZE, 0},
      {"bit 7, prefetching", "status = 0x80\n", quick, capabilities("----Y--") + DEFAULT_SIZE, 0},
      {"bit 3, write", "status = 0x8\n", quick, capabilities("-----Y-") + DEFAULT_SIZE, 0},
      {"bit 5, interleaving", "status = 0x20\n", quick, capabilities("------Y") + DEFAULT_SIZE, 0},
      {"bit 11, no disc: no size asked", "status = 0x800\n", quick, capabilities("-------"), 0},
      {"no bit at all", "status = 0\n", quick, capabilities("-------") + DEFAULT_SIZE, 0},
      // Bit 11 among them: no size, so the reads start at sector 0 and fail.
      {"every bit", "status = 0xFFFFFFFF\n", quick,
       capabilities("YYYYYYY") + testLines(0, 1) + READ_NOT_READY + READ_NOT_READY + READ_NOT_READY + NOT_MEASURED,
       0},
  });
}

TEST(InfoEndToEnd, FailuresAndMissingSizes) {
  const std::vector<std::string> quick = {"-len", "1", "-spinup", "0", "-wait", "0"};
  runCases({
      {"the status request fails", "fail_status = 31\n", {}, "Err: cannot open CD drive.\n", 241},
      // Without a size the test reads from sector 0, which every disc has.
      {"the size request fails", "fail_size = 30\n", quick,
       DEFAULT_CAPABILITIES + "Couldn't determine CD size. RC=30\n\n" + testLines(0, 1) + EXACT_SUMMARY + ABSENT, 0},
      // No disc: every read fails, so no pass measured anything.
      {"no disc", "no_disc = yes\n", quick,
       DEFAULT_CAPABILITIES + testLines(0, 1) + READ_NOT_READY + READ_NOT_READY + READ_NOT_READY + NOT_MEASURED, 0},
      {"no disc, several passes", "no_disc = yes\n", {"-len", "3", "-spinup", "0", "-wait", "0"},
       DEFAULT_CAPABILITIES + testLines(0, 3) + READ_NOT_READY +
           READ_NOT_READY + READ_NOT_READY + READ_NOT_READY + READ_NOT_READY + READ_NOT_READY + READ_NOT_READY +
           NOT_MEASURED,
       0},
      {"the close fails", "fail_close = 5\n", quick,
       DEFAULT_CAPABILITIES + DEFAULT_SIZE + testLines(3525, 1) + "Err: DosClose failed! rc=5\n" + EXACT_SUMMARY +
           ABSENT,
       0},
      {"a negative pass count", "", {"-len", "-1"}, USAGE + "Err: -len must not be negative with -info!\n", 242},
  });
}

TEST(InfoEndToEnd, TheRecommendedSettingsGrabExactly) {
  // Jittering drives without byte errors: the analysis must measure the
  // jitter, and what it recommends must carry a grab of the same drive
  // through bit-exact.
  struct Case {
    const char* name;
    std::string vdrive;
    std::string figures;  // the summary lines of the report
  };
  const Case cases[] = {
      {"jitter 40", "jitter = 40\n",
       "\nDeviation min/max/average: 24/304/118\n"
       "Jittering min/max/average: 0/0/0 of 512 (0%/0%/0%)\n"
       "Recommended parameters are: -preread 1 -accurate 0\n"},
      {"jitter 400", "jitter = 400\n",
       "\nDeviation min/max/average: 236/3044/1173\n"
       "Jittering min/max/average: 0/0/0 of 512 (0%/0%/0%)\n"
       "Recommended parameters are: -preread 1 -accurate 0\n"},
      {"jitter 2000", "jitter = 2000\n",
       "\nDeviation min/max/average: 1184/15200/5864\n"
       "Jittering min/max/average: 0/0/0 of 512 (0%/0%/0%)\n"
       "Recommended parameters are: -preread 5 -accurate 0\n"},
  };
  const uint32_t grabSectors = 3000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const std::string vdrive = writeFile(folder.path, "d.vdrive", c.vdrive);
    const ProgramRun info = runProgram(folder.path, {"d", "-info"}, {{"VOSTREL2_DRIVE_D", vdrive}});
    ASSERT_EQ(info.err, BANNER + DEFAULT_CAPABILITIES + DEFAULT_SIZE + testLines(3525, 20) + c.figures + OFFSET_NOTE);
    ASSERT_EQ(info.exitCode, 0);

    long preread = -1, accurate = -1;
    const size_t advice = info.err.find("Recommended parameters are:");
    ASSERT_NE(advice, std::string::npos);
    ASSERT_EQ(std::sscanf(info.err.c_str() + advice, "Recommended parameters are: -preread %ld -accurate %ld",
                          &preread, &accurate),
              2);
    ASSERT_LE(accurate, 99);  // within what -accurate accepts

    const ProgramRun grab =
        runProgram(folder.path,
                   {"d", "-start", "0", "-len", std::to_string(grabSectors), "-preread", std::to_string(preread),
                    "-accurate", std::to_string(accurate), "-noprogress", "-file", "grab.wav"},
                   {{"VOSTREL2_DRIVE_D", vdrive}});
    ASSERT_EQ(grab.exitCode, 0) << grab.err;
    VirtualDriveConfig disc;
    std::string error;
    ASSERT_TRUE(parseVirtualDrive(c.vdrive, vdrive, &disc, &error)) << error;
    GrabComparison comparison;
    ASSERT_TRUE(compareGrabWithDrive(disc, folder.path + "/grab.wav", 0, &comparison, &error)) << error;
    EXPECT_EQ(comparison.audioBytes, uint64_t{grabSectors} * 2352);
    EXPECT_EQ(comparison.differingBytes, 0u) << describeComparison(comparison);
  }
}

TEST(InfoEndToEnd, TheDocumentedReportOfTheDemoDrive) {
  // The README and docs/info.md show the demo drive's report as a run prints it.
  const std::string command = "$ VOSTREL2_DRIVE_D=examples/demo.vdrive build/vostrel2 d -info\n";
  // A copy of the demo drive, so that this long run does not hold the lock on
  // the shipped file while other tests open it.
  TempFolder folder;
  const std::string demo =
      writeFile(folder.path, "demo.vdrive", readFile(std::string(VOSTREL2_SOURCE_DIR) + "/examples/demo.vdrive"));
  const ProgramRun run = runProgram(folder.path, {"d", "-info"}, {{"VOSTREL2_DRIVE_D", demo}});
  EXPECT_EQ(run.exitCode, 0);
  for (const char* doc : {"README.md", "docs/info.md"}) {
    SCOPED_TRACE(doc);
    const std::string text = readFile(std::string(VOSTREL2_SOURCE_DIR) + "/" + doc);
    const size_t begin = text.find(command);
    ASSERT_NE(begin, std::string::npos);
    const size_t end = text.find("```", begin);
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(text.substr(begin + command.size(), end - begin - command.size()), run.err);
  }
}
