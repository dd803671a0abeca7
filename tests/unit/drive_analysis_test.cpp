// The drive analysis as the drive sees it: which requests it makes in which
// order, where it reads, how long it pauses, and the defaults it fills in.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cdrom/cd_drive.h"
#include "dejitter/drive_analysis.h"
#include "platform/virtual/vdrive_config.h"
#include "scripted_system.h"

namespace {

// The calls the drive saw, in order, with runs of equal reads as one entry
// ("11 reads of 27 at 3525").
std::vector<std::string> callSummary(const ScriptedSystem& system) {
  std::vector<std::string> summary;
  std::string lastRead;
  uint32_t readsInARow = 0;
  // Writes out the run of reads collected so far. It has to come before any other entry is added,
  // or the reads would appear after a call they preceded. With no run open it does nothing.
  auto flushReads = [&] {
    if (readsInARow != 0) summary.push_back(std::to_string(readsInARow) + " reads " + lastRead);
    readsInARow = 0;
  };
  auto note = [&](const std::string& call) {
    flushReads();
    summary.push_back(call);
  };
  for (const SystemCall& call : system.calls) {
    if (call.kind == SystemCall::Close) note("close");
    if (call.kind == SystemCall::Sleep) note("sleep " + std::to_string(call.milliseconds));
    // Closes and sleeps are noted above. What is neither of these nor a request leaves no entry.
    if (call.kind != SystemCall::Request) continue;
    const SystemRequest& r = system.requests[call.request];
    if (r.isReadLong()) {
      const ReadLongPacket packet = r.read();
      const std::string read =
          "of " + std::to_string(packet.sectorCount) + " at " + std::to_string(packet.startSector);
      // A read of another length or place ends the run, so the spin-up reads and the measuring
      // reads share an entry only if nothing but equal reads lies between them.
      if (readsInARow != 0 && read != lastRead) flushReads();
      lastRead = read;
      ++readsInARow;
    } else if (r.function == CDROMDISK_DEVICESTATUS) {
      note("status");
    } else if (r.function == CDROMDISK_GETVOLUMESIZE) {
      note("size");
    } else {
      note("request " + std::to_string(r.function));
    }
  }
  // A list that ends in reads has no later call to write them out.
  flushReads();
  return summary;
}

// A system that answers the status and size requests from the script and
// every read with success.
void answerStatusAndSize(ScriptedSystem* system, uint32_t statusRc, uint32_t status, uint32_t sizeRc,
                         uint32_t size) {
  system->handle = 3;
  // The values are captured by copy, because the script is called long after this function has
  // returned.
  system->respond = [=](const SystemRequest& r, uint8_t* data) {
    auto answer = [&](uint32_t rc, uint32_t word) {
      // A failed request leaves the data as it was, as the caller must not rely on it.
      if (rc == 0) answerWord(data, word);
      return rc;
    };
    if (r.function == CDROMDISK_DEVICESTATUS) return answer(statusRc, status);
    if (r.function == CDROMDISK_GETVOLUMESIZE) return answer(sizeRc, size);
    return 0u;
  };
}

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
  // The figures follow from the settings. Without a given start it is half the disc size: 7051 / 2
  // = 3525, and 0xFFFFFFFF / 2 = 2147483647, which still fits the signed field. Spin-up takes one
  // read more than asked, so 10 gives 11 and 0 gives 1. The pause is in tenths of a second, so 255
  // gives 25500 ms. Each pass reads twice, so the default of 20 passes gives 40 reads. Request 97
  // is seen only where the start is worked out from the size.
  const Case cases[] = {
      {"the defaults", 0, RAW, 0, 7051, -1, 0, 10, 1,
       {"status", "size", "request 97", "11 reads of 27 at 3525", "sleep 100", "40 reads of 27 at 3525", "close"}, 0, 3525, 20},
      {"no spin-up read asked, no pause", 0, RAW, 0, 7051, 9, 3, 0, 0,
       {"status", "size", "1 reads of 27 at 9", "sleep 0", "6 reads of 27 at 9", "close"}, 0, 9, 3},
      {"the most spin-up and pause", 0, RAW, 0, 7051, -1, 1, 255, 255,
       {"status", "size", "request 97", "256 reads of 27 at 3525", "sleep 25500", "2 reads of 27 at 3525", "close"}, 0, 3525, 1},
      {"the largest disc", 0, RAW, 0, 0xFFFFFFFF, -1, 1, 0, 1,
       {"status", "size", "request 97", "1 reads of 27 at 2147483647", "sleep 100", "2 reads of 27 at 2147483647", "close"}, 0,
       2147483647, 1},
      {"no disc: no size asked, start 0", 0, RAW | STATUS_NO_DISC, 0, 7051, -1, 1, 0, 1,
       {"status", "1 reads of 27 at 0", "sleep 100", "2 reads of 27 at 0", "close"}, 0, 0, 1},
      {"no disc size: start 0", 0, RAW, 21, 7051, -1, 1, 0, 1,
       {"status", "size", "1 reads of 27 at 0", "sleep 100", "2 reads of 27 at 0", "close"}, 0, 0, 1},
      {"no raw reading: defaults filled, nothing read, drive left open", 0, STATUS_MSF_ADDRESSING, 0, 7051, -1, 0, 10, 1,
       {"status", "size", "request 97"}, 0, 3525, 20},
      {"the status request fails", 31, RAW, 0, 7051, -1, 0, 10, 1, {"status"}, 241, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSystem system;
    answerStatusAndSize(&system, c.statusRc, c.status, c.sizeRc, c.size);
    CdDrive cd;
    // The script is put in place before the drive is opened, so that the opening already goes to
    // it.
    useScriptedSystem(&cd, &system);
    ASSERT_EQ(openDrive(cd, 'd'), 0u);
    GrabSettings settings;
    settings.startSector = c.start;
    settings.sectorCount = c.passes;
    settings.spinupReads = c.spinup;
    settings.waitTenths = c.waitTenths;
    ::testing::internal::CaptureStderr();
    // The analysis writes its defaults back into the settings, which is why they are checked after
    // the call. When the status request fails they must still hold -1 and 0.
    const int exitCode = analyseDrive(settings, cd);
    ::testing::internal::GetCapturedStderr();
    // The lists are compared whole, so a request too many fails as surely as one missing or out of
    // order.
    EXPECT_EQ(callSummary(system), c.calls);
    EXPECT_EQ(exitCode, c.exitCode);
    EXPECT_EQ(settings.startSector, c.startAfter);
    EXPECT_EQ(settings.sectorCount, c.passesAfter);
    stopScriptedSystem();
  }
}
