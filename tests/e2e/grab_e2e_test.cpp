// Grabs through the built program from virtual drives that jitter, corrupt
// bytes, fail reads and fill up the disk; the written audio is compared
// with the disc model byte for byte.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "check/grab_check.h"
#include "e2e_support.h"
#include "parsed_drive.h"
#include "output/output_stream.h"

namespace {

// The bytes of one audio sector: 588 stereo samples of 4 bytes each.
constexpr size_t SECTOR = 2352;

// The accepted jitter follows from the default of 15% in the usage text: 15% of 512 is 76.8, cut
// to 76.
const std::string SETTINGS_LINE = "Auto preread mode. Accepted jitter 76 (of 512).\n";

// One grab in a fresh folder: the run and the bytes of the file it made.
struct GrabRun {
  ProgramRun run;
  std::string file;  // the output file's bytes
  std::string path;  // its path
};

// The file names are fixed, so a second grab in the same folder replaces both the description and
// g.wav. The bytes in file are a copy and outlast that; path then leads to the newer grab, so
// compare has to run before the next one.
GrabRun grabFrom(TempFolder& folder, const std::string& vdrive, std::vector<std::string> args,
                 uint64_t fileSizeLimit = 0) {
  const std::string drive = writeFile(folder.path, "d.vdrive", vdrive);
  std::vector<std::string> full = {"d", "-noprogress", "-file", "g.wav"};
  full.insert(full.end(), args.begin(), args.end());
  GrabRun g;
  g.run = runProgram(folder.path, full, {{"VOSTREL2_DRIVE_D", drive}}, fileSizeLimit);
  g.path = folder.path + "/g.wav";
  g.file = readFile(g.path);
  return g;
}

// The disc model is built again from the same description text, so the expected bytes come from
// the model and not from a second run. first is the disc sector where the file's audio begins.
GrabComparison compare(const std::string& vdrive, const std::string& path, int32_t first) {
  const VirtualDriveConfig config = parsedDrive(vdrive);
  GrabComparison c;
  std::string error;
  EXPECT_TRUE(compareGrabWithDrive(config, path, first, &c, &error)) << error;
  return c;
}

// Made with the program's own makeWavHeader, so a test that compares with it checks the sector
// count in the header; headerGivesItsData checks the sizes independently.
std::string header(uint32_t sectors) {
  uint8_t bytes[WAV_HEADER_SIZE];
  makeWavHeader(sectors, bytes);
  return std::string(reinterpret_cast<const char*>(bytes), WAV_HEADER_SIZE);
}

// The search moves on by one character, so overlapping matches would count too.
size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A disc of 4000 sectors, with track 2 starting at sector 2000. Both seeds come from modelSeed, so
// one number changes the disc and the drive's behaviour together: 3 gives seed 21 and model_seed
// 3. A null silence leaves that line out.
std::string drive(uint32_t jitter, uint32_t modelSeed, uint32_t byteErrors, const char* silence) {
  return "tracks = 2000 2000\nseed = " + std::to_string(modelSeed * 7) + "\njitter = " + std::to_string(jitter) +
         "\nbyte_errors = " + std::to_string(byteErrors) + "\nmodel_seed = " + std::to_string(modelSeed) + "\n" +
         (silence ? std::string("silence = ") + silence + "\n" : "");
}

TEST(GrabEndToEnd, JitteryDrivesGiveTheDiscsBytesUpToOneConstantShift) {
  for (uint32_t jitter : {0u, 40u, 400u, 2000u}) {
    for (uint32_t seed : {1u, 2u, 3u}) {
      // Both silent stretches lie inside the grabbed range, sectors 500 to 3499, so that the grab
      // has to get across them.
      const char* silence = seed == 2 ? "1210-1212 3100-3101" : nullptr;
      const std::string vdrive = drive(jitter, seed, 0, silence);
      SCOPED_TRACE(vdrive);
      TempFolder folder;
      const GrabRun g = grabFrom(folder, vdrive, {"-start", "500", "-len", "3000"});
      EXPECT_EQ(g.run.exitCode, 0) << g.run.err;
      EXPECT_EQ(g.file.substr(0, WAV_HEADER_SIZE), header(3000));
      const GrabComparison c = compare(vdrive, g.path, 500);
      EXPECT_EQ(c.audioBytes, 3000 * SECTOR);
      EXPECT_EQ(c.differingBytes, 0u) << describeComparison(c);
      // The first chunk stays where its read put it and later chunks are aligned to what is
      // already written, so the whole file is off by no more than one read can stray.
      EXPECT_LE(std::abs(c.shiftSamples), int64_t{jitter});
      // Every read shifted: the spin-up reads find no agreement, and the
      // first chunk, written as one read put it, counts.
      const std::string syncErrors = jitter == 0 ? "0/" : "1/";
      EXPECT_NE(g.run.err.find("Synchronization errors/rereadings: " + syncErrors), std::string::npos) << g.run.err;
    }
  }
}

TEST(GrabEndToEnd, ByteErrorsDifferOnlyWhereTheDriveCorruptedWrittenChunks) {
  for (uint32_t jitter : {0u, 400u, 2000u}) {
    for (uint32_t seed : {4u, 5u}) {
      const std::string vdrive = drive(jitter, seed, 3, nullptr);
      SCOPED_TRACE(vdrive);
      TempFolder folder;
      const GrabRun g = grabFrom(folder, vdrive, {"-start", "0", "-len", "3000", "-debug"});
      // 247 when a sector's reads never agreed (seed 5 at jitter 2000): said so.
      EXPECT_TRUE(g.run.exitCode == 0 || (g.run.exitCode == 247 && count(g.run.err, "reads never agreed") == 1))
          << g.run.err;
      // A chunk written without alignment could differ in any number of bytes, so the bound below
      // holds only if there was none.
      EXPECT_EQ(count(g.run.err, "Cannot synchronize"), 0u);
      // The first chunk, every aligned chunk that wrote, and each written with three corrupted bytes at most.
      const size_t written = 1 + count(g.run.err, "matched offset") - count(g.run.err, "true blocks 0 ");
      const GrabComparison c = compare(vdrive, g.path, 0);
      EXPECT_EQ(c.audioBytes, 3000 * SECTOR);
      // With 120 matched lines, 5 of them with no true blocks, 116 chunks were written and at most
      // 348 bytes may differ.
      EXPECT_LE(c.differingBytes, 3 * written) << describeComparison(c);
    }
  }
}

TEST(GrabEndToEnd, PrereadsLengthsAndOutputsWriteExactlyTheRange) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    uint32_t first;
    uint32_t sectors;
    bool raw;
  };
  // The first chunk is 27 sectors, so the lengths 10, 27 and 28 end inside it, exactly with it and
  // one sector after it. On this disc of 4000 sectors, 3973 is the first of the last 27, where a
  // full chunk still just fits.
  const Case cases[] = {
      {"preread 1", {"-start", "100", "-len", "600", "-preread", "1"}, 100, 600, false},
      {"preread 5", {"-start", "100", "-len", "600", "-preread", "5"}, 100, 600, false},
      {"preread 26", {"-start", "100", "-len", "300", "-preread", "26"}, 100, 300, false},
      {"len 10", {"-start", "7", "-len", "10"}, 7, 10, false},
      {"len 27", {"-start", "7", "-len", "27"}, 7, 27, false},
      {"len 28", {"-start", "7", "-len", "28"}, 7, 28, false},
      {"into the last 27 sectors", {"-start", "3900", "-len", "100"}, 3900, 100, false},
      {"to the disc's last sector", {"-start", "3000", "-len", "1000"}, 3000, 1000, false},
      {"raw", {"-start", "100", "-len", "500", "-raw"}, 100, 500, true},
      {"a start inside the last chunk", {"-start", "3973", "-len", "1"}, 3973, 1, false},
      {"the last sector", {"-start", "3999", "-len", "1"}, 3999, 1, false},
  };
  const std::string vdrive = drive(40, 9, 0, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const GrabRun g = grabFrom(folder, vdrive, c.args);
    EXPECT_EQ(g.run.exitCode, 0) << g.run.err;
    const size_t head = c.raw ? 0 : WAV_HEADER_SIZE;
    // A wrong size ends the whole test here, before the header and the audio are looked at. For
    // 600 sectors the audio is 1411200 bytes.
    ASSERT_EQ(g.file.size(), head + c.sectors * SECTOR);
    if (!c.raw) {
      EXPECT_EQ(g.file.substr(0, head), header(c.sectors));
    }
    EXPECT_EQ(compare(vdrive, g.path, static_cast<int32_t>(c.first)).differingBytes, 0u);
  }
}

