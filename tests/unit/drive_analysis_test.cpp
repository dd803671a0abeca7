// The drive analysis as the drive sees it: which requests it makes in which
// order, where it reads, how long it pauses, and the defaults it fills in.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cdrom/cd_drive.h"
#include "dejitter/drive_analysis.h"
#include "platform/virtual/vdrive_config.h"

namespace {

// The fake system: answers the status and size requests from a script and
// writes down every call, runs of equal reads as one entry.
struct FakeDrive {
  uint32_t statusRc = 0, status = 0;
  uint32_t sizeRc = 0, size = 0;
  std::vector<std::string> calls;
  std::string lastRead;
  uint32_t readsInARow = 0;

  void note(const std::string& call) {
    flushReads();
    calls.push_back(call);
  }
  void flushReads() {
    if (readsInARow != 0) calls.push_back(std::to_string(readsInARow) + " reads " + lastRead);
    readsInARow = 0;
  }
};
FakeDrive* fake = nullptr;

uint32_t readLe32(const uint8_t* b) { return b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24; }

ApiRet fakeOpen(const char*, HFile* handle, uint32_t*, uint32_t, uint32_t, uint32_t, uint32_t, void*) {
  *handle = 3;
  return 0;
}

ApiRet fakeIOCtl(HFile, uint32_t, uint32_t function, void* parameters, uint32_t, uint32_t*, void* data, uint32_t,
                 uint32_t*) {
  auto answer = [&](uint32_t rc, uint32_t word) {
    if (rc == 0) std::memcpy(data, &word, 4);  // little endian, as the tests run
    return rc;
  };
  if (function == CDROMDISK_DEVICESTATUS) {
    fake->note("status");
    return answer(fake->statusRc, fake->status);
  }
  if (function == CDROMDISK_GETVOLUMESIZE) {
    fake->note("size");
    return answer(fake->sizeRc, fake->size);
  }
  if (function == CDROMDISK_READLONG) {
    const uint8_t* p = static_cast<const uint8_t*>(parameters);
    const std::string read = "of " + std::to_string(p[5] | p[6] << 8) + " at " +
                             std::to_string(static_cast<int32_t>(readLe32(p + 7)));
    if (fake->readsInARow != 0 && read != fake->lastRead) fake->flushReads();
    fake->lastRead = read;
    ++fake->readsInARow;
    return 0;
  }
  fake->note("request " + std::to_string(function));
  return 0;
}

ApiRet fakeClose(HFile) {
  fake->note("close");
  return 0;
}

ApiRet fakeSleep(uint32_t milliseconds) {
  fake->note("sleep " + std::to_string(milliseconds));
  return 0;
}

const CdSystemCalls FAKE_CALLS = {fakeOpen, fakeIOCtl, fakeClose, fakeSleep};

}  // namespace

TEST(AnalyseDrive, RequestsPauseAndDefaults) {
  constexpr uint32_t RAW = VDRIVE_DEFAULT_STATUS;  // raw reading among the usual bits
  struct Case {
    const char* name;
    uint32_t statusRc, status, sizeRc, size;
    int32_t start;                  // -start, -1 when not given
    uint32_t passes;                // -len, 0 when not given
    uint8_t spinup, waitTenths;
    std::vector<std::string> calls;  // what the drive sees
    int exitCode;
    int32_t startAfter;             // the settings as the analysis leaves them
    uint32_t passesAfter;
  };
  const Case cases[] = {
      {"the defaults", 0, RAW, 0, 7051, -1, 0, 10, 1,
       {"status", "size", "11 reads of 27 at 3525", "sleep 100", "40 reads of 27 at 3525", "close"}, 0, 3525, 20},
      {"no spin-up read asked, no pause", 0, RAW, 0, 7051, 9, 3, 0, 0,
       {"status", "size", "1 reads of 27 at 9", "sleep 0", "6 reads of 27 at 9", "close"}, 0, 9, 3},
      {"the most spin-up and pause", 0, RAW, 0, 7051, -1, 1, 255, 255,
       {"status", "size", "256 reads of 27 at 3525", "sleep 25500", "2 reads of 27 at 3525", "close"}, 0, 3525, 1},
      {"the largest disc", 0, RAW, 0, 0xFFFFFFFF, -1, 1, 0, 1,
       {"status", "size", "1 reads of 27 at 2147483647", "sleep 100", "2 reads of 27 at 2147483647", "close"}, 0,
       2147483647, 1},
      {"no disc: no size asked, start 0", 0, RAW | STATUS_NO_DISC, 0, 7051, -1, 1, 0, 1,
       {"status", "1 reads of 27 at 0", "sleep 100", "2 reads of 27 at 0", "close"}, 0, 0, 1},
      {"no disc size: start 0", 0, RAW, 21, 7051, -1, 1, 0, 1,
       {"status", "size", "1 reads of 27 at 0", "sleep 100", "2 reads of 27 at 0", "close"}, 0, 0, 1},
      {"no raw reading: defaults filled, nothing read, drive left open", 0, STATUS_MSF_ADDRESSING, 0, 7051, -1, 0, 10, 1,
       {"status", "size"}, 0, 3525, 20},
      {"the status request fails", 31, RAW, 0, 7051, -1, 0, 10, 1, {"status"}, 241, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDrive drive{c.statusRc, c.status, c.sizeRc, c.size, {}, "", 0};
    fake = &drive;
    CdDrive cd;
    cd.calls = &FAKE_CALLS;
    ASSERT_EQ(openDrive(cd, 'd'), 0u);
    GrabSettings settings;
    settings.startSector = c.start;
    settings.sectorCount = c.passes;
    settings.spinupReads = c.spinup;
    settings.waitTenths = c.waitTenths;
    ::testing::internal::CaptureStderr();
    const int exitCode = analyseDrive(settings, cd);
    ::testing::internal::GetCapturedStderr();
    drive.flushReads();
    EXPECT_EQ(drive.calls, c.calls);
    EXPECT_EQ(exitCode, c.exitCode);
    EXPECT_EQ(settings.startSector, c.startAfter);
    EXPECT_EQ(settings.sectorCount, c.passesAfter);
    fake = nullptr;
  }
}
