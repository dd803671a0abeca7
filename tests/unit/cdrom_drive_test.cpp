// The drive requests as they reach the system: every packet byte, every
// length, and the retry rule of the raw read.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/return_codes.h"
#include "base/sectors.h"
#include "cdrom/cd_drive.h"
#include "scripted_system.h"

namespace {

// Gives each test a drive already opened on a scripted system, whose answers the test sets before
// calling the drive layer and whose log it reads afterwards. Opening is logged apart from the
// device requests, so requests[0] is the first request the test itself causes. The later tests of
// bad stretches build their own system, since they also replace the clock.
class DriveRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    useScriptedSystem(&drive, &system);
    ASSERT_EQ(openDrive(drive, 'd'), 0u);
  }
  // The calls must stop going to system before this object, and system with it, is destroyed.
  void TearDown() override { stopScriptedSystem(); }

  // Takes ints so that characters and values up to 255 can stand in one list without casts.
  std::vector<uint8_t> bytes(std::initializer_list<int> list) { return std::vector<uint8_t>(list.begin(), list.end()); }

  ScriptedSystem system;
  CdDrive drive;
};

const std::vector<uint8_t> SIGNATURE = {'C', 'D', '0', '1'};

}  // namespace

TEST_F(DriveRequests, OpenPassesTheWholeDeviceReadOnlyAndExclusive) {
  EXPECT_EQ(system.opened.name, "d:");  // the letter reaches the system unchanged
  EXPECT_EQ(system.opened.openFlags, 0x0001u);
  EXPECT_EQ(system.opened.openMode, 0xE090u);
  EXPECT_EQ(system.opened.initialSize, 0u);
  EXPECT_EQ(system.opened.attribute, 0u);
  EXPECT_EQ(system.opened.extendedAttributes, nullptr);
  EXPECT_EQ(drive.driveHandle, 7u);
  // The scripted close gives 0 only for the handle that open gave, so this also shows that the
  // right handle is closed.
  EXPECT_EQ(closeDrive(drive), 0u);
}

TEST_F(DriveRequests, SignatureOnlyRequests) {
  struct Case {
    const char* name;
    uint32_t category, function;
  };
  // Four different bytes, low byte first, make 0x20000294; a wrong byte order or a dropped byte
  // would change the word.
  system.answer = bytes({0x94, 0x02, 0x00, 0x20});
  uint32_t word = 0;
  EXPECT_EQ(identifyDriver(drive), 0u);
  EXPECT_EQ(queryDeviceStatus(drive, &word), 0u);
  EXPECT_EQ(word, 0x20000294u);
  EXPECT_EQ(queryVolumeSize(drive, &word), 0u);
  EXPECT_EQ(word, 0x20000294u);
  // The result is the second byte, 12; the 1 before it and the 0xEE bytes at the end must not show
  // in it.
  system.answer = bytes({1, 12, 0, 0, 0, 0, 0xEE, 0xEE});
  EXPECT_EQ(queryAudioDisk(drive), 12);

  // In the order of the calls above. Function 0x61 appears twice and is told apart only by its
  // category.
  const Case expected[] = {{"identify", 0x80, 0x61}, {"status", 0x80, 0x60}, {"size", 0x80, 0x78}, {"disk", 0x81, 0x61}};
  ASSERT_EQ(system.requests.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    const SystemRequest& r = system.requests[i];
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(r.handle, 7u);
    EXPECT_EQ(r.category, expected[i].category);
    EXPECT_EQ(r.function, expected[i].function);
    EXPECT_EQ(r.parameters, SIGNATURE);
    EXPECT_EQ(r.parameterMax, 4u);
    EXPECT_EQ(r.parameterLengthIn, 4u);
    const uint32_t dataSize = i == 3 ? 8 : 4;
    EXPECT_EQ(r.dataMax, dataSize);
    EXPECT_EQ(r.dataLengthIn, dataSize);
    EXPECT_EQ(r.dataIn, std::vector<uint8_t>(dataSize, 0));  // zeroed before the call
  }
}

TEST_F(DriveRequests, AudioTrackPacketAndAnswer) {
  system.answer = bytes({3, 2, 1, 0, 0x40});  // 01:02:03, a data track
  uint8_t control = 0;
  // The answer holds frame, second, minute: (1 * 60 + 2) * 75 + 3 - 150 = 4503.
  EXPECT_EQ(queryAudioTrack(drive, 200, &control), 4503);
  EXPECT_EQ(control, 0x40);
  ASSERT_EQ(system.requests.size(), 1u);
  const SystemRequest& r = system.requests[0];
  EXPECT_EQ(r.category, 0x81u);
  EXPECT_EQ(r.function, 0x62u);
  // The track number follows the signature as a fifth byte; 200 would not survive a signed byte.
  EXPECT_EQ(r.parameters, bytes({'C', 'D', '0', '1', 200}));
  EXPECT_EQ(r.parameterMax, 5u);
  EXPECT_EQ(r.parameterLengthIn, 5u);
  EXPECT_EQ(r.dataMax, 5u);
  EXPECT_EQ(r.dataLengthIn, 5u);
}