TEST(GrabEndToEnd, ADiscTooSmallForAFarReadIsGrabbedWithoutOne) {
  // The spin-up agreement has no room for a read far from the chunk.
  TempFolder folder;
  const GrabRun g = grabFrom(folder, "tracks = 60\n", {"-start", "0", "-len", "30"});
  EXPECT_EQ(g.run.exitCode, 0);
  // The exit code alone would not show a failed read that the grab got over, so the log must hold
  // no error line either.
  EXPECT_EQ(g.run.err.find("Err:"), std::string::npos) << g.run.err;
  EXPECT_EQ(compare("tracks = 60\n", g.path, 0).differingBytes, 0u);
}

TEST(GrabEndToEnd, StandardOutputCarriesTheWholeGrab) {
  TempFolder folder;
  const std::string vdrive = drive(400, 3, 0, nullptr);
  const std::string path = writeFile(folder.path, "d.vdrive", vdrive);
  // The progress report is left on here on purpose: it has to go to standard error, or it would
  // end up inside the audio.
  const ProgramRun run =
      runProgram(folder.path, {"d", "-start", "50", "-len", "400", "-file", "-"}, {{"VOSTREL2_DRIVE_D", path}});
  EXPECT_EQ(run.exitCode, 0);
  ASSERT_EQ(run.out.size(), WAV_HEADER_SIZE + 400 * SECTOR);
  EXPECT_EQ(run.out.substr(0, WAV_HEADER_SIZE), header(400));
  EXPECT_NE(run.err.find("Reading:  0.0% (0 of 400)\r"), std::string::npos);
  EXPECT_NE(run.err.find("\rFile '-' saved. Speed "), std::string::npos) << run.err;
  // The comparison works on a file, so the captured bytes are saved first. The listing below then
  // has just the two files the test wrote, which shows that the program made none named '-'.
  const std::string grabbed = writeFile(folder.path, "out.wav", run.out);
  EXPECT_EQ(compare(vdrive, grabbed, 50).differingBytes, 0u);
  EXPECT_EQ(listFolder(folder.path), (std::vector<std::string>{"d.vdrive", "out.wav"}));
}

