// Asking the program about itself, and drives that cannot be opened: the
// usage text and the version exit 0 without touching a drive; every failed
// open says in one line which letter and which device, and why.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "e2e_support.h"
#include "null_device.h"

namespace {

// Last line on stderr when the drive cannot be opened; the line that explains the reason stands
// just before it.
const std::string OPEN_ERROR = "Err: couldn't open a handle for your Drive!\n";
// Takes the place of OPEN_ERROR in the one case whose device exists but is no CD drive; the exit
// code is 241 either way.
const std::string DRIVER_ERROR = "Err: couldn't get valid driver!\n";
// Shared tail of the two messages for a letter without a device: variable not set, and variable
// set but empty.
const std::string CHOICES = "a CD drive such as /dev/sr0, a .cue sheet or a .vdrive file\n";

}  // namespace

// Each spelling runs in a fresh folder. Text goes to stderr only, so stdout must stay empty.
TEST(HelpEndToEnd, HelpAndVersionExitZeroWithoutADrive) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string err;
  };
  // Whatever follows a help or version word is ignored, even an option the program does not know:
  // -bogus brings no error line.
  const Case cases[] = {
      {"-h", {"-h"}, BANNER + USAGE},
      {"--help", {"--help"}, BANNER + USAGE},
      {"-?", {"-?"}, BANNER + USAGE},
      {"help", {"help"}, BANNER + USAGE},
      {"help with options after it", {"--help", "-toc", "-bogus"}, BANNER + USAGE},
      {"--version", {"--version"}, VERSION_LINE},
      {"-V", {"-V"}, VERSION_LINE},
      {"-V with options after it", {"-V", "-track", "x"}, VERSION_LINE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    // A working drive behind D:: a run that opened it would print more.
    const std::string vdrive = writeFile(folder.path, "d.vdrive", "tracks = 600\n");
    const ProgramRun run = runProgram(folder.path, c.args, {{"VOSTREL2_DRIVE_D", vdrive}});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, "");
    // Only the description written above may be there: a run that left a file behind would fail
    // here.
    EXPECT_EQ(listFolder(folder.path), std::vector<std::string>{"d.vdrive"});
  }
}

// Help words count only as the first argument and only in their exact case. After a letter, -h is
// an unknown parameter (242). HELP is taken by its first character as drive H, and -H as drive -,
// so both end as failed opens (241).
TEST(HelpEndToEnd, OtherArgumentsBehaveAsBefore) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string err;
    int exitCode;
  };
  const Case cases[] = {
      {"no argument", {}, BANNER + USAGE, 242},
      {"-h after the letter", {"d", "-h"}, BANNER + USAGE + "Err: unknown parameter: -h\n", 242},
      {"--version after the letter", {"d", "--version"}, BANNER + USAGE + "Err: unknown parameter: --version\n", 242},
      {"-H is drive -", {"-H"},
       BANNER + "Err: drive -: no such drive: drive letters are A to Z (D: is /dev/sr0)\n" + OPEN_ERROR, 241},
      {"HELP is drive H", {"HELP", "-toc"},
       BANNER + "Err: drive H: ({dir}): a directory, not a drive\n" + OPEN_ERROR, 241},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    // Drive H is a folder here, so that its open fails the same on every machine.
    const ProgramRun run = runProgram(folder.path, c.args, {{"VOSTREL2_DRIVE_H", folder.path}});
    std::string expected = c.err;
    // The folder's path is known only at run time, so the table carries {dir}. At most one stands
    // in a text here, so a single replacement of its five characters is enough.
    const size_t at = expected.find("{dir}");
    if (at != std::string::npos) expected.replace(at, 5, folder.path);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(run.err, expected);
    EXPECT_EQ(run.out, "");
  }
}

