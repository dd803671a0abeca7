// Thirty grabs in a row of 2000 sectors each from a bad drive, with and
// without -exit: every run ends, in time, with one of the program's exit
// codes, and every run leaves exactly the bytes its header announces: the
// whole range, its unreadable sectors as silence, or what was written before
// -exit gave up.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/little_endian.h"
#include "e2e_support.h"

namespace {

constexpr uint32_t SECTORS = 2000;
constexpr uint64_t HEADER_BYTES = 44;

// A 32-bit field of a WAV header.
uint32_t le32(const std::string& bytes, size_t at) {
  return readLe32(reinterpret_cast<const uint8_t*>(bytes.data()) + at);
}

// Jitter far past the default preread's reach, misread bytes, failing reads
// and a few sectors no read gets past.
std::string badDrive(int run) {
  return "tracks = 2500 500\njitter = 2000\nbyte_errors = 10\nread_errors = 0.05\n"
         "bad_sectors = 700 1300-1302 1800\nseed = " + std::to_string(run + 1) +
         "\nmodel_seed = " + std::to_string(1000 + run) + "\n";
}

void soak(bool exitOnSyncError) {
  int finished = 0;
  for (int run = 0; run < 30; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    TempFolder folder;
    const std::string drive = writeFile(folder.path, "d.vdrive", badDrive(run));
    std::vector<std::string> args = {"d", "-start", "0", "-len", std::to_string(SECTORS), "-noprogress", "-file", "g.wav"};
    if (exitOnSyncError) args.push_back("-exit");
    RunLimits limits;
    limits.seconds = 60;  // a run takes well under a second
    const ProgramRun r = runProgram(folder.path, args, {{"VOSTREL2_DRIVE_D", drive}}, limits);
    ASSERT_EQ(r.signal, 0) << r.err.substr(r.err.size() > 400 ? r.err.size() - 400 : 0);
    EXPECT_EQ(r.err.rfind(BANNER, 0), 0u);
    EXPECT_EQ(r.out, "");
    const std::string file = readFile(folder.path + "/g.wav");
    ASSERT_GE(file.size(), HEADER_BYTES);
    EXPECT_EQ(file.size(), HEADER_BYTES + le32(file, 40));
    EXPECT_EQ(le32(file, 4), le32(file, 40) + 36);
    if (exitOnSyncError && r.exitCode == 245) {
      EXPECT_EQ(r.err.substr(r.err.size() - 37), "Cannot synchronize data, aborting...\n");
      EXPECT_LT(le32(file, 40), SECTORS * 2352u);
      continue;
    }
    // The bad sectors are silence, and the grab says so: reads that stray
    // this far may place a silent sector across two of the file's, and in
    // two writes. A read that fails is made again in pieces, and pieces of
    // a drive that strays on every read seldom continue each other: those
    // that never do are unread too, so more than the bad sectors may count,
    // from a failed read before the first of them on.
    EXPECT_EQ(r.exitCode, 246) << r.err.substr(r.err.size() > 400 ? r.err.size() - 400 : 0);
    EXPECT_NE(r.err.find("File 'g.wav' saved. Speed "), std::string::npos);
    // Beside it may stand the line of sectors whose reads never agreed.
    const size_t line = r.err.rfind("\nErr: ", r.err.find(" sectors could not be read and are written as silence"));
    ASSERT_NE(line, std::string::npos);
    unsigned count = 0;
    unsigned first = 0;
    EXPECT_EQ(std::sscanf(r.err.c_str() + line + 1,
                          "Err: %u sectors could not be read and are written as silence; the first is sector %u.\n",
                          &count, &first),
              2)
        << r.err.substr(line);
    EXPECT_GE(count, 4u);
    EXPECT_LE(count, SECTORS / 4);
    // Sector 700 is said: among the unread sectors, or, where shifted reads
    // delivered its audio after all, among those whose reads never agreed.
    unsigned doubtful = 0;
    unsigned firstDoubtful = UINT32_MAX;
    const size_t doubt = r.err.find("\nErr: ", line + 1);
    if (doubt != std::string::npos)
      (void)std::sscanf(r.err.c_str() + doubt + 1,
                        "Err: %u sectors may be wrong: their reads never agreed; the first is sector %u.\n", &doubtful,
                        &firstDoubtful);
    EXPECT_TRUE(first <= 703u || firstDoubtful <= 703u) << r.err.substr(line);
    EXPECT_EQ(le32(file, 40), SECTORS * 2352u);
    ++finished;
  }
  if (!exitOnSyncError) {
    EXPECT_EQ(finished, 30);
  }
}

TEST(Soak, ThirtyGrabsFromABadDriveWriteWhatTheirHeadersAnnounce) { soak(false); }

TEST(Soak, ThirtyGrabsFromABadDriveUnderExitFinishOrStopWith245) { soak(true); }

}  // namespace
