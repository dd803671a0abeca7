// The requests before any read of a disc: the driver identified, the status
// word, the size, each step's outcome and line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/return_codes.h"
#include "cdrom/disc_session.h"
#include "scripted_system.h"

namespace {

// Runs openDisc once per row against a scripted system whose return codes come from that row. The
// list of functions shows that a missing driver or disc ends the sequence at once, while a failed
// status request does not: the size request still decides.
TEST(DiscSession, EachStepInTurnAndTheLineOfTheOneThatFails) {
  const struct {
    const char* name;
    uint32_t driverRc, statusRc, status, sizeRc;
    DriveStep step;
    std::vector<uint32_t> functions;  // the requests made, in order
    std::string line;
  } cases[] = {
      {"a disc", 0, 0, 0, 0, DriveStep::Ready,
       {CDROMDISK_GETDRIVER, CDROMDISK_DEVICESTATUS, CDROMDISK_GETVOLUMESIZE}, ""},
      {"no driver", 31, 0, 0, 0, DriveStep::NoDriver, {CDROMDISK_GETDRIVER}, "Err: couldn't get valid driver!"},
      {"no disc", 0, 0, STATUS_NO_DISC, 0, DriveStep::NoDisc, {CDROMDISK_GETDRIVER, CDROMDISK_DEVICESTATUS},
       "Err: no disk in CD drive!"},
      {"a failed status request: the size request tells", 0, 21, 0, 0, DriveStep::Ready,
       {CDROMDISK_GETDRIVER, CDROMDISK_DEVICESTATUS, CDROMDISK_GETVOLUMESIZE}, ""},
      {"no size", 0, 0, 0, 21, DriveStep::NoSize,
       {CDROMDISK_GETDRIVER, CDROMDISK_DEVICESTATUS, CDROMDISK_GETVOLUMESIZE}, "Err: couldn't determin CD size. RC="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSystem system;
    system.respond = [&c](const SystemRequest& r, uint8_t* data) {
      uint32_t rc = 0;
      if (r.function == CDROMDISK_GETDRIVER) rc = c.driverRc;
      if (r.function == CDROMDISK_DEVICESTATUS) rc = c.statusRc;
      if (r.function == CDROMDISK_GETVOLUMESIZE) rc = c.sizeRc;
      // Only a request that succeeds gets an answer. The size is 7050 sectors, 94 seconds at 75 a
      // second; the others get the row's status word.
      if (rc == 0) answerWord(data, r.function == CDROMDISK_GETVOLUMESIZE ? 7050 : c.status);
      return rc;
    };
    CdDrive drive;
    useScriptedSystem(&drive, &system);
    uint32_t sectors = 0;
    uint32_t sizeRc = 0;
    EXPECT_EQ(openDisc(drive, 'd', &sectors, &sizeRc), c.step);
    std::vector<uint32_t> functions;
    for (const SystemRequest& r : system.requests) functions.push_back(r.function);
    EXPECT_EQ(functions, c.functions);
    // The text for a missing size ends at "RC=" with no number; the code itself comes out through
    // sizeRc.
    EXPECT_EQ(driveStepText(c.step), c.line);
    // A size is handed over only when all steps passed; otherwise the count keeps its initial 0.
    EXPECT_EQ(sectors, c.step == DriveStep::Ready ? 7050u : 0u);
    // Rows that stop before the size request expect 0 here, so sizeRc must not carry the driver's
    // code 31.
    EXPECT_EQ(sizeRc, c.sizeRc);
    stopScriptedSystem();
  }
}

}  // namespace
