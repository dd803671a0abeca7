// The endings of the commands the program sends a real drive itself, judged
// from everything the kernel gives back, and the codes the reads end with.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "base/return_codes.h"
#include "platform/cdio/scsi_command.h"

namespace {

// Fixed-format sense data: MEDIUM ERROR, unrecovered read error.
const uint8_t MEDIUM_ERROR[18] = {0x70, 0, 0x03, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x11, 0x05, 0, 0, 0, 0};
// Descriptor format: ILLEGAL REQUEST, address out of range.
const uint8_t OUT_OF_RANGE[8] = {0x72, 0x05, 0x21, 0x00, 0, 0, 0, 0};

}  // namespace

TEST(ScsiCommand, EveryStatusTheKernelGivesDecidesTheEnding) {
  struct Case {
    const char* name;
    KernelAnswer answer;
    CommandEnding ending;
    uint32_t rc;
    // Stays -1 when the answer carries no sense data. Otherwise the key sits where the format puts
    // it: MEDIUM_ERROR (0x70) has its 3 in byte 2, OUT_OF_RANGE (0x72) its 5 in byte 1.
    int senseKey;
  };
  auto answer = [](int callResult, int error, uint8_t status, uint16_t host, uint16_t driver, int32_t resid,
                   const uint8_t* sense, uint32_t senseLength) {
    KernelAnswer a;
    a.callResult = callResult;
    a.error = error;
    a.status = status;
    a.hostStatus = host;
    a.driverStatus = driver;
    a.residual = resid;
    a.sense = sense;
    a.senseLength = senseLength;
    return a;
  };
  // In every row but the refused one the call itself returns 0, so the ending has to come from the
  // status fields, the residual and the sense. The host's timeout also leaves 63504 bytes over, 27
  // sectors of 2352, and must still end as timedOut, not as shortTransfer.
  const Case cases[] = {
      {"all clear", answer(0, 0, 0, 0, 0, 0, nullptr, 0), CommandEnding::good, NO_ERROR, -1},
      {"the host's timeout", answer(0, 0, 0, 0x03, 0, 63504, nullptr, 0), CommandEnding::timedOut, ERROR_SEM_TIMEOUT, -1},
      {"the driver's timeout", answer(0, 0, 0, 0, 0x06, 0, nullptr, 0), CommandEnding::timedOut, ERROR_SEM_TIMEOUT, -1},
      {"a medium error", answer(0, 0, 0x02, 0, 0x08, 0, MEDIUM_ERROR, 18), CommandEnding::checkCondition, ERROR_CRC, 3},
      {"sense in descriptor format", answer(0, 0, 0x02, 0, 0x08, 0, OUT_OF_RANGE, 8), CommandEnding::checkCondition,
       ERROR_SECTOR_NOT_FOUND, 5},
      {"a check condition without sense", answer(0, 0, 0x02, 0, 0, 0, nullptr, 0), CommandEnding::checkCondition,
       ERROR_READ_FAULT, -1},
      {"GOOD with bytes left over", answer(0, 0, 0, 0, 0, 2352, nullptr, 0), CommandEnding::shortTransfer,
       ERROR_READ_FAULT, -1},
      {"refused by the host", answer(-1, EIO, 0, 0, 0, 0, nullptr, 0), CommandEnding::refused, ERROR_READ_FAULT, -1},
      {"a bus reset", answer(0, 0, 0, 0x08, 0, 0, nullptr, 0), CommandEnding::failed, ERROR_READ_FAULT, -1},
      {"a busy drive", answer(0, 0, 0x08, 0, 0, 0, nullptr, 0), CommandEnding::failed, ERROR_READ_FAULT, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CommandResult r = judgeCommand(c.answer);
    EXPECT_EQ(static_cast<int>(r.ending), static_cast<int>(c.ending));
    // The ending alone does not settle the code: the three checkCondition rows give three
    // different codes, depending on their sense.
    EXPECT_EQ(returnCodeOfCommand(r), c.rc);
    EXPECT_EQ(r.sense.key, c.senseKey);
  }
}

TEST(ScsiCommand, AReadCdAsksForWholeAudioSectors) {
  // Left uninitialised, so the zeros expected below have to be written by readCdBlock too.
  uint8_t cdb[12];
  // Four different address bytes show up any mistake in their order: they go into bytes 2 to 5,
  // highest first. The count, 0x1B or 27 sectors, ends in byte 8.
  readCdBlock(0x01020304, 0x1B, cdb);
  const uint8_t expected[12] = {0xBE, 0x04, 0x01, 0x02, 0x03, 0x04, 0x00, 0x00, 0x1B, 0x78, 0x00, 0x00};
  EXPECT_EQ(std::memcmp(cdb, expected, sizeof expected), 0);
}