TEST(GrabEndToEnd, OutputFailures) {
  const std::string vdrive = drive(40, 1, 0, nullptr);
  TempFolder folder;
  const std::string path = writeFile(folder.path, "d.vdrive", vdrive);
  const std::vector<std::pair<std::string, std::string>> env = {{"VOSTREL2_DRIVE_D", path}};

  // The settings line is not in the expected text: the run ends when the output cannot be opened,
  // before the settings are reported.
  const ProgramRun missing = runProgram(folder.path, {"d", "-track", "1", "-file", "nowhere/x.wav"}, env);
  EXPECT_EQ(missing.exitCode, 241);
  EXPECT_EQ(missing.err, BANNER + "Write to file 'nowhere/x.wav'.\nProcess 2000 sectors (from 0 to 2000).\n" +
                             "Err: output file 'nowhere/x.wav': No such file or directory\n" +
                             "Err: cannot open output file\n");

  // /dev/full can be opened but refuses each write for lack of space, so this run gets past the
  // settings line and ends with 244 where a failed open gives 241.
  const ProgramRun full = runProgram(folder.path, {"d", "-track", "1", "-noprogress", "-file", "/dev/full"}, env);
  EXPECT_EQ(full.exitCode, 244);
  EXPECT_EQ(full.err, BANNER + "Write to file '/dev/full'.\nProcess 2000 sectors (from 0 to 2000).\n" + SETTINGS_LINE +
                          "Err: cannot write data on disk (out of free space?)\n");

  // The same failure through standard output, which the messages call 'stdout' although the
  // argument was '-'.
  RunLimits toFull;
  toFull.standardOutput = "/dev/full";
  const ProgramRun fullStdout =
      runProgram(folder.path, {"d", "-track", "1", "-noprogress", "-file", "-"}, env, toFull);
  EXPECT_EQ(fullStdout.exitCode, 244);
  EXPECT_EQ(fullStdout.err, BANNER + "Write to file 'stdout'.\nProcess 2000 sectors (from 0 to 2000).\n" +
                                SETTINGS_LINE + "Err: cannot write data on disk (out of free space?)\n");

  // A disk that fills after a megabyte keeps every byte written before,
  // behind a header that gives what the file holds.
  const uint64_t limit = 1 << 20;
  // The limit falls inside a sector: behind the 44 header bytes there is room for 445 whole
  // sectors and 1892 bytes of the next. The header lies at the start of the file, below the limit,
  // so it can still be rewritten once no more data fits.
  const GrabRun cut = grabFrom(folder, vdrive, {"-track", "1"}, limit);
  EXPECT_EQ(cut.run.exitCode, 244);
  // The message is 52 characters long with its newline, so this checks that nothing is said after
  // it.
  EXPECT_EQ(cut.run.err.substr(cut.run.err.size() - 52), "Err: cannot write data on disk (out of free space?)\n");
  EXPECT_EQ(cut.file.size(), limit);
  EXPECT_TRUE(headerGivesItsData(cut.file)) << cut.file.size();
  const GrabComparison c = compare(vdrive, cut.path, 0);
  EXPECT_EQ(c.audioBytes, limit - WAV_HEADER_SIZE);
  EXPECT_EQ(c.differingBytes, 0u);
}

