// Grabs that never call a failure a success and never destroy what they
// read, through the built program and virtual drives: the drive's own files
// refused as output, a close that fails, headers that give the bytes a file
// holds, interrupts, and the small clarity items of the messages.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "e2e_support.h"
#include "output/output_stream.h"

namespace {

constexpr size_t SECTOR = 2352;
const std::string OPEN_OUTPUT_ERROR = "Err: cannot open output file\n";
const std::string OPEN_DRIVE_ERROR = "Err: couldn't open a handle for your Drive!\n";

uint32_t le32At(const std::string& bytes, size_t at) {
  return static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8 |
         static_cast<uint8_t>(bytes[at + 2]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3])) << 24;
}

// Whether the file is a WAV file whose RIFF and data sizes give the bytes it holds.
bool headerGivesItsData(const std::string& file) {
  return file.size() >= WAV_HEADER_SIZE && file.compare(0, 4, "RIFF") == 0 &&
         le32At(file, 4) == file.size() - 8 && le32At(file, 40) == file.size() - WAV_HEADER_SIZE;
}

std::string announcement(const std::string& name, uint32_t first, uint32_t sectors) {
  return "Write to file '" + name + "'.\nProcess " + std::to_string(sectors) + " sectors (from " +
         std::to_string(first) + " to " + std::to_string(first + sectors) + ").\n";
}

// A folder holding a drive description, an image made from it in both
// forms, and links to them.
struct SourceFolder {
  SourceFolder() {
    vdrive = writeFile(folder.path, "d.vdrive", "tracks = 100 100\nseed = 4\n");
    const ProgramRun bin = runTool(folder.path, VOSTREL2_MAKE_DISC, {"d.vdrive", "image.cue", "bin"});
    const ProgramRun wav = runTool(folder.path, VOSTREL2_MAKE_DISC, {"d.vdrive", "w.cue", "wav"});
    EXPECT_EQ(bin.exitCode + wav.exitCode, 0) << bin.err << wav.err;
    writeFile(folder.path, "image.vdrive", "disc = image.cue\njitter = 40\n");
    EXPECT_EQ(mkdir((folder.path + "/sub").c_str(), 0755), 0);
    EXPECT_EQ(link(vdrive.c_str(), (folder.path + "/hard.wav").c_str()), 0);
    EXPECT_EQ(symlink("d.vdrive", (folder.path + "/soft.wav").c_str()), 0);
    EXPECT_EQ(symlink("image.bin", (folder.path + "/bin-link.wav").c_str()), 0);
  }
  TempFolder folder;
  std::string vdrive;
};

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
  const std::vector<std::string> files = listFolder(dir);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = readFile(dir + "/" + c.source);
    ASSERT_FALSE(before.empty());
    const ProgramRun run =
        runProgram(dir, {"d", "-start", "0", "-len", "100", "-file", c.output}, {{"VOSTREL2_DRIVE_D", c.drive}});
    EXPECT_EQ(run.exitCode, 241);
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
  EXPECT_EQ(readFile(dir + "/sub/g.wav").size(), WAV_HEADER_SIZE + 30 * SECTOR);
}

TEST(HonestEndToEnd, AFinalWriteThatFailsAtTheCloseEndsWith244) {
  // ulimit -f 65: the first chunk fits, the last two sectors stay in the
  // stream's buffer and meet the limit when the output is closed.
  TempFolder folder;
  const std::string drive = writeFile(folder.path, "d.vdrive", "tracks = 1000\n");
  const ProgramRun run = runProgram(folder.path, {"d", "-start", "0", "-len", "29", "-noprogress", "-file", "g.wav"},
                                    {{"VOSTREL2_DRIVE_D", drive}}, 65 * 1024);
  EXPECT_EQ(run.exitCode, 244);
  EXPECT_EQ(run.err, BANNER + announcement("g.wav", 0, 29) + "Auto preread mode. Accepted jitter 76 (of 512).\n" +
                         "Err: cannot write data on disk (out of free space?)\n");
  const std::string file = readFile(folder.path + "/g.wav");
  EXPECT_EQ(file.size(), 65u * 1024);
  EXPECT_TRUE(headerGivesItsData(file));
}

struct MessageCase {
  const char* name;
  std::vector<std::string> args;
  std::string device;       // behind letter d; a file of the folder when it has no '/'
  std::string deviceText;   // that file's text, when one is written
  std::string err;          // what follows the banner ({dir} is the folder)
  int exitCode;
};

std::string expand(std::string text, const std::string& dir) {
  for (size_t at = text.find("{dir}"); at != std::string::npos; at = text.find("{dir}", at + dir.size()))
    text.replace(at, 5, dir);
  return text;
}

TEST(HonestEndToEnd, MessagesSayWhatHappened) {
  const std::string track = "tracks = 100\n";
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

TEST(HonestEndToEnd, ASheetNamedInUpperCaseIsAnImage) {
  TempFolder folder;
  writeFile(folder.path, "d.vdrive", "tracks = 100 100\n");
  const ProgramRun made = runTool(folder.path, VOSTREL2_MAKE_DISC, {"d.vdrive", "image.cue", "bin"});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  ASSERT_EQ(rename((folder.path + "/image.cue").c_str(), (folder.path + "/IMAGE.CUE").c_str()), 0);
  const ProgramRun run = runProgram(folder.path, {"d", "-toc"}, {{"VOSTREL2_DRIVE_D", folder.path + "/IMAGE.CUE"}});
  EXPECT_EQ(run.exitCode, 2) << run.err;
  const ProgramRun checked = runTool(folder.path, VOSTREL2_CHECKER, {"IMAGE.CUE", "image.bin", "0"});
  EXPECT_EQ(checked.exitCode, 0) << checked.err;
}

TEST(HonestEndToEnd, TheCheckerRefusesAFirstSectorItCannotUse) {
  TempFolder folder;
  const std::string drive = writeFile(folder.path, "d.vdrive", "tracks = 100\n");
  writeFile(folder.path, "g.raw", std::string(SECTOR, '\0'));
  struct Case {
    const char* name;
    const char* first;
    std::string err;
  };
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

}  // namespace
