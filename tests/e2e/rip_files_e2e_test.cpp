// vostrel2-rip's files on disk: the folder it makes, the earlier rips it will
// not mix with or replace unasked, and what each way of failing leaves: a
// log that tells the truth so far, and no file that looks whole and is not.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

// Runs the rip program on folders in awkward states and checks its exit code, its error text and
// the files left behind. A table drives most of this: for each row the loop makes a fresh folder
// with an empty out, lets the row's hook change it, rips, and then checks the listing and whatever
// else the row asks. Two more tests fill a small disk and alter a finished log. The disc's middle
// track is by far the longest, so a limit on size lets track 1 through and cuts track 2.
const std::string DISC = "tracks = 300 2000 300\nseed = 5\n";

// A hook given as nullptr leaves its std::function empty, and the loop tests for that because
// calling an empty one throws. With an empty folder, left is not compared.
struct FilesCase {
  const char* name;
  std::string vdrive;                                // the disc
  std::function<void(const std::string&)> before;   // makes the folder's state; given the folder
  std::vector<std::string> args;                     // after "d --no-progress"
  // The object pointed to must outlive the table. A limit also turns off the check that exit code
  // 244 comes with a single line of error.
  const RunLimits* limits;                           // nullptr for none
  int exitCode;
  std::string line;                                  // begins a line of standard error; empty: not checked
  std::string folder;                                // where the files are looked for, in the run's folder
  std::vector<std::string> left;                     // what that folder holds afterwards
  std::function<void(const std::string&)> after;    // further checks; given the run's folder
};

// Asserts nothing, since refused and cut rips come through here as well. Without -o in args the
// program picks the folder itself.
ProgramRun ripIn(const std::string& folder, const std::vector<std::string>& args,
                 const RunLimits& limits = RunLimits()) {
  std::vector<std::string> full = {"d", "--no-progress"};
  full.insert(full.end(), args.begin(), args.end());
  return runRip(folder, full, {{"VOSTREL2_DRIVE_D", folder + "/d.vdrive"}}, limits);
}

// A first rip of every track into out.
void ripIntoOut(const std::string& folder) { ASSERT_EQ(ripIn(folder, {"-o", "out"}).exitCode, 0); }

std::string logOf(const std::string& folder) { return readFile(folder + "/rip.log"); }

