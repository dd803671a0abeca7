// Grabs that never call a failure a success and never destroy what they
// read, through the built program and virtual drives: the drive's own files
// refused as output, a close that fails, headers that give the bytes a file
// holds, interrupts, and the small clarity items of the messages.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "check/grab_check.h"
#include "e2e_support.h"
#include "parsed_drive.h"
#include "output/output_stream.h"
#include "platform/virtual/disc_content.h"

namespace {

// Bytes of one audio sector: 588 stereo samples of 4 bytes.
constexpr size_t SECTOR = 2352;
const std::string OPEN_OUTPUT_ERROR = "Err: cannot open output file\n";
const std::string OPEN_DRIVE_ERROR = "Err: couldn't open a handle for your Drive!\n";

// The second number is the sector after the last one: first 0 and 100 sectors print "from 0 to
// 100", although sector 99 is the last read. The name goes in as given, so a caller expecting
// escaped bytes passes them already escaped.
std::string announcement(const std::string& name, uint32_t first, uint32_t sectors) {
  return "Write to file '" + name + "'.\nProcess " + std::to_string(sectors) + " sectors (from " +
         std::to_string(first) + " to " + std::to_string(first + sectors) + ").\n";
}

// A folder holding a drive description, an image made from it in both
// forms, and links to them.
struct SourceFolder {
  // The checks are EXPECT_ because ASSERT_ returns from the function, which a constructor does not
  // allow. A failed step is thus recorded and the setup goes on.
  SourceFolder() {
    vdrive = writeFile(folder.path, "d.vdrive", "tracks = 100 100\nseed = 4\n");
    const ProgramRun bin = runTool(folder.path, VOSTREL2_MAKE_DISC, {"d.vdrive", "image.cue", "bin"});
    const ProgramRun wav = runTool(folder.path, VOSTREL2_MAKE_DISC, {"d.vdrive", "w.cue", "wav"});
    EXPECT_EQ(bin.exitCode + wav.exitCode, 0) << bin.err << wav.err;
    // Makes a chain of three files: the description names the sheet, and the sheet names the BIN.
    // A grab through image.vdrive reads all of them, so each must be protected.
    writeFile(folder.path, "image.vdrive", "disc = image.cue\njitter = 40\n");
    EXPECT_EQ(mkdir((folder.path + "/sub").c_str(), 0755), 0);
    // A hard link is the same file under a second name with no trace of the first, so comparing
    // paths, even resolved ones, would not find it.
    EXPECT_EQ(link(vdrive.c_str(), (folder.path + "/hard.wav").c_str()), 0);
    // The targets of both symbolic links are relative and resolve against the folder that holds
    // the link.
    EXPECT_EQ(symlink("d.vdrive", (folder.path + "/soft.wav").c_str()), 0);
    EXPECT_EQ(symlink("image.bin", (folder.path + "/bin-link.wav").c_str()), 0);
  }
  TempFolder folder;
  std::string vdrive;
};

// Each case points -file at something the drive is read from, by one more roundabout name than a
// plain comparison of strings would catch. The run must end with 241 and leave the source byte for
// byte as it was.
TEST(HonestEndToEnd, TheDrivesOwnFilesAreNeverAnOutput) {
  SourceFolder s;
  const std::string dir = s.folder.path;
  struct Case {
    const char* name;
    std::string drive;   // the device behind letter d
    std::string output;  // the -file value
    std::string what;    // how the refusal names the file read
    std::string source;  // the file that must stay as it was
  };
  // The refusal quotes the output as typed but names the source as the drive knows it: output
  // hard.wav is reported as the virtual drive d.vdrive. A drive given by a relative path keeps
  // that spelling.
  const std::vector<Case> cases = {
      {"the same path", dir + "/d.vdrive", "d.vdrive", "the virtual drive '" + dir + "/d.vdrive'", "d.vdrive"},
      {"another path to it", dir + "/d.vdrive", "sub/../d.vdrive", "the virtual drive '" + dir + "/d.vdrive'",
       "d.vdrive"},
      {"an absolute path from a relative drive", "d.vdrive", dir + "/d.vdrive", "the virtual drive 'd.vdrive'",
       "d.vdrive"},
      {"a hard link", dir + "/d.vdrive", "hard.wav", "the virtual drive '" + dir + "/d.vdrive'", "d.vdrive"},
      {"a symbolic link", dir + "/d.vdrive", "soft.wav", "the virtual drive '" + dir + "/d.vdrive'", "d.vdrive"},
      {"the sheet read as a drive", dir + "/image.cue", "image.cue", "the CUE sheet '" + dir + "/image.cue'",
       "image.cue"},
      {"the BIN of a sheet", dir + "/image.cue", "image.bin",
       "the data file '" + dir + "/image.bin' of the CUE sheet '" + dir + "/image.cue'", "image.bin"},
      {"a link to the BIN", dir + "/image.cue", "bin-link.wav",
       "the data file '" + dir + "/image.bin' of the CUE sheet '" + dir + "/image.cue'", "image.bin"},
      {"a WAV of a sheet", dir + "/w.cue", "w-02.wav",
       "the data file '" + dir + "/w-02.wav' of the CUE sheet '" + dir + "/w.cue'", "w-02.wav"},
      {"the sheet a description names", dir + "/image.vdrive", "image.cue",
       "the CUE sheet '" + dir + "/image.cue'", "image.cue"},
      {"the BIN a description's sheet names", dir + "/image.vdrive", "image.bin",
       "the data file '" + dir + "/image.bin' of the CUE sheet '" + dir + "/image.cue'", "image.bin"},
  };
  // Taken once before the loop, as no refused run may add or remove a file.
  const std::vector<std::string> files = listFolder(dir);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = readFile(dir + "/" + c.source);
    // An empty source would still compare equal after being truncated, so the case insists on
    // content first.
    ASSERT_FALSE(before.empty());
    const ProgramRun run =
        runProgram(dir, {"d", "-start", "0", "-len", "100", "-file", c.output}, {{"VOSTREL2_DRIVE_D", c.drive}});
    EXPECT_EQ(run.exitCode, 241);
    // The announcement comes before the refusal, so the check falls between naming the output and
    // touching it.
    EXPECT_EQ(run.err, BANNER + announcement(c.output, 0, 100) + "Err: output file '" + c.output + "' is " + c.what +
                           ": the grab reads the disc from it and would destroy it\n" + OPEN_OUTPUT_ERROR);
    EXPECT_EQ(readFile(dir + "/" + c.source), before);
    EXPECT_EQ(listFolder(dir), files);
  }
  // A file beside them is no source: the grab writes it.
  const ProgramRun beside =
      runProgram(dir, {"d", "-start", "0", "-len", "30", "-noprogress", "-file", "sub/g.wav"},
                 {{"VOSTREL2_DRIVE_D", dir + "/image.cue"}});
  EXPECT_EQ(beside.exitCode, 0) << beside.err;
  // Thirty sectors are 70560 bytes after the header: a whole grab, from the same sheet whose files
  // were refused above.
  EXPECT_EQ(readFile(dir + "/sub/g.wav").size(), WAV_HEADER_SIZE + 30 * SECTOR);
}

