// Runs under a falling limit of address space (ulimit -v): wherever memory
// runs out, in the drive's open, its reads, the chunk buffer or the output,
// the run ends with an exit code and a message of the program, never with
// an abort.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool UNDER_SANITIZER = true;  // the sanitizer's own shadow memory needs terabytes of address space
#else
constexpr bool UNDER_SANITIZER = false;
#endif

constexpr uint64_t KIB = 1024;

// A description whose parse, reads and content all take memory: many
// silence ranges, byte errors on every read and the looped music.
std::string hungryDrive() {
  std::string text = "tracks = 3000 3000\ncontent = loop\nbyte_errors = 200\njitter = 40\nsilence =";
  for (int i = 0; i < 20000; ++i) text += " " + std::to_string(100000 + 2 * i);
  return text + "\n";
}

ProgramRun runLimited(const TempFolder& folder, const std::string& drive, const std::vector<std::string>& args,
                      uint64_t addressSpace) {
  RunLimits limits;
  limits.addressSpace = addressSpace;
  limits.seconds = 30;
  return runProgram(folder.path, args, {{"VOSTREL2_DRIVE_D", drive}}, limits);
}

// The lowest limit, to KIB, at which the program starts and prints its banner.
uint64_t lowestStartingLimit(const TempFolder& folder, const std::string& drive) {
  uint64_t low = 256 * KIB;        // too little to load the program
  uint64_t high = 1024 * 1024 * KIB;  // plenty
  while (high - low > KIB) {
    const uint64_t mid = (low + high) / 2 / KIB * KIB;
    const ProgramRun run = runLimited(folder, drive, {"d", "-toc"}, mid);
    (run.err.rfind(BANNER, 0) == 0 ? high : low) = mid;
  }
  return high;
}

struct Scan {
  std::map<std::string, int> endings;  // the last line of each kind of ending, and how often
  bool finished = false;               // the last runs of the scan succeeded
};

// Runs args under limits rising from start by step until three runs in a
// row end with one of successCodes; every other run must end with 241 and
// one of the lines in failures.
Scan scanLimits(const TempFolder& folder, const std::string& drive, const std::vector<std::string>& args,
                uint64_t start, uint64_t step, const std::set<int>& successCodes,
                const std::set<std::string>& failures) {
  Scan scan;
  int inARow = 0;
  for (uint64_t limit = start; limit < start + 64 * 1024 * KIB && inARow < 3; limit += step) {
    const ProgramRun run = runLimited(folder, drive, args, limit);
    SCOPED_TRACE("limit " + std::to_string(limit / KIB) + " KiB: " + run.err.substr(run.err.size() > 300 ? run.err.size() - 300 : 0));
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.err.rfind(BANNER, 0), 0u);
    if (successCodes.count(run.exitCode) == 1) {
      ++inARow;
      scan.endings["success"] += 1;
      continue;
    }
    inARow = 0;
    EXPECT_EQ(run.exitCode, 241);
    const std::string tail = run.err.substr(run.err.rfind('\n', run.err.size() - 2) + 1);
    EXPECT_EQ(failures.count(tail), 1u) << tail;
    scan.endings[tail] += 1;
    if (testing::Test::HasFailure()) break;
  }
  scan.finished = inARow == 3;
  return scan;
}

std::string describe(const Scan& scan) {
  std::string text;
  for (const auto& [ending, times] : scan.endings) text += std::to_string(times) + " x " + ending + "|";
  return text;
}

TEST(LowMemory, ATrackListingEndsWithTheOpenErrorNeverAnAbort) {
  if (UNDER_SANITIZER) GTEST_SKIP() << "address space cannot be limited under the sanitizer";
  TempFolder folder;
  const std::string drive = writeFile(folder.path, "d.vdrive", hungryDrive());
  const uint64_t start = lowestStartingLimit(folder, drive);
  Scan scan = scanLimits(folder, drive, {"d", "-toc"}, start, 16 * KIB, {2},
                               {"Err: couldn't open a handle for your Drive!\n"});
  EXPECT_TRUE(scan.finished) << describe(scan);
  EXPECT_GE(scan.endings["Err: couldn't open a handle for your Drive!\n"], 1) << describe(scan);
}

TEST(LowMemory, AGrabEndsWithAMessageOfTheProgramNeverAnAbort) {
  if (UNDER_SANITIZER) GTEST_SKIP() << "address space cannot be limited under the sanitizer";
  TempFolder folder;
  const std::string drive = writeFile(folder.path, "d.vdrive", hungryDrive());
  const uint64_t start = lowestStartingLimit(folder, drive);
  // A read that runs out of memory fails like any other read and the grab
  // goes on; the memory the grab itself takes is the chunk buffer, its
  // sector check and the output's stream. With 200 misread bytes in every
  // read, every sector read twice differs and is read again: a grab that
  // finishes ends with 0 where every byte of them found reads that agree,
  // else with 247.
  Scan scan = scanLimits(folder, drive, {"d", "-start", "0", "-len", "300", "-noprogress", "-file", "g.wav"},
                               start, 32 * KIB, {0, 247},
                               {"Err: couldn't open a handle for your Drive!\n", "Err: cannot open output file\n",
                                "Err: buffer memory could not be alloced!"});
  EXPECT_TRUE(scan.finished) << describe(scan);
  EXPECT_GE(scan.endings["Err: couldn't open a handle for your Drive!\n"], 1) << describe(scan);
}

}  // namespace

namespace {

TEST(LowMemory, NoRoomForTheChunkBufferEndsTheGrabWithItsMessage) {
  if (UNDER_SANITIZER) GTEST_SKIP() << "address space cannot be limited under the sanitizer";
  TempFolder folder;
  // A drive that takes almost nothing to open, so that limits rising in
  // small steps pass from no room for the drive through no room for the
  // chunk buffer to a whole grab.
  const std::string drive = writeFile(folder.path, "d.vdrive", "tracks = 600\n");
  const uint64_t start = lowestStartingLimit(folder, drive);
  Scan scan = scanLimits(folder, drive, {"d", "-start", "0", "-len", "10", "-noprogress", "-file", "g.wav"}, start,
                         4 * KIB, {0},
                         {"Err: couldn't open a handle for your Drive!\n", "Err: cannot open output file\n",
                          "Err: buffer memory could not be alloced!"});
  EXPECT_TRUE(scan.finished) << describe(scan);
  EXPECT_GE(scan.endings["Err: buffer memory could not be alloced!"], 1) << describe(scan);
}

}  // namespace