TEST(GrabEndToEnd, ADriveThatNeverAlignsIsWrittenAsIsOrGivenUp) {
  // A quarter of every read corrupted: no window comes within 76 bytes.
  const std::string vdrive = "tracks = 1000\nbyte_errors = 16000\n";
  TempFolder folder;
  const GrabRun asIs = grabFrom(folder, vdrive, {"-start", "0", "-len", "100", "-retry", "3"});
  EXPECT_EQ(asIs.run.exitCode, 0);
  // After the first chunk every chunk is written as is.
  EXPECT_GE(count(asIs.run.err, "Cannot synchronize data, writing as is...\n"), 3u);
  EXPECT_EQ(asIs.file.size(), WAV_HEADER_SIZE + 100 * SECTOR);
  // And the first chunk, on which no two spin-up reads agree.
  EXPECT_NE(asIs.run.err.find("Synchronization errors/rereadings: " +
                              std::to_string(count(asIs.run.err, "writing as is") + 1) + "/"),
            std::string::npos)
      << asIs.run.err;

  // The same drive with -exit: the first chunk is still written, since there is nothing before it
  // to align to, and the grab ends at the next one.
  const GrabRun given = grabFrom(folder, vdrive, {"-start", "0", "-len", "100", "-retry", "3", "-exit"});
  EXPECT_EQ(given.run.exitCode, 245);
  EXPECT_EQ(given.run.err, BANNER + "Write to file 'g.wav'.\nProcess 100 sectors (from 0 to 100).\n" + SETTINGS_LINE +
                               "Cannot synchronize data, aborting...\n");
  EXPECT_EQ(given.file.size(), WAV_HEADER_SIZE + 27 * SECTOR);  // the first chunk stays
}