TEST(HonestEndToEnd, AFinalWriteThatFailsAtTheCloseEndsWith244) {
  // ulimit -f 65: the first chunk fits, the last two sectors stay in the
  // stream's buffer and meet the limit when the output is closed.
  TempFolder folder;
  const std::string drive = writeFile(folder.path, "d.vdrive", "tracks = 1000\n");
  // The limit is 66560 bytes. 27 sectors take 63504 and all 29 take 68208, header not counted, so
  // it falls inside the last two sectors.
  const ProgramRun run = runProgram(folder.path, {"d", "-start", "0", "-len", "29", "-noprogress", "-file", "g.wav"},
                                    {{"VOSTREL2_DRIVE_D", drive}}, 65 * 1024);
  EXPECT_EQ(run.exitCode, 244);
  EXPECT_EQ(run.err, BANNER + announcement("g.wav", 0, 29) + "Auto preread mode. Accepted jitter 76 (of 512).\n" +
                         "Err: cannot write data on disk (out of free space?)\n");
  const std::string file = readFile(folder.path + "/g.wav");
  // The file is filled up to the limit and no further, which leaves a cut sector at its end.
  EXPECT_EQ(file.size(), 65u * 1024);
  // The header must give the bytes that arrived and not the 29 sectors that were planned.
  EXPECT_TRUE(headerGivesItsData(file));
}

