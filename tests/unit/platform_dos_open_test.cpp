// Opening and closing drives by name: letter resolution, the open flags,
// backends by path, the exclusive lock and the release on close.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "base/sectors.h"
#include "platform/device/drive_letters.h"
#include "null_device.h"
#include "platform_test_support.h"

using namespace platform_test;

namespace {

const char* const SMALL_DISC = "tracks = 1000 500\n";

struct NameCase {
  const char* name;
  ApiRet expected;
};

class DriveNames : public ::testing::Test {
 protected:
  // Runs before the members are destroyed, and also after an ASSERT has left a test early, so an
  // open handle does not carry its lock or table slot into the next test.
  void TearDown() override { closeEveryHandle(); }
  TempFolder dir;
};

TEST_F(DriveNames, OnlyALetterAndColonOfAnAssignedDriveOpens) {
  DriveAssignment d('D', dir.write("disc.vdrive", SMALL_DISC));
  DriveAssignment z('Z', dir.write("z.vdrive", SMALL_DISC));
  // The unassigned C: is refused only as long as the environment running the tests gives C no
  // device of its own.
  const NameCase cases[] = {
      {"D:", NO_ERROR},
      {"d:", NO_ERROR},
      {"z:", NO_ERROR},
      {"D", ERROR_INVALID_DRIVE},
      {"D:\\", ERROR_INVALID_DRIVE},
      {"DD:", ERROR_INVALID_DRIVE},
      {"", ERROR_INVALID_DRIVE},
      {"C:", ERROR_INVALID_DRIVE},  // A to C name a drive only when assigned
      {"1:", ERROR_INVALID_DRIVE},
      {"@:", ERROR_INVALID_DRIVE},  // just below 'A'
      {"[:", ERROR_INVALID_DRIVE},  // just above 'Z'
      {"`:", ERROR_INVALID_DRIVE},  // just below 'a'
      {"{:", ERROR_INVALID_DRIVE},  // just above 'z'
      {"\xe4:", ERROR_INVALID_DRIVE},
  };
  for (const NameCase& c : cases) {
    HFile handle = 0;
    ApiRet rc = openDrive(c.name, &handle);
    EXPECT_EQ(rc, c.expected) << "name '" << c.name << "'";
    if (rc == NO_ERROR) {
      // 0 is the value the variable started with and is no valid handle, so a successful open must
      // have replaced it.
      EXPECT_NE(handle, 0u);
      EXPECT_EQ(DosClose(handle), NO_ERROR);
    }
  }
}

// Set but empty differs from not set: without a variable D: would fall back to /dev/sr0, while an
// empty value leaves the letter without a drive.
TEST_F(DriveNames, EmptyAssignmentNamesNoDrive) {
  DriveAssignment d('D', "");
  HFile handle = 0;
  EXPECT_EQ(openDrive("D:", &handle), ERROR_INVALID_DRIVE);
}

TEST(DriveVariables, UnassignedLettersFromDNameTheRealDrivesInOrder) {
  // The number is the letter's distance from D, in either case: Q is 13 letters on and gives
  // /dev/sr13, Z is 22 on. Letters before D and characters that are no letters give an empty path.
  const struct {
    char letter;
    const char* path;
  } cases[] = {{'D', "/dev/sr0"}, {'d', "/dev/sr0"}, {'E', "/dev/sr1"}, {'q', "/dev/sr13"},
               {'Z', "/dev/sr22"}, {'C', ""},         {'a', ""},         {'1', ""}};
  for (const auto& c : cases) EXPECT_EQ(defaultDrivePath(c.letter), c.path) << c.letter;
  std::string path;
  // A variable for Q in the environment would win over the default path, so it is removed before
  // the name is resolved.
  unsetenv("VOSTREL2_DRIVE_Q");
  ASSERT_EQ(resolveDriveName("q:", &path), NO_ERROR);
  EXPECT_EQ(path, "/dev/sr13");
  EXPECT_EQ(resolveDriveName("c:", &path), ERROR_INVALID_DRIVE);
}

// The letter is folded to upper case, so d: and D: read the same variable. A character that is no
// letter gives an empty name.
TEST(DriveVariables, UpperCaseLetterOnly) {
  EXPECT_EQ(driveVariableName('d'), "VOSTREL2_DRIVE_D");
  EXPECT_EQ(driveVariableName('Q'), "VOSTREL2_DRIVE_Q");
  EXPECT_EQ(driveVariableName('5'), "");
  EXPECT_EQ(driveVariableName(':'), "");
}

TEST_F(DriveNames, AFailedOpenOfAPathSaysWhyInOneLine) {
  const std::string absent = dir.path + "/absent.vdrive";
  const std::string plain = dir.write("disc.iso", "not a drive");
  const std::string faulty = dir.write("bad.vdrive", "# a drive\nseed = 4\ntempo = 120\n");
  struct Case {
    std::string path;
    ApiRet rc;
    std::string line;
  };
  // The path decides which message appears. A missing .vdrive file is reported by the reader of
  // such files with the system's reason, a missing path without such an ending as an absent
  // device. In the faulty file the unknown key is on the third line, counting the comment line,
  // hence ":3:".
  const Case cases[] = {
      {plain, ERROR_OPEN_FAILED, "Err: drive D: (" + plain + "): not a drive, a .cue sheet or a .vdrive file\n"},
      {dir.path, ERROR_OPEN_FAILED, "Err: drive D: (" + dir.path + "): a directory, not a drive\n"},
      {dir.path + "/sr13", ERROR_FILE_NOT_FOUND,
       "Err: drive D: (" + dir.path + "/sr13): no such device (VOSTREL2_DRIVE_D can name another)\n"},
      {absent, ERROR_FILE_NOT_FOUND, "Err: cannot read virtual drive '" + absent + "': No such file or directory\n"},
      {faulty, ERROR_OPEN_FAILED, "Err: " + faulty + ":3: unknown key 'tempo'\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    DriveAssignment d('D', c.path);
    HFile handle = 0;
    ::testing::internal::CaptureStderr();
    const ApiRet rc = openDrive("D:", &handle);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, c.rc);
    // The whole of standard error is compared, so a second line or a missing newline fails as
    // well.
    EXPECT_EQ(err, c.line);
  }
}

TEST_F(DriveNames, ANameWithoutADeviceSaysHowToAssignOne) {
  // A null variable leaves the letter unassigned, which is a different case from an empty value
  // and has its own message.
  struct Case {
    const char* name;       // the drive name opened
    const char* variable;   // the entry set for it, or null
    const char* value;      // its value
    std::string line;       // the one line printed
  };
  const std::string choices = "a CD drive such as /dev/sr0, a .cue sheet or a .vdrive file\n";
  const Case cases[] = {
      {"C:", nullptr, nullptr, "Err: drive C: has no device: set VOSTREL2_DRIVE_C to " + choices},
      {"a:", nullptr, nullptr, "Err: drive a: has no device: set VOSTREL2_DRIVE_A to " + choices},
      {"D:", "VOSTREL2_DRIVE_D", "",
       "Err: drive D: has no device: VOSTREL2_DRIVE_D is set but empty; set it to " + choices},
      {"1:", nullptr, nullptr, "Err: drive 1: no such drive: drive letters are A to Z (D: is /dev/sr0)\n"},
      {"-:", nullptr, nullptr, "Err: drive -: no such drive: drive letters are A to Z (D: is /dev/sr0)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<DriveAssignment> assigned;
    // The variable field only tells whether to assign; the assignment itself is made from the
    // letter in the name. The pointer is declared outside the condition so that the assignment is
    // still in force during the open and ends with the iteration.
    if (c.variable != nullptr) assigned.reset(new DriveAssignment(c.name[0], c.value));
    HFile handle = 0;
    ::testing::internal::CaptureStderr();
    const ApiRet rc = openDrive(c.name, &handle);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, ERROR_INVALID_DRIVE);
    EXPECT_EQ(err, c.line);
  }
}

TEST_F(DriveNames, FailOpenGivesItsCodeAndHoldsNothing) {
  DriveAssignment d('D', dir.write("f.vdrive", "fail_open = 0x15\n"));
  HFile handle = 0;
  // The value in the file is hexadecimal: 0x15 is 21, and open returns that code unchanged.
  EXPECT_EQ(openDrive("D:", &handle), 21u);
  EXPECT_EQ(openDrive("D:", &handle), 21u);  // no lock was left behind
}

// Each refused call changes one argument of the call that succeeds at the end, so the refusal can
// only come from that argument. The success also shows that no refused call kept the exclusive
// lock.
TEST_F(DriveNames, OpenFlagsOtherThanOpenExistingOrNoDasdAreRefused) {
  DriveAssignment d('D', dir.write("disc.vdrive", SMALL_DISC));
  HFile handle = 0;
  uint32_t action = 0;
  EXPECT_EQ(DosOpen("D:", &handle, &action, 0, 0, 0x0011, DRIVE_OPEN_MODE, nullptr),
            ERROR_INVALID_PARAMETER);  // create if missing
  EXPECT_EQ(DosOpen("D:", &handle, &action, 0, 0, 0x0002, DRIVE_OPEN_MODE, nullptr),
            ERROR_INVALID_PARAMETER);  // replace
  // 0x6090 lacks the bit 0x8000, which asks for the volume as a whole; the shared mode 0x8040 used
  // further down has it.
  EXPECT_EQ(DosOpen("D:", &handle, &action, 0, 0, OPEN_ACTION_OPEN_IF_EXISTS, 0x6090, nullptr),
            ERROR_INVALID_PARAMETER);  // not as a whole device
  EXPECT_EQ(DosOpen(nullptr, &handle, &action, 0, 0, OPEN_ACTION_OPEN_IF_EXISTS,
                    DRIVE_OPEN_MODE, nullptr),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(DosOpen("D:", nullptr, &action, 0, 0, OPEN_ACTION_OPEN_IF_EXISTS, DRIVE_OPEN_MODE,
                    nullptr),
            ERROR_INVALID_PARAMETER);
  ASSERT_EQ(DosOpen("D:", &handle, &action, 0, 0, OPEN_ACTION_OPEN_IF_EXISTS, DRIVE_OPEN_MODE,
                    nullptr),
            NO_ERROR);
  // 1 is the OS/2 answer for something that existed already; a drive is not created or replaced.
  EXPECT_EQ(action, 1u);
  EXPECT_EQ(DosClose(handle), NO_ERROR);
}

class ExclusiveOpen : public ::testing::Test {
 protected:
  void TearDown() override { closeEveryHandle(); }
  // The order of the members matters: the folder must exist before the initialiser of d writes the
  // file into it, and e names the file that d has written. Reversing them would use members not
  // yet constructed.
  TempFolder dir;
  DriveAssignment d{'D', dir.write("disc.vdrive", SMALL_DISC)};
  DriveAssignment e{'E', dir.path + "/disc.vdrive"};  // the same device under two letters
};

TEST_F(ExclusiveOpen, SecondOpenIsRefusedUntilTheFirstCloses) {
  HFile first = 0;
  HFile second = 0;
  ASSERT_EQ(openDrive("D:", &first), NO_ERROR);
  // The lock belongs to the device and not to the letter or the handle, so the same letter, the
  // other letter and a request for sharing all meet it. Only the close of the first handle frees
  // it.
  EXPECT_EQ(openDrive("D:", &second), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(openDrive("e:", &second), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(openDrive("D:", &second, 0x8040), ERROR_SHARING_VIOLATION);  // even deny-none
  EXPECT_EQ(DosClose(first), NO_ERROR);
  ASSERT_EQ(openDrive("D:", &second), NO_ERROR);
  EXPECT_EQ(DosClose(second), NO_ERROR);
}

// Three backends are tried in turn: a described disc, a cue sheet with its sound file, and a
// device node. Two letters for each path show that all of them lock by device.
TEST_F(ExclusiveOpen, EveryKindOfDriveIsHeldUntilItCloses) {
  // The sheet names a.bin without a folder, so the file has to lie beside the sheet.
  dir.write("a.bin", std::string(4 * RAW_SECTOR_SIZE, 'x'));
  const std::string paths[] = {dir.path + "/disc.vdrive",
                               dir.write("a.cue", "FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"),
                               nullDeviceIn(dir.path)};
  // Removes the device node when the test body ends, even if an ASSERT leaves it early. Its
  // destructor runs before the fixture's folder is destroyed.
  struct Unlink {
    std::string path;
    ~Unlink() { unlink(path.c_str()); }
  } node{paths[2]};
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    DriveAssignment f('F', path);
    DriveAssignment g('G', path);
    HFile first = 0;
    HFile second = 0;
    ASSERT_EQ(openDrive("F:", &first), NO_ERROR);
    // Reset after the first open has succeeded, so that the sum holds just the two refused opens:
    // 2 x 3000 = 6000 for the device node.
    pausedMilliseconds() = 0;
    EXPECT_EQ(openDrive("F:", &second), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(openDrive("G:", &second), ERROR_SHARING_VIOLATION);
    // A real drive's lock is tried again for 3 seconds each time, as udev
    // holds it for a moment after a disc goes in; a file's at once.
    EXPECT_EQ(pausedMilliseconds(), path == paths[2] ? 6000u : 0u);
    EXPECT_EQ(DosClose(first), NO_ERROR);
    ASSERT_EQ(openDrive("G:", &second), NO_ERROR);
    EXPECT_EQ(DosClose(second), NO_ERROR);
  }
}

// Mode 0x8040 denies nothing to others, so two such opens get separate handles to one device. The
// default mode of openDrive is exclusive and needs the device free of shared holders too, so it
// succeeds after both are closed.
TEST_F(ExclusiveOpen, SharedOpensCoexistButBlockAnExclusiveOne) {
  HFile a = 0;
  HFile b = 0;
  HFile c = 0;
  ASSERT_EQ(openDrive("D:", &a, 0x8040), NO_ERROR);
  ASSERT_EQ(openDrive("D:", &b, 0x8040), NO_ERROR);
  EXPECT_NE(a, b);
  EXPECT_EQ(openDrive("D:", &c), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(DosClose(a), NO_ERROR);
  EXPECT_EQ(DosClose(b), NO_ERROR);
  ASSERT_EQ(openDrive("D:", &c), NO_ERROR);
  EXPECT_EQ(DosClose(c), NO_ERROR);
}

TEST_F(ExclusiveOpen, FailedCloseStillReleasesHandleAndLock) {
  DriveAssignment f('F', dir.write("closing.vdrive", "fail_close = 31\n"));
  HFile handle = 0;
  ASSERT_EQ(openDrive("F:", &handle), NO_ERROR);
  // 31 from the file is ERROR_GEN_FAILURE. The code is reported, yet the handle is gone: both the
  // request and the second close find it invalid. The open after them would meet a sharing
  // violation if the lock had stayed.
  EXPECT_EQ(DosClose(handle), ERROR_GEN_FAILURE);
  uint32_t word = 0;
  EXPECT_EQ(wordRequest(handle, CDROMDISK_DEVICESTATUS, &word), ERROR_INVALID_HANDLE);
  EXPECT_EQ(DosClose(handle), ERROR_INVALID_HANDLE);
  ASSERT_EQ(openDrive("F:", &handle), NO_ERROR);
  EXPECT_EQ(DosClose(handle), ERROR_GEN_FAILURE);
}

TEST_F(ExclusiveOpen, TableFullIsReportedAndNothingLeaks) {
  std::vector<HFile> handles;
  // Shared mode is needed here, since an exclusive open would refuse the second one long before
  // the table is full. The loop also counts on an empty table at the start: one handle left by an
  // earlier test would make its last open fail.
  for (uint32_t i = 0; i < DEVICE_TABLE_SIZE; ++i) {
    HFile h = 0;
    ASSERT_EQ(openDrive("D:", &h, 0x8040), NO_ERROR);
    handles.push_back(h);
  }
  HFile extra = 0;
  EXPECT_EQ(openDrive("D:", &extra, 0x8040), ERROR_NOT_ENOUGH_MEMORY);
  for (HFile h : handles) EXPECT_EQ(DosClose(h), NO_ERROR);
}

// Handles run from 1 to DEVICE_TABLE_SIZE, so these values lie just below the range, just above it
// and at the far end of the type.
TEST(DosClose, HandlesThatWereNeverOpen) {
  EXPECT_EQ(DosClose(0), ERROR_INVALID_HANDLE);
  EXPECT_EQ(DosClose(DEVICE_TABLE_SIZE + 1), ERROR_INVALID_HANDLE);
  EXPECT_EQ(DosClose(0xFFFFFFFF), ERROR_INVALID_HANDLE);
}

TEST(DosSleep, WaitsAtLeastTheTimeAsked) {
  // A steady clock is not moved by changes of the system time. There is no upper bound, as a busy
  // machine may wake the thread late.
  auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(DosSleep(30), NO_ERROR);
  EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(30));
}

}  // namespace

namespace {

TEST(ShippedExample, DemoDriveOpensListsAndReads) {
  std::string source = __FILE__;
  // The project folder is what stands before "/tests/unit/" in the path the compiler was given.
  // That text must occur in it: otherwise rfind finds nothing and the whole file name would be
  // taken as the folder.
  std::string root = source.substr(0, source.rfind("/tests/unit/"));
  DriveAssignment d('D', root + "/examples/demo.vdrive");
  HFile h = 0;
  ASSERT_EQ(openDrive("D:", &h), NO_ERROR);
  uint8_t disk[8];
  ASSERT_EQ(audioDisk(h, disk), NO_ERROR);
  // The second byte of the answer is the number of the last track, which is the track asked about
  // next.
  EXPECT_EQ(disk[1], 4);
  uint32_t msf = 0;
  uint8_t control = 0;
  ASSERT_EQ(audioTrack(h, 4, &msf, &control), NO_ERROR);
  // 0x40 in the control byte marks a data track.
  EXPECT_EQ(control, 0x40);
  std::vector<uint8_t> chunk(CHUNK_BYTES);
  EXPECT_EQ(readLong(h, 2250, CHUNK_SECTORS, chunk.data()), NO_ERROR);
  EXPECT_EQ(DosClose(h), NO_ERROR);
}

}  // namespace