TEST(GrabEndToEnd, DriveFailures) {
  TempFolder folder;
  // The close fails only after all the audio is written, so the exit code reports an error
  // although the file is complete.
  const GrabRun close = grabFrom(folder, "tracks = 1000\nfail_close = 31\n", {"-start", "0", "-len", "100"});
  EXPECT_EQ(close.run.exitCode, 241);
  EXPECT_EQ(close.run.err, BANNER + "Write to file 'g.wav'.\nProcess 100 sectors (from 0 to 100).\n" + SETTINGS_LINE +
                               "Err: DosClose failed! rc=31\n");
  EXPECT_EQ(close.file.size(), WAV_HEADER_SIZE + 100 * SECTOR);  // written, though never closed
  // The description is given without fail_close, which has no part in the disc's contents. This
  // has to come before the next grab, which replaces g.wav.
  EXPECT_EQ(compare("tracks = 1000\n", close.path, 0).differingBytes, 0u);

  // Sector 60 cannot be read: every read that touches it fails.
  const std::string bad = "tracks = 1000\nbad_sectors = 60\n";
  const std::string failedRead = "Err: DosDevIOCtl 0x80 0x72 failed. RC=23\n";
  const std::string unread = "Err: 1 sectors could not be read and are written as silence; the first is sector 60.\n";
  const GrabRun onward = grabFrom(folder, bad, {"-start", "0", "-len", "200", "-retry", "2"});
  EXPECT_EQ(onward.run.exitCode, 246);
  // The number of attempts is left open; what counts is that the failure was reported and the grab
  // went on to its full length.
  EXPECT_GE(count(onward.run.err, failedRead), 1u);
  EXPECT_NE(onward.run.err.find("File 'g.wav' saved."), std::string::npos);
  EXPECT_EQ(onward.run.err.substr(onward.run.err.size() - unread.size()), unread);
  EXPECT_EQ(onward.file.size(), WAV_HEADER_SIZE + 200 * SECTOR);

  // With -debug the failed read ends the grab instead of becoming silence. The exit code is 246
  // both times, so only the messages and the shorter file tell the two apart.
  const GrabRun debug = grabFrom(folder, bad, {"-start", "0", "-len", "200", "-debug"});
  EXPECT_EQ(debug.run.exitCode, 246);
  const std::string stop = failedRead + "Reading failed!\nFile 'g.wav' saved. Speed ";
  EXPECT_NE(debug.run.err.find(stop), std::string::npos) << debug.run.err;
  EXPECT_TRUE(headerGivesItsData(debug.file));  // the header gives what was written
  EXPECT_LT(debug.file.size(), WAV_HEADER_SIZE + 200 * SECTOR);
  // The comparison covers what the file holds, so no difference means that no silence was written
  // in place of sector 60.
  EXPECT_EQ(compare(bad, debug.path, 0).differingBytes, 0u);
}

TEST(GrabEndToEnd, TheDriveIsHeldWhileAGrabRuns) {
  TempFolder folder;
  const std::string path = writeFile(folder.path, "d.vdrive", "tracks = 1000\n");
  const std::vector<std::pair<std::string, std::string>> env = {{"VOSTREL2_DRIVE_D", path}};
  // Written by the thread and read only after the join, so it needs no lock.
  ProgramRun first;
  // Three seconds of spin-up pause hold the drive.
  std::thread grab([&] { first = runProgram(folder.path, {"d", "-start", "0", "-len", "10", "-wait", "30"}, env); });
  // -wait counts tenths of a second, so 30 holds the drive for 3 seconds. The pause of 0.8 seconds
  // gives the first run time to open the drive and leaves over two seconds for the second to find
  // it busy.
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  const ProgramRun second = runProgram(folder.path, {"d", "-toc"}, env);
  grab.join();
  EXPECT_EQ(second.exitCode, 241);
  EXPECT_EQ(second.err, BANNER + "Err: drive d: (" + path + "): busy: another program holds the drive\n" +
                            "Err: couldn't open a handle for your Drive!\n");
  EXPECT_EQ(first.exitCode, 0);
}