// One run and its expected message. An empty device leaves letter d unassigned, and the sign of
// exitCode chooses how the output is checked.
struct MessageCase {
  const char* name;
  std::vector<std::string> args;
  std::string device;       // behind letter d; a file of the folder when it has no '/'
  // Left empty, no file is written, and the device path then names a file that does not exist.
  std::string deviceText;   // that file's text, when one is written
  std::string err;          // what follows the banner ({dir} is the folder)
  // A negative value marks a successful listing: -2 expects exit code 2, no "Err:" line, and err
  // found somewhere in the output. Otherwise the whole of stderr must match.
  int exitCode;
};

// The search goes on behind the inserted path, so the loop ends even if that path itself contained
// {dir}.
std::string expand(std::string text, const std::string& dir) {
  for (size_t at = text.find("{dir}"); at != std::string::npos; at = text.find("{dir}", at + dir.size()))
    text.replace(at, 5, dir);
  return text;
}

TEST(HonestEndToEnd, MessagesSayWhatHappened) {
  const std::string track = "tracks = 100\n";
  // Control bytes from names and files are shown as \x and two hex digits: a tab prints as \x09,
  // so no escape sequence reaches the terminal. The text with a NUL byte is built with an explicit
  // length, because a string made from the bare literal would stop after "seed = 1". In the
  // listings, "tracks = 100 50 25" puts track 3 at sector 150, the sum of the two before it.
  const std::vector<MessageCase> cases = {
      {"an empty drive letter", {"", "-toc"}, "", "",
       "Err: drive letter '' (the first argument is empty) names no drive: drive letters are A to Z (D: is "
       "/dev/sr0)\n" + OPEN_DRIVE_ERROR,
       241},
      {"an unknown parameter with an escape byte", {"d", "-x\x1b[31m"}, "d.vdrive", track,
       USAGE + "Err: unknown parameter: -x\\x1b[31m\n", 242},
      {"an output name with control bytes that cannot be opened", {"d", "-start", "0", "-len", "1", "-file", "no/a\tb\x7f"},
       "d.vdrive", track,
       announcement("no/a\\x09b\\x7f", 0, 1) + "Err: output file 'no/a\\x09b\\x7f': No such file or directory\n" +
           OPEN_OUTPUT_ERROR,
       241},
      {"a drive path with a control byte", {"d", "-toc"}, "d\x01.vdrive", "",
       "Err: cannot read virtual drive '{dir}/d\\x01.vdrive': No such file or directory\n" + OPEN_DRIVE_ERROR, 241},
      {"a NUL byte in a description", {"d", "-toc"}, "d.vdrive", std::string("tracks = 100\nseed = 1\0\n", 24),
       "Err: {dir}/d.vdrive:2: a NUL byte: a drive description is text\n" + OPEN_DRIVE_ERROR, 241},
      {"a description line with an escape byte", {"d", "-toc"}, "d.vdrive", "tracks = 100\n\x1b[2J\n",
       "Err: {dir}/d.vdrive:2: expected 'key = value', got '\\x1b[2J'\n" + OPEN_DRIVE_ERROR, 241},
      {"a byte-order mark before the first key", {"d", "-toc"}, "d.vdrive", "\xEF\xBB\xBFtracks = 100 50\n",
       "02  CDDA        100       50  00:00\n", -2},
      {"a description named in upper case", {"d", "-toc"}, "D.VDRIVE", "tracks = 100 50 25\n",
       "03  CDDA        150       25  00:00\n", -3},
  };
  for (const MessageCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    std::vector<std::pair<std::string, std::string>> env;
    if (!c.device.empty()) {
      const std::string path = folder.path + "/" + c.device;
      if (!c.deviceText.empty()) writeFile(folder.path, c.device, c.deviceText);
      env.push_back({"VOSTREL2_DRIVE_D", path});
    }
    const ProgramRun run = runProgram(folder.path, c.args, env);
    // Listings are matched in part, because only the line of the last track is given in the table.
    if (c.exitCode < 0) {
      // A listing: the number of tracks is the exit code; the text is the -toc report's.
      EXPECT_EQ(run.exitCode, -c.exitCode) << run.err;
      EXPECT_EQ(run.err.find("Err:"), std::string::npos) << run.err;
      EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    } else {
      EXPECT_EQ(run.exitCode, c.exitCode);
      EXPECT_EQ(run.err, BANNER + expand(c.err, folder.path));
    }
  }
}