TEST(OpenFailureEndToEnd, EveryFailedOpenNamesTheLetterAndTheDevice) {
  struct Case {
    const char* name;
    const char* letter;  // the first argument
    const char* value;   // VOSTREL2_DRIVE_D, with {dir} for the test's folder; null: not set
    std::string line;    // the explaining line, with {dir} likewise
    const std::string* ending;  // the program's own line after it
  };
  // Messages echo the letter as typed but name the variable in upper case: argument b gives "drive
  // b:" and VOSTREL2_DRIVE_B. Failures inside a .vdrive file have their own wording without the
  // letter.
  const Case cases[] = {
      {"a letter A to C without a device", "b", nullptr,
       "Err: drive b: has no device: set VOSTREL2_DRIVE_B to " + CHOICES, &OPEN_ERROR},
      {"an empty assignment", "d", "",
       "Err: drive d: has no device: VOSTREL2_DRIVE_D is set but empty; set it to " + CHOICES, &OPEN_ERROR},
      {"no letter at all", "7", nullptr,
       "Err: drive 7: no such drive: drive letters are A to Z (D: is /dev/sr0)\n", &OPEN_ERROR},
      {"a device that does not exist", "d", "{dir}/sr9",
       "Err: drive d: ({dir}/sr9): no such device (VOSTREL2_DRIVE_D can name another)\n", &OPEN_ERROR},
      {"a folder on the way that is a file", "d", "{dir}/held.vdrive/sr0",
       "Err: drive d: ({dir}/held.vdrive/sr0): no such device (VOSTREL2_DRIVE_D can name another)\n", &OPEN_ERROR},
      {"a virtual drive held by another program", "d", "{dir}/held.vdrive",
       "Err: drive d: ({dir}/held.vdrive): busy: another program holds the drive\n", &OPEN_ERROR},
      {"a disc image held by another program", "d", "{dir}/held.cue",
       "Err: drive d: ({dir}/held.cue): busy: another program holds the drive\n", &OPEN_ERROR},
      {"a plain file", "d", "{dir}/disc.iso",
       "Err: drive d: ({dir}/disc.iso): not a drive, a .cue sheet or a .vdrive file\n", &OPEN_ERROR},
      {"a folder", "d", "{dir}", "Err: drive d: ({dir}): a directory, not a drive\n", &OPEN_ERROR},
      {"a virtual drive that fails its open", "d", "{dir}/fails.vdrive",
       "Err: virtual drive '{dir}/fails.vdrive': the open fails as described (fail_open = 21)\n", &OPEN_ERROR},
      {"a missing virtual drive", "d", "{dir}/absent.vdrive",
       "Err: cannot read virtual drive '{dir}/absent.vdrive': No such file or directory\n", &OPEN_ERROR},
      {"a device that is no CD drive", "d", "{dir}/null", "Err: drive d: ({dir}/null): not a CD drive\n",
       &DRIVER_ERROR},
  };
  // One folder serves all cases, because the locks taken below must last through the whole loop.
  TempFolder folder;
  const std::string held = writeFile(folder.path, "held.vdrive", "tracks = 600\n");
  // Ten sectors of 2352 bytes, 23520 zeros, give the sheet a data file, so that the lock is the
  // reason for its refusal and not a missing BIN.
  writeFile(folder.path, "held.bin", std::string(2352 * 10, '\0'));
  const std::string sheet =
      writeFile(folder.path, "held.cue", "FILE \"held.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");
  writeFile(folder.path, "disc.iso", "data");
  nullDeviceIn(folder.path);
  writeFile(folder.path, "fails.vdrive", "fail_open = 21\n");
  std::vector<int> holders;
  // An flock belongs to one opening of a file, so the program's own open of the same path
  // conflicts with it. LOCK_NB turns a lock that is already taken into a failed assertion instead
  // of a hang.
  for (const std::string& path : {held, sheet}) {
    holders.push_back(open(path.c_str(), O_RDONLY));
    ASSERT_GE(holders.back(), 0);
    ASSERT_EQ(flock(holders.back(), LOCK_EX | LOCK_NB), 0);
  }
  // Replaces every {dir}, since a text may hold more than one; "{dir}/sr9" becomes the folder's
  // path followed by /sr9.
  auto fill = [&](std::string text) {
    for (size_t at; (at = text.find("{dir}")) != std::string::npos;) text.replace(at, 5, folder.path);
    return text;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<std::string, std::string>> env;
    // Null adds no assignment, while "" adds an empty one; the two must give different messages.
    if (c.value != nullptr) env.push_back({"VOSTREL2_DRIVE_D", fill(c.value)});
    // Both commands must fail with the same text: the explanation comes from the open and not from
    // what was asked of the drive.
    for (const char* mode : {"-toc", "-info"}) {
      SCOPED_TRACE(mode);
      const ProgramRun run = runProgram(folder.path, {c.letter, mode}, env);
      EXPECT_EQ(run.exitCode, 241);
      EXPECT_EQ(run.err, BANNER + fill(c.line) + *c.ending);
      EXPECT_EQ(run.out, "");
    }
  }
  // Closing the descriptors drops the locks.
  for (int fd : holders) close(fd);
  // Free again, the held drives open.
  const ProgramRun freed = runProgram(folder.path, {"d", "-toc"}, {{"VOSTREL2_DRIVE_D", held}});
  // -toc exits with the number of tracks, so 1 is the success of a one-track disc.
  EXPECT_EQ(freed.exitCode, 1);
}