TEST_F(DriveRequests, FailedQueriesGiveNeutralValues) {
  // One failure for each of the four queries below. The 0xFF answer must not show in any result.
  system.codes = {21, 21, 21, 21};
  system.answer = bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  uint32_t status = 0x12345678;
  EXPECT_EQ(queryDeviceStatus(drive, &status), 21u);
  EXPECT_EQ(status, 0u);  // a failed status request does not claim "no disc"
  uint32_t size = 77;
  EXPECT_EQ(queryVolumeSize(drive, &size), 21u);
  // Unlike the status word, the size is left as the caller had it, so callers must look at the
  // return code.
  EXPECT_EQ(size, 77u);
  EXPECT_EQ(queryAudioDisk(drive), 0);
  uint8_t control = 0xAA;
  EXPECT_EQ(queryAudioTrack(drive, 1, &control), 0);
  EXPECT_EQ(control, 0);
}

TEST_F(DriveRequests, ReadLongPacket) {
  std::vector<uint8_t> buffer(CHUNK_BYTES);
  EXPECT_EQ(readLong(drive, 0x01020304, 27, buffer.data()), 0u);
  ASSERT_EQ(system.requests.size(), 1u);
  const SystemRequest& r = system.requests[0];
  EXPECT_EQ(r.category, 0x80u);
  EXPECT_EQ(r.function, 0x72u);
  // Signature, addressing byte, 16-bit count, 32-bit start and three zero bytes: 4 + 1 + 2 + 4 + 3
  // = 14, with the numbers low byte first.
  EXPECT_EQ(r.parameters, bytes({'C', 'D', '0', '1', 0, 27, 0, 0x04, 0x03, 0x02, 0x01, 0, 0, 0}));
  EXPECT_EQ(r.parameterMax, 14u);
  EXPECT_EQ(r.parameterLengthIn, 14u);
  EXPECT_EQ(r.dataMax, 4u);  // the driver sizes the data by the sector count
  EXPECT_EQ(r.dataLengthIn, 4u);

  // A start before sector 0 goes out in two's complement: -5 is 0xFFFFFFFB, sent as FB FF FF FF.
  // No answer is scripted, so the large count writes nothing into the buffer.
  readLong(drive, -5, 0x1234, buffer.data());
  EXPECT_EQ(system.requests[1].parameters,
            bytes({'C', 'D', '0', '1', 0, 0x34, 0x12, 0xFB, 0xFF, 0xFF, 0xFF, 0, 0, 0}));
}

TEST_F(DriveRequests, ReadLongTriesElevenTimes) {
  struct Case {
    const char* name;
    std::vector<uint32_t> codes;
    uint32_t result;
    size_t attempts;
    const char* stderrText;
  };
  // Codes 30 and 31 are tried again, up to eleven requests in all; the others end the read at
  // once. Where a 0 closes the list, one request too many would succeed and so change both the
  // result and the count.
  const Case cases[] = {
      {"first try", {}, 0, 1, ""},
      {"eleventh try", std::vector<uint32_t>(10, 30), 0, 11, ""},
      {"every try fails", {30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 23, 0}, 23, 11,
       "Err: DosDevIOCtl 0x80 0x72 failed. RC=23\n"},
      // A failure that no retry mends is given up at once.
      {"no disc", {21, 0}, 21, 1, "Err: DosDevIOCtl 0x80 0x72 failed. RC=21\n"},
      {"no such sector", {27, 0}, 27, 1, "Err: DosDevIOCtl 0x80 0x72 failed. RC=27\n"},
      {"a request the drive refuses", {30, 87, 0}, 87, 2, "Err: DosDevIOCtl 0x80 0x72 failed. RC=87\n"},
      {"a function the device lacks", {1, 0}, 1, 1, "Err: DosDevIOCtl 0x80 0x72 failed. RC=1\n"},
      {"a general failure is tried again", {31, 31, 0}, 0, 3, ""},
      // The drive has tried hard already: once is enough.
      {"a sector the drive cannot read", {23, 0}, 23, 1, "Err: DosDevIOCtl 0x80 0x72 failed. RC=23\n"},
      {"a command that timed out", {30, 121, 0}, 121, 2, "Err: DosDevIOCtl 0x80 0x72 failed. RC=121\n"},
  };
  std::vector<uint8_t> buffer(CHUNK_BYTES);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A failure remembered from the row before could answer this row's read of the same sectors
    // without a request.
    drive.failures = ReadFailures();
    // The script picks a code by request index, so the log must be empty for the row's codes to
    // start at the first.
    system.requests.clear();
    system.codes = c.codes;
    ::testing::internal::CaptureStderr();
    const uint32_t rc = readLong(drive, 100, 27, buffer.data());
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, c.result);
    EXPECT_EQ(system.requests.size(), c.attempts);
    EXPECT_EQ(printed, c.stderrText);
    for (const SystemRequest& r : system.requests) {  // retries resend the same packet
      EXPECT_EQ(r.parameters, system.requests[0].parameters);
      EXPECT_EQ(r.parameterMax, 14u);
      EXPECT_EQ(r.dataMax, 4u);
    }
  }
}