TEST(GrabEndToEnd, TheCheckerTellsExactFromDamaged) {
  TempFolder folder;
  const std::string vdrive = drive(400, 2, 0, nullptr);
  const GrabRun g = grabFrom(folder, vdrive, {"-start", "0", "-len", "300"});
  ASSERT_EQ(g.run.exitCode, 0);
  const std::string drivePath = folder.path + "/d.vdrive";
  const ProgramRun good = runTool(folder.path, VOSTREL2_CHECKER, {drivePath, g.path, "0"});
  EXPECT_EQ(good.exitCode, 0);
  // rfind with position 0 tests for a beginning. The shift itself is left open, as it depends on
  // where the jittering drive put the first chunk; 300 sectors are 705600 bytes.
  EXPECT_EQ(good.out.rfind("bit-exact with the disc: 705600 bytes, shift ", 0), 0u) << good.out;

  std::string damaged = g.file;
  // Flipping one bit is certain to change the byte. The checker counts from the start of the
  // audio, so the first difference is reported at 1000, without the header's length.
  damaged[WAV_HEADER_SIZE + 1000] ^= 1;
  damaged[WAV_HEADER_SIZE + 5000] ^= 1;
  const std::string damagedPath = writeFile(folder.path, "damaged.wav", damaged);
  const ProgramRun bad = runTool(folder.path, VOSTREL2_CHECKER, {drivePath, damagedPath, "0"});
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_NE(bad.out.find("2 of 705600 bytes differ from the disc"), std::string::npos) << bad.out;
  EXPECT_NE(bad.out.find("the first at byte 1000\n"), std::string::npos) << bad.out;

  // Ten sectors off is out of the drive's reach: not the disc.
  const ProgramRun off = runTool(folder.path, VOSTREL2_CHECKER, {drivePath, g.path, "10"});
  EXPECT_EQ(off.exitCode, 1);
}