// Needs a device the program may not read. Root makes one and gives up its rights in the child;
// another user looks for a block device closed to them. Without either the test is skipped.
TEST(OpenFailureEndToEnd, ADeviceWithoutReadPermissionNamesTheCdromGroup) {
  TempFolder folder;
  std::string device;
  bool asNobody = false;  // the program runs as user and group 65534
  if (geteuid() == 0) {
    // Root may read every device: make one only root may read (the null
    // device, mode 600) and run the program as nobody.
    device = folder.path + "/sr0";
    // Nobody must be able to pass through the folder; otherwise the folder and not the device's
    // mode 600 would refuse the open.
    chmod(folder.path.c_str(), 0755);
    if (mknod(device.c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0) GTEST_SKIP() << "no mknod here";
    asNobody = true;
  } else {
    for (const char* candidate : {"/dev/sr0", "/dev/sda", "/dev/vda", "/dev/nvme0n1"}) {
      struct stat st;
      if (stat(candidate, &st) == 0 && S_ISBLK(st.st_mode) && access(candidate, R_OK) != 0) {
        device = candidate;
        break;
      }
    }
    if (device.empty()) GTEST_SKIP() << "no unreadable block device here";
  }
  int err[2];
  ASSERT_EQ(pipe(err), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(err[1], 2);
    close(err[0]);
    // Groups go first and the user last: after setuid the process may no longer change its groups.
    // Codes 125 to 127 mark failures before the program runs, apart from its own 241.
    if (asNobody && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) _exit(126);
    // A build inside a folder that only root may enter cannot be run as nobody.
    if (access(VOSTREL2_BINARY, X_OK) != 0) _exit(125);
    const std::string assignment = "VOSTREL2_DRIVE_D=" + device;
    char* const argv[] = {const_cast<char*>(VOSTREL2_BINARY), const_cast<char*>("d"), const_cast<char*>("-toc"),
                          nullptr};
    // The program gets this one variable and nothing from the tester's environment.
    char* const envp[] = {const_cast<char*>(assignment.c_str()), nullptr};
    execve(VOSTREL2_BINARY, argv, envp);
    _exit(127);
  }
  // While the parent holds a write end, read never reports the end of the pipe and the loop below
  // would not finish.
  close(err[1]);
  std::string text;
  char buffer[4096];
  // Reads to the end before waiting, so that the child cannot block on a full pipe.
  for (ssize_t n; (n = read(err[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  close(err[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (asNobody && WEXITSTATUS(status) == 125) GTEST_SKIP() << "nobody may not run " << VOSTREL2_BINARY;
  EXPECT_EQ(WEXITSTATUS(status), 241);
  EXPECT_EQ(text, BANNER + "Err: drive d: (" + device +
                      "): permission denied: real drives need the cdrom group (adduser <user> cdrom, then log "
                      "in again)\n" + OPEN_ERROR);
  // Removes the device made as root; on the other path there is no such file and the call changes
  // nothing.
  unlink((folder.path + "/sr0").c_str());
}