// Only the sheet is renamed. The BIN keeps the name written inside the sheet, so the image can
// still be read.
TEST(HonestEndToEnd, ASheetNamedInUpperCaseIsAnImage) {
  TempFolder folder;
  writeFile(folder.path, "d.vdrive", "tracks = 100 100\n");
  const ProgramRun made = runTool(folder.path, VOSTREL2_MAKE_DISC, {"d.vdrive", "image.cue", "bin"});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  ASSERT_EQ(rename((folder.path + "/image.cue").c_str(), (folder.path + "/IMAGE.CUE").c_str()), 0);
  const ProgramRun run = runProgram(folder.path, {"d", "-toc"}, {{"VOSTREL2_DRIVE_D", folder.path + "/IMAGE.CUE"}});
  // Two tracks listed give exit code 2; here it is no error.
  EXPECT_EQ(run.exitCode, 2) << run.err;
  // The checker must know the upper-case name too. It compares the image's own BIN with the disc
  // from sector 0, and 0 means they agree.
  const ProgramRun checked = runTool(folder.path, VOSTREL2_CHECKER, {"IMAGE.CUE", "image.bin", "0"});
  EXPECT_EQ(checked.exitCode, 0) << checked.err;
}

// The checker's exit codes are told apart here: 2 for an argument it refuses, 1 for a grab that
// differs from the disc.
TEST(HonestEndToEnd, TheCheckerRefusesAFirstSectorItCannotUse) {
  TempFolder folder;
  const std::string drive = writeFile(folder.path, "d.vdrive", "tracks = 100\n");
  // One whole sector, so that the file to compare gives no reason for a refusal of its own.
  writeFile(folder.path, "g.raw", std::string(SECTOR, '\0'));
  struct Case {
    const char* name;
    const char* first;
    std::string err;
  };
  // Two kinds of refusal: text that gives no sector number is quoted, while a number that parses
  // is held against the disc. With 100 sectors the valid ones are 0 to 99, so 100 is one too many.
  // 99999999999 does not fit in 32 bits and is reported with the first kind.
  const Case cases[] = {
      {"not a number", "x", "Err: first sector 'x' is not a sector number\n"},
      {"digits and more", "12abc", "Err: first sector '12abc' is not a sector number\n"},
      {"empty", "", "Err: first sector '' is not a sector number\n"},
      {"negative", "-1", "Err: first sector '-1' is not a sector number\n"},
      {"past the disc", "100", "Err: first sector 100 lies outside the disc (sectors 0 to 99)\n"},
      {"far past the disc", "99999999999", "Err: first sector '99999999999' is not a sector number\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramRun run = runTool(folder.path, VOSTREL2_CHECKER, {drive, "g.raw", c.first});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, "");
  }
  // The last sector is inside: a file of silence there is compared, and differs.
  const ProgramRun last = runTool(folder.path, VOSTREL2_CHECKER, {drive, "g.raw", "99"});
  EXPECT_EQ(last.exitCode, 1) << last.err;
}

// Compares a grab with the disc its description stands for, starting at sector first. A comparison
// that cannot be made is recorded as a failure here, and the caller still gets the result as it
// stands.
GrabComparison compare(const std::string& vdrive, const std::string& path, int32_t first) {
  GrabComparison c;
  std::string error;
  EXPECT_TRUE(compareGrabWithDrive(parsedDrive(vdrive), path, first, &c, &error)) << error;
  return c;
}

// One grab of d.vdrive (text vdrive) into g.wav in a fresh folder.
struct Grab {
  // Kept in the struct so that the folder outlives grab() and the caller can still compare the
  // file on disk.
  TempFolder folder;
  ProgramRun run;
  // The whole output as read back, with the header in front unless the grab was raw.
  std::string file;
  std::string path;
};

// Runs the program and reads its output back without judging either, so a caller can expect
// failures as well. args must choose the range or the track, as the fixed options name only the
// output.
void grab(Grab* g, const std::string& vdrive, const std::vector<std::string>& args) {
  const std::string drive = writeFile(g->folder.path, "d.vdrive", vdrive);
  std::vector<std::string> full = {"d", "-noprogress", "-file", "g.wav"};
  full.insert(full.end(), args.begin(), args.end());
  g->run = runProgram(g->folder.path, full, {{"VOSTREL2_DRIVE_D", drive}});
  g->path = g->folder.path + "/g.wav";
  g->file = readFile(g->path);
}

// The audio of sectors [first, first + count) of the described disc, with
// the given sectors as zeros.
std::string discWithSilence(const std::string& vdrive, uint32_t first, uint32_t count,
                            const std::vector<uint32_t>& silent) {
  std::string bytes(size_t{count} * SECTOR, '\0');
  // The offset is widened to 64 bits before the multiplication, so that it cannot wrap.
  readDiscBytes(parsedDrive(vdrive), int64_t{first} * SECTOR, reinterpret_cast<uint8_t*>(&bytes[0]), bytes.size());
  // Each silent sector must lie inside the range, as its place is counted from first. With first
  // 0, sector 60 covers bytes 141120 to 143471.
  for (uint32_t sector : silent) bytes.replace((sector - first) * SECTOR, SECTOR, std::string(SECTOR, '\0'));
  return bytes;
}

// The closing line about unread sectors. It stays in the plural for a count of one: "1 sectors".
std::string unreadLine(uint32_t sectors, uint32_t first) {
  return "Err: " + std::to_string(sectors) + " sectors could not be read and are written as silence; the first is sector " +
         std::to_string(first) + ".\n";
}

// The grab goes on past unreadable sectors and saves a file of full length, yet ends with 246, so
// that a script cannot take it for a perfect copy.
TEST(HonestEndToEnd, UnreadableSectorsAreSilenceAndTheGrabSaysSo) {
  struct Case {
    const char* name;
    std::string bad;               // the bad_sectors value
    std::vector<std::string> args;  // besides the range 0 to 300
    uint32_t first;                // the first unreadable sector in the range
    std::vector<uint32_t> zeros;   // every unreadable sector in the range
  };
  // In bad_sectors, runs include both ends and are separated by spaces: "60-61 200" means 60, 61
  // and 200. The cases put bad sectors at both edges of the range and inside it.
  const std::vector<Case> cases = {
      {"one sector inside a chunk", "60", {}, 60, {60}},
      {"two runs", "60-61 200", {}, 60, {60, 61, 200}},
      {"the first sector of the range", "0", {}, 0, {0}},
      {"the last sector of the range", "299", {}, 299, {299}},
      {"a fixed preread", "100-102", {"-preread", "3"}, 100, {100, 101, 102}},
      {"raw output", "150", {"-raw"}, 150, {150}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string vdrive = "tracks = 1000\nseed = 3\nbad_sectors = " + c.bad + "\n";
    Grab g;
    std::vector<std::string> args = {"-start", "0", "-len", "300"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    grab(&g, vdrive, args);
    EXPECT_EQ(g.run.exitCode, 246);
    const std::string line = unreadLine(static_cast<uint32_t>(c.zeros.size()), c.first);
    // Guards the subtraction below: with a shorter text it would wrap to a huge position and
    // substr would throw.
    ASSERT_GE(g.run.err.size(), line.size());
    EXPECT_EQ(g.run.err.substr(g.run.err.size() - line.size()), line) << g.run.err;
    EXPECT_NE(g.run.err.find("File 'g.wav' saved."), std::string::npos);
    // Works because -raw, where a case uses it, is the first of its extra arguments.
    const bool raw = !c.args.empty() && c.args[0] == "-raw";
    const size_t head = raw ? 0 : WAV_HEADER_SIZE;
    // 300 sectors are 705600 bytes; unreadable ones take their full room, so what follows them
    // keeps its place.
    ASSERT_EQ(g.file.size(), head + 300 * SECTOR);
    if (!raw) {
      EXPECT_TRUE(headerGivesItsData(g.file));
    }
    // The disc's bytes, with exactly the unreadable sectors as zeros.
    EXPECT_EQ(g.file.substr(head), discWithSilence(vdrive, 0, 300, c.zeros));
  }
}

// With -debug the same kind of fault stops the grab instead of being filled with silence, so the
// file is shorter than asked for.
TEST(HonestEndToEnd, UnderDebugTheFirstUnreadableSectorEndsTheGrabWith246) {
  const std::string vdrive = "tracks = 1000\nbad_sectors = 60\n";
  Grab g;
  grab(&g, vdrive, {"-start", "0", "-len", "200", "-debug"});
  EXPECT_EQ(g.run.exitCode, 246);
  // The three lines must follow each other directly. The text is cut after "Speed " because the
  // measured value changes from run to run.
  const std::string failed = "Err: DosDevIOCtl 0x80 0x72 failed. RC=23\nReading failed!\nFile 'g.wav' saved. Speed ";
  EXPECT_NE(g.run.err.find(failed), std::string::npos) << g.run.err;
  // What was written before the failed read, behind a header that says so.
  ASSERT_GT(g.file.size(), WAV_HEADER_SIZE);
  EXPECT_TRUE(headerGivesItsData(g.file));
  // The division drops any part of a sector; the size check after it then proves that there was
  // none.
  const uint32_t written = static_cast<uint32_t>((g.file.size() - WAV_HEADER_SIZE) / SECTOR);
  EXPECT_EQ(g.file.size(), WAV_HEADER_SIZE + written * SECTOR);
  // Sector 60 is the first bad one, so at most the 60 sectors 0 to 59 can have been written.
  EXPECT_LT(written, 61u);
  // Everything not written counts as unread, not only the bad sector: with 54 written the line
  // would give 146 sectors, the first being 54.
  const std::string line = unreadLine(200 - written, written);
  EXPECT_EQ(g.run.err.substr(g.run.err.size() - line.size()), line) << g.run.err;
  EXPECT_EQ(g.file.substr(WAV_HEADER_SIZE), discWithSilence(vdrive, 0, written, {}));
}

// Reads that stray up to 400 samples, three in ten of them: the spin-up
// reads agree, so the grab has no constant shift and ends at the disc's end.
const std::string JITTER_400 = "tracks = 600 700\njitter = 400\njitter_rate = 0.3\n";

// The disc has 1300 sectors, so 1299 is the last. Reads that stray near the end have nothing
// behind it to overlap with, and still no sector may be lost or filled up.
TEST(HonestEndToEnd, TheLastTrackIsGrabbedToTheLastSector) {
  struct Case {
    const char* name;
    std::string vdrive;
    std::vector<std::string> args;
    uint32_t first;
    uint32_t sectors;
  };
  // Track 2 starts at 600, after the 600 sectors of track 1, and is 700 long. The last case asks
  // for 500 sectors from 1200 and gets the 100 that exist, with exit code 0.
  const std::vector<Case> cases = {
      {"jitter 400, the last track", JITTER_400 + "model_seed = 2\n", {"-track", "2"}, 600, 700},
      {"jitter 400, another seed", JITTER_400 + "model_seed = 5\n", {"-track", "2"}, 600, 700},
      {"jitter 400, a fixed preread", JITTER_400 + "model_seed = 7\n", {"-track", "2", "-preread", "4"}, 600, 700},
      {"an exact drive", "tracks = 600 700\n", {"-track", "2"}, 600, 700},
      {"a range inside the last chunk", JITTER_400, {"-start", "1290", "-len", "10"}, 1290, 10},
      {"the last sector alone", JITTER_400, {"-start", "1299", "-len", "1"}, 1299, 1},
      {"a range that runs past the end", JITTER_400, {"-start", "1200", "-len", "500"}, 1200, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Grab g;
    grab(&g, c.vdrive, c.args);
    EXPECT_EQ(g.run.exitCode, 0) << g.run.err;
    EXPECT_EQ(g.run.err.find("cannot read last"), std::string::npos) << g.run.err;
    EXPECT_NE(g.run.err.find("Process " + std::to_string(c.sectors) + " sectors (from " + std::to_string(c.first) +
                             " to " + std::to_string(c.first + c.sectors) + ").\n"),
              std::string::npos)
        << g.run.err;
    ASSERT_EQ(g.file.size(), WAV_HEADER_SIZE + c.sectors * SECTOR);
    EXPECT_TRUE(headerGivesItsData(g.file));
    // Content and position are checked apart: no byte may differ, and the grab may not be shifted
    // by even one sample.
    const GrabComparison cmp = compare(c.vdrive, g.path, static_cast<int32_t>(c.first));
    EXPECT_EQ(cmp.differingBytes, 0u) << describeComparison(cmp);
    EXPECT_EQ(cmp.shiftSamples, 0);
  }
}

TEST(HonestEndToEnd, AGrabGivenUpLeavesAHeaderThatGivesItsData) {
  // A quarter of every read corrupted: nothing aligns, and -exit gives up.
  Grab g;
  grab(&g, "tracks = 1000\nbyte_errors = 16000\n", {"-start", "0", "-len", "100", "-retry", "3", "-exit"});
  EXPECT_EQ(g.run.exitCode, 245);
  // Of the 100 sectors only the first chunk of 27, 63504 bytes, is kept. The header must give that
  // length and not the one asked for.
  EXPECT_EQ(g.file.size(), WAV_HEADER_SIZE + 27 * SECTOR);
  EXPECT_TRUE(headerGivesItsData(g.file));
}

// A grab started in the background, so that signals can reach it.
struct BackgroundGrab {
  pid_t pid = -1;
  std::string err;
};

// Returns without waiting, so the caller has to collect the process with waitpid. Its stderr goes
// to a file, to be read after the end.
pid_t startGrab(const std::string& folder, const std::string& drive, const std::vector<std::string>& args,
                const std::string& errPath) {
  return startInBackground(VOSTREL2_BINARY, folder, 'D', drive, args, errPath);
}

TEST(HonestEndToEnd, AnInterruptedGrabStopsBetweenChunksAndReleasesTheDrive) {
  struct Case {
    const char* name;
    int signal;
    int exitCode;
  };
  // The codes are 128 plus the signal's number, as shells report it: SIGINT 2 gives 130, SIGTERM
  // 15 gives 143, SIGHUP 1 gives 129. Here the program returns them itself by a normal exit.
  const Case cases[] = {{"SIGINT", SIGINT, 130}, {"SIGTERM", SIGTERM, 143}, {"SIGHUP", SIGHUP, 129}};
  // At 75 sectors a second and speed 4 the whole disc takes about 10 s, so the signal arrives well
  // before the grab is done.
  const std::string vdrive = "tracks = 3000\njitter = 40\nspeed = 4\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    // A second folder keeps the captured stderr out of the folder the grab works in.
    TempFolder capture;
    const std::string drive = writeFile(folder.path, "d.vdrive", vdrive);
    const std::string errPath = capture.path + "/stderr";
    const std::string out = folder.path + "/g.wav";
    const pid_t pid = startGrab(folder.path, drive,
                                {"d", "-start", "0", "-len", "3000", "-noprogress", "-spinup", "2", "-file", "g.wav"},
                                errPath);
    ASSERT_GT(pid, 0);
    // Two chunks written: the grab is in its loop.
    for (int i = 0; i < 400 && readFile(out).size() < WAV_HEADER_SIZE + 40 * SECTOR; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    // The wait above ends after 400 rounds of 25 ms, about 10 s, even if the file never grew; the
    // checks below then show what went wrong.
    ASSERT_EQ(kill(pid, c.signal), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A process killed by the signal would fail here: the program has to catch it, finish its file
    // and exit.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), c.exitCode);
    const std::string err = readFile(errPath);
    // Read only after the process has ended, so that size and header are final.
    const std::string file = readFile(out);
    ASSERT_GT(file.size(), WAV_HEADER_SIZE);
    const uint32_t written = static_cast<uint32_t>((file.size() - WAV_HEADER_SIZE) / SECTOR);
    EXPECT_EQ(file.size(), WAV_HEADER_SIZE + written * SECTOR);  // nothing partial
    EXPECT_LT(written, 3000u);
    // The count in the message has to agree with the sectors found in the file.
    const std::string line = "Interrupted: " + std::to_string(written) + " sectors written to 'g.wav'.\n";
    ASSERT_GE(err.size(), line.size());
    EXPECT_EQ(err.substr(err.size() - line.size()), line) << err;
    // An interrupted grab must not also claim the "saved" of a finished one.
    EXPECT_EQ(err.find("saved"), std::string::npos) << err;
    EXPECT_TRUE(headerGivesItsData(file));
    // What was written is right from sector 0 on, despite the jitter: the interrupt cuts the grab
    // short but spoils nothing.
    EXPECT_EQ(compare(vdrive, out, 0).differingBytes, 0u);
    // The drive is free again.
    const ProgramRun next = runProgram(folder.path, {"d", "-toc"}, {{"VOSTREL2_DRIVE_D", drive}});
    // Exit code 1 is the one track listed; a drive still held would end with 241.
    EXPECT_EQ(next.exitCode, 1) << next.err;
  }
}

// The first signal asks for an orderly stop at the next chunk; the second must end the program
// without waiting for it.
TEST(HonestEndToEnd, ASecondSignalEndsTheGrabAtOnce) {
  TempFolder folder;
  TempFolder capture;
  // Reads so slow that the first signal waits long for its chunk boundary.
  const std::string drive = writeFile(folder.path, "d.vdrive", "tracks = 3000\nspeed = 0.2\n");
  const pid_t pid = startGrab(folder.path, drive, {"d", "-start", "0", "-len", "3000", "-noprogress", "-spinup", "0",
                                                   "-wait", "0", "-file", "g.wav"},
                              capture.path + "/stderr");
  ASSERT_GT(pid, 0);
  // Gives the program time to start and get into a slow read before the first signal.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // The clock starts before the first signal, so the 100 ms pause between the two is part of the
  // measured time.
  const auto sent = std::chrono::steady_clock::now();
  ASSERT_EQ(kill(pid, SIGINT), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // A different signal from the first, so that the exit code shows which one ended the run: 143
  // for SIGTERM, where SIGINT would give 130.
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 143);
  // A chunk takes 1.8 s at this pace: the second signal did not wait for one.
  EXPECT_LT(seconds, 1.0);
  // The count of sectors belongs to the orderly stop, which this run never reached.
  EXPECT_EQ(readFile(capture.path + "/stderr").find("Interrupted:"), std::string::npos);
}

}  // namespace