TEST(GrabEndToEnd, AnOutputThatCannotBeMadeFailsBeforeAnyRead) {
  TempFolder folder;
  // Readable by the unprivileged run that the read-only folder needs.
  ASSERT_EQ(chmod(folder.path.c_str(), 0755), 0);
  const std::string path = writeFile(folder.path, "d.vdrive", "tracks = 1000\n");
  ASSERT_EQ(mkdir((folder.path + "/dir").c_str(), 0755), 0);
  // Nobody but root can create a file in a folder of mode 0555.
  ASSERT_EQ(mkdir((folder.path + "/ro").c_str(), 0555), 0);
  struct Case {
    const char* name;
    const char* output;
    const char* reason;  // the system's
  };
  const Case cases[] = {
      {"an output that is a folder", "dir", "Is a directory"},
      {"a read-only folder", "ro/g.wav", "Permission denied"},
      {"a folder that does not exist", "none/g.wav", "No such file or directory"},
      {"a path through a file", "d.vdrive/g.wav", "Not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunLimits limits;
    // Root passes permission checks, so without this the read-only case would succeed when the
    // tests run as root.
    limits.unprivileged = true;
    const ProgramRun run =
        runProgram(folder.path, {"d", "-start", "0", "-len", "100", "-file", c.output}, {{"VOSTREL2_DRIVE_D", path}}, limits);
    EXPECT_EQ(run.exitCode, 241);
    // The whole text is compared: it goes from the range straight to the system's reason, with no
    // settings line and no message of a read.
    EXPECT_EQ(run.err, BANNER + "Write to file '" + c.output + "'.\nProcess 100 sectors (from 0 to 100).\n" +
                           "Err: output file '" + c.output + "': " + c.reason + "\n" +
                           "Err: cannot open output file\n");
    // Checked after each case, so that a failed open is seen to leave nothing behind in either
    // folder.
    EXPECT_EQ(listFolder(folder.path + "/ro"), std::vector<std::string>{});
    EXPECT_EQ(listFolder(folder.path + "/dir"), std::vector<std::string>{});
  }
}

TEST(GrabEndToEnd, AnExistingLongerOutputIsTruncatedToTheGrab) {
  TempFolder folder;
  const std::string vdrive = drive(400, 6, 0, nullptr);
  // The old file has 3145728 bytes, while the grab needs 235200 and a header. If it were only
  // overwritten, the size check below would find the old tail.
  writeFile(folder.path, "g.wav", std::string(3 << 20, '\x55'));
  const GrabRun g = grabFrom(folder, vdrive, {"-start", "100", "-len", "100"});
  EXPECT_EQ(g.run.exitCode, 0) << g.run.err;
  ASSERT_EQ(g.file.size(), WAV_HEADER_SIZE + 100 * SECTOR);
  EXPECT_EQ(g.file.substr(0, WAV_HEADER_SIZE), header(100));
  EXPECT_EQ(compare(vdrive, g.path, 100).differingBytes, 0u);
}

TEST(GrabEndToEnd, ChunksAlignedBeforeTheGrabIsGivenUpStayWhole) {
  // Reads that stray up to 1500 samples, more than two sectors of preread
  // reach: the grab aligns a few chunks, then one fails and -exit stops it.
  const std::string vdrive = "tracks = 3000\njitter = 1500\nmodel_seed = 2\n";
  TempFolder folder;
  const GrabRun g = grabFrom(folder, vdrive, {"-start", "0", "-len", "2000", "-preread", "2", "-retry", "1", "-exit"});
  EXPECT_EQ(g.run.exitCode, 245);
  // The closing message is 37 characters long with its newline, so nothing may follow it.
  EXPECT_EQ(g.run.err.substr(g.run.err.size() - 37), "Cannot synchronize data, aborting...\n");
  EXPECT_TRUE(headerGivesItsData(g.file));
  const GrabComparison c = compare(vdrive, g.path, 0);
  EXPECT_GT(c.audioBytes, 27 * SECTOR);  // more than the first chunk
  EXPECT_EQ(c.audioBytes % SECTOR, 0u);  // whole sectors: nothing cut in a write
  EXPECT_EQ(c.differingBytes, 0u) << describeComparison(c);
}

}  // namespace

namespace {

// The README's first command, less the build: the demo drive's track 2,
// proved by the checker.
TEST(GrabEndToEnd, TheDemoGrabIsBitExact) {
  TempFolder folder;
  // A copy: the drive is held while the grab runs, and other tests open the shipped file.
  const std::string demo =
      writeFile(folder.path, "demo.vdrive", readFile(std::string(VOSTREL2_SOURCE_DIR) + "/examples/demo.vdrive"));
  // No -file is given, so this also checks the default name, which is made from the track number.
  const ProgramRun run = runProgram(folder.path, {"d", "-track", "2"}, {{"VOSTREL2_DRIVE_D", demo}});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.err.find("Write to file 'Track02.wav'.\nProcess 1800 sectors (from 2250 to 4050).\n"), std::string::npos);
  // The relative name works because the checker runs in the folder where the grab was made. 2250
  // is the track's first sector, and its 1800 sectors are the 4233600 bytes expected below.
  const ProgramRun check = runTool(folder.path, VOSTREL2_CHECKER, {demo, "Track02.wav", "2250"});
  EXPECT_EQ(check.exitCode, 0);
  EXPECT_EQ(check.out.rfind("bit-exact with the disc: 4233600 bytes, shift ", 0), 0u) << check.out;
}

}  // namespace