TEST_F(DriveRequests, ASpanThatFailedAtTheDrivesOwnRetriesFailsAgainWithoutARequest) {
  std::vector<uint8_t> buffer(CHUNK_BYTES);
  struct Case {
    const char* name;
    int32_t start;
    uint16_t count;
    bool asked;  // a request goes to the drive
  };
  // The failed read covers sectors 100 to 126. A span holding all of them must fail too, but 100
  // to 112 may miss the bad sector, so the drive has to be asked.
  const Case cases[] = {
      {"the same sectors", 100, 27, false},
      {"more around them", 99, 28, false},
      {"a part of them", 100, 13, true},
      {"beside them", 127, 27, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    drive.failures = ReadFailures();
    system.requests.clear();
    system.codes = {23};
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(readLong(drive, 100, 27, buffer.data()), 23u);
    // The second code serves the second request, if one is made. The result is 23 either way, so
    // only the number of requests tells a remembered failure from a new one.
    system.codes = {23, 23};
    EXPECT_EQ(readLong(drive, c.start, c.count, buffer.data()), 23u);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(system.requests.size(), c.asked ? 2u : 1u);
  }
}

namespace {

// A clock that the failing reads below move on, ten seconds each: a drive
// that hangs until the commands' timeout.
uint32_t hungClock = 0;
// The clock is not set back between cases, so only differences between its readings mean anything.
uint32_t readHungClock() { return hungClock; }

}  // namespace

// Reads sectors 100 to 126 with 113, the middle one, failing in each request that includes it, and
// varies only the time a failure takes. That shows whether the splitting goes on down to the one
// bad sector or stops early.
TEST(BadStretches, TheReadsOfABadStretchStopWhenItsTimeIsSpent) {
  struct Case {
    const char* name;
    uint32_t msPerFailure;
    // An upper bound. Halving 27 sectors down to one takes five splits (14, 7, 4, 2, 1), hence 1 +
    // 2 * 5 = 11 requests.
    size_t mostRequests;  // requests to the drive for the one chunk
    uint32_t unread;      // sectors given up
  };
  const Case cases[] = {
      // One hung sector, its pieces narrowed down to it: six timeouts, in budget.
      {"a hung sector", 10000, 11, 1},
      // Failures of no time at all never spend it.
      {"instant failures", 0, 11, 1},
      // Failures of a minute each: the first spends the budget, and the
      // chunk it was in is given up whole.
      {"a minute a failure", 60000, 1, 27},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSystem system;
    CdDrive drive;
    useScriptedSystem(&drive, &system);
    drive.clock = readHungClock;
    const uint32_t msPerFailure = c.msPerFailure;
    system.respond = [msPerFailure](const SystemRequest& request, uint8_t* data) -> uint32_t {
      const ReadLongPacket read = request.read();
      // The end is exclusive: 13 sectors from 100 stop at 112 and succeed, while 14 from 113 fail.
      if (read.startSector <= 113 && 113 < read.startSector + read.sectorCount) {
        // Time passes inside the request, so the drive layer sees it only by reading its clock
        // before and after.
        hungClock += msPerFailure;
        return ERROR_SEM_TIMEOUT;
      }
      std::memset(data, 0x11, size_t{read.sectorCount} * RAW_SECTOR_SIZE);
      return 0;
    };
    std::vector<uint8_t> buffer(CHUNK_BYTES);
    uint32_t unread = 0;
    ::testing::internal::CaptureStderr();
    // The timeout is returned even when 26 of the 27 sectors were read; unread tells which are
    // absent.
    EXPECT_EQ(readLongInPieces(drive, 100, CHUNK_SECTORS, buffer.data(), &unread), ERROR_SEM_TIMEOUT);
    ::testing::internal::GetCapturedStderr();
    // Comes before the checks, because a failed ASSERT leaves the test at once and system is local
    // to this pass.
    stopScriptedSystem();
    EXPECT_LE(system.requests.size(), c.mostRequests);
    // unread holds one bit per sector, so the number of set bits is the number of sectors given
    // up.
    EXPECT_EQ(static_cast<uint32_t>(__builtin_popcount(unread)), c.unread);
    ASSERT_EQ(drive.failures.stretchCount, 1u);
    const BadStretch& s = drive.failures.stretches[0];
    // Both ends belong to the stretch, hence the + 1: 113 to 113 is one sector, 100 to 126 is 27.
    EXPECT_EQ(s.unreadLast - s.unreadFirst + 1, static_cast<int32_t>(c.unread));
    // Only failed reads are charged to the stretch: one failure of a minute makes 60000, and
    // instant ones leave it at 0.
    EXPECT_EQ(s.spentMs, s.failedReads * c.msPerFailure);
  }
}