TEST(RipFilesEndToEnd, EachCaseGivesItsExitCodeAndLeavesWhatItShould) {
  static RunLimits sizeLimit;
  // Lies between the sizes of the two tracks: 300 sectors are 705600 bytes of raw audio and 2000
  // are 4704000, so 01.flac fits and 02.flac is cut.
  sizeLimit.fileSize = 1500000;
  sizeLimit.fileSizeSignal = true;
  const std::vector<std::string> wholeRip = {"01.flac", "02.flac", "03.flac", "disc.cue", "rip.log"};
  std::string firstRip;  // 01.flac of the first rip, kept by a refused one
  // Exit code 244 covers both a folder refused at the start and a file that could not be written.
  // With --overwrite the earlier rip goes as a whole: ripping track 1 over three tracks leaves no
  // old 02.flac or 03.flac beside the new sheet.
  const FilesCase cases[] = {
      {"a missing folder is made with its parents", DISC, nullptr, {"-o", "new/deep/er"}, nullptr, 0, "", "new/deep/er",
       wholeRip, nullptr},
      {"a folder holding a rip is refused before anything is read", DISC,
       [&firstRip](const std::string& f) {
         ripIntoOut(f);
         firstRip = readFile(f + "/out/01.flac");
       },
       {"-o", "out", "--tracks", "1"}, nullptr, 244,
       "Err: output folder 'out' already holds a rip (01.flac, 02.flac, 03.flac, ...): give --overwrite to replace it, "
       "or another folder",
       "out", wholeRip,
       [&firstRip](const std::string& f) {
         EXPECT_TRUE(readFile(f + "/out/01.flac") == firstRip);
         // The log is still the first rip's: the refusal is told on standard error and not added
         // to it.
         EXPECT_EQ(logOf(f + "/out").find("Err: "), std::string::npos);
       }},
      {"--overwrite replaces the whole earlier rip", DISC, ripIntoOut, {"-o", "out", "--tracks", "1", "--overwrite"},
       nullptr, 0, "", "out", {"01.flac", "disc.cue", "rip.log"}, nullptr},
      {"the default folder is the disc's, and a second rip of the disc is refused", DISC,
       [](const std::string& f) { ASSERT_EQ(ripIn(f, {}).exitCode, 0); }, {}, nullptr, 244, "Err: output folder '", "",
       {}, nullptr},
      {"a folder where a track's file goes", DISC, [](const std::string& f) { mkdir((f + "/out/01.flac").c_str(), 0755); },
       {"-o", "out", "--overwrite"}, nullptr, 244, "Err: 'out/01.flac' is a folder, where the rip would write a file", "out",
       {"01.flac"}, nullptr},
      {"a file where the folder goes", DISC, [](const std::string& f) {
         // The loop has already made out, still empty here, so rmdir can remove it to let a file
         // take its name.
         rmdir((f + "/out").c_str());
         writeFile(f, "out", "x");
       }, {"-o", "out"}, nullptr,
       244, "Err: output folder 'out' is not a folder", "", {}, nullptr},
      {"a read-only file and a link are replaced with --overwrite, the link's target kept", DISC,
       [](const std::string& f) {
         writeFile(f + "/out", "01.flac", "old");
         chmod((f + "/out/01.flac").c_str(), 0444);
         writeFile(f, "target.txt", "keep");
         // The target is relative to out, so the link leads to target.txt in the run's folder. A
         // rip that wrote through the link would overwrite "keep".
         ASSERT_EQ(symlink("../target.txt", (f + "/out/02.flac").c_str()), 0);
       },
       {"-o", "out", "--overwrite"}, nullptr, 0, "", "out", wholeRip,
       [](const std::string& f) {
         EXPECT_EQ(readFile(f + "/target.txt"), "keep");
         struct stat st;
         // lstat looks at the name itself; stat would follow a link that was still there and
         // report its target as a regular file.
         ASSERT_EQ(lstat((f + "/out/02.flac").c_str(), &st), 0);
         EXPECT_TRUE(S_ISREG(st.st_mode));
       }},
      {"a file size limit stops the rip at the file it cut, SIGXFSZ or not", DISC, nullptr, {"-o", "out"}, &sizeLimit,
       244, "Err: 'out/02.flac.part': a block could not be written: File too large (EFBIG)", "out",
       {"01.flac", "02.flac.part", "rip.log"},
       [](const std::string& f) {
         const std::string log = logOf(f + "/out");
         EXPECT_NE(log.find("\nTrack 01  sectors 300  "), std::string::npos) << log;
         // The cut track gets no entry, and its file keeps the .part ending, so neither passes for
         // a finished one.
         EXPECT_EQ(log.find("\nTrack 02"), std::string::npos) << log;
         EXPECT_NE(log.find("\nErr: 'out/02.flac.part': a block could not be written: File too large (EFBIG)\n\n"
                            "Summary: 1 tracks, "),
                   std::string::npos)
             << log;
         EXPECT_NE(log.find("; exit code 244\n"), std::string::npos) << log;
       }},
      {"a drive that fails to close: the summary gives the exit code", DISC + "fail_close = 7\n", nullptr, {"-o", "out"},
       nullptr, 241, "", "out", wholeRip,
       [](const std::string& f) {
         const std::string log = logOf(f + "/out");
         // The audio was read and written whole before the close failed, so all files stay and the
         // tracks count as secure; the failure shows in the Err line and the exit code.
         EXPECT_NE(log.find("\nErr: DosClose failed! rc=7\n\nSummary: 3 tracks, 3 grabbed cleanly, 0 accurate, 0 not "
                            "accurate, 0 not in database, 3 not checked, 3 secure, 0 suspicious, 0 damaged, 0 unverified; exit code 241\n"),
                   std::string::npos)
             << log;
       }},
  };
  for (const FilesCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    writeFile(folder.path, "d.vdrive", c.vdrive);
    // Comes before the hook, which may rely on out being there. An empty existing folder is no
    // reason for refusal.
    mkdir((folder.path + "/out").c_str(), 0755);
    if (c.before) c.before(folder.path);
    const ProgramRun run = ripIn(folder.path, c.args, c.limits ? *c.limits : RunLimits());
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    // Passing a file size limit raises SIGXFSZ, which by default kills the process; the program
    // has to end with its own exit code instead.
    EXPECT_EQ(run.signal, 0);
    if (!c.line.empty()) {
      // The text must begin a line, either the first or one after a newline, but may stop short of
      // its end, as with a folder name that the row does not spell out.
      EXPECT_TRUE(run.err.compare(0, c.line.size(), c.line) == 0 || run.err.find("\n" + c.line) != std::string::npos)
          << run.err;
    }
    // A folder refused is one line, before anything is read.
    if (c.exitCode == 244 && c.limits == nullptr) {
      // The first newline has to be the last character. The size limit case is left out because it
      // fails after reading has begun.
      EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
    }
    if (!c.folder.empty()) {
      EXPECT_EQ(listFolder(folder.path + "/" + c.folder), c.left);
    }
    if (c.after) c.after(folder.path);
    // Every FLAC file a rip leaves decodes whole.
    for (const std::string& dir : {folder.path + "/" + c.folder}) {
      for (const std::string& name : listFolder(dir)) {
        struct stat st;
        // Passes over folders too, such as the one named 01.flac that a row puts in the way.
        if (stat((dir + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        // The length is tested first because size() - 5 would wrap for a shorter name. A name like
        // 02.flac.part does not end in .flac and is passed over.
        if (name.size() < 5 || name.compare(name.size() - 5, 5, ".flac") != 0) continue;
        if (readFile(dir + "/" + name) == "old") continue;
        SCOPED_TRACE(dir + "/" + name);
        EXPECT_EQ(runTool(dir, "/usr/bin/flac", {"-t", "-s", name}).exitCode, 0);
      }
    }
  }
}

// A full disk: a small tmpfs, where the system lets the tests mount one.
TEST(RipFilesEndToEnd, AFullDiskStopsTheRipAtTheFileItCutWithTheLogWhole) {
  TempFolder folder;
  const std::string disk = folder.path + "/disk";
  mkdir(disk.c_str(), 0755);
  // Mounting needs privileges that a test run may lack. 1200k is 1228800 bytes: room for track 1's
  // 705600 bytes of raw audio, but not for track 2.
  if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=1200k") != 0) GTEST_SKIP() << "no tmpfs can be mounted here";
  // Kept outside the small disk, so that the rip alone fills it.
  writeFile(folder.path, "d.vdrive", DISC);
  const ProgramRun run =
      runRip(disk, {"d", "--no-progress", "-o", "out"}, {{"VOSTREL2_DRIVE_D", folder.path + "/d.vdrive"}});
  const std::vector<std::string> left = listFolder(disk + "/out");
  const std::string log = readFile(disk + "/out/rip.log");
  const ProgramRun check = runRip(disk, {"--check-log", "out/rip.log"});
  // What the checks need was gathered while the disk was mounted. They come after the unmount, so
  // a failing one cannot leave it mounted under the temporary folder.
  umount(disk.c_str());
  EXPECT_EQ(run.exitCode, 244);
  EXPECT_NE(run.err.find("\nErr: 'out/02.flac.part': a block could not be written: No space left on device (ENOSPC)\n"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(left, (std::vector<std::string>{"01.flac", "02.flac.part", "rip.log"}));
  EXPECT_NE(log.find("\nTrack 01  "), std::string::npos) << log;
  EXPECT_NE(log.find("; exit code 244\n"), std::string::npos) << log;
  // The log was finished on the full disk, digest line included, or --check-log would not accept
  // it.
  EXPECT_EQ(check.exitCode, 0) << check.err;
}

TEST(RipFilesEndToEnd, CheckLogTellsALogAsWrittenFromAChangedOne) {
  TempFolder folder;
  writeFile(folder.path, "d.vdrive", DISC);
  ASSERT_EQ(ripIn(folder.path, {"-o", "out"}).exitCode, 0);
  const std::string log = readFile(folder.path + "/out/rip.log");
  const size_t at = log.rfind("\nLog SHA-256: ");
  ASSERT_NE(at, std::string::npos);
  // One newline, the 13 characters of "Log SHA-256: ", 64 hex digits and the closing newline.
  EXPECT_EQ(at + 1 + 13 + 64 + 1, log.size()) << "the digest is the last line";
  std::string changed = log;
  // Both texts are 13 characters long, so a single digit changes and the digest line stays as it
  // was.
  changed.replace(changed.find("sync errors 0"), 13, "sync errors 1");
  writeFile(folder.path, "changed.log", changed);
  // Keeps the newline that ends the line before the digest, so what is left is whole lines.
  writeFile(folder.path, "cut.log", log.substr(0, at + 1));
  const struct {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    std::string err;
  } cases[] = {
      {"as written", {"--check-log", "out/rip.log"}, 0,
       "out/rip.log: as written (SHA-256 " + log.substr(at + 14, 64) + ")\n"},
      {"a line changed", {"--check-log", "changed.log"}, 254,
       "changed.log: changed since it was written: its text does not give the SHA-256 it ends with\n"},
      {"the digest cut off", {"--check-log", "cut.log"}, 254,
       "cut.log: no SHA-256 line at its end: not a whole log of vostrel2-rip\n"},
      {"no such file", {"--check-log", "none.log"}, 242, "Err: cannot read log 'none.log': No such file or directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramRun run = runRip(folder.path, c.args);
    EXPECT_EQ(run.exitCode, c.exitCode);
    // Compared whole, since a changed log and a cut one share exit code 254 and differ in the
    // message alone.
    EXPECT_EQ(run.err, c.err);
  }
}

}  // namespace
