// The MMC commands the program sends a real drive itself: through the
// kernel's SG_IO on the drive's own locked descriptor, each with a timeout,
// and each judged from every status the kernel gives back (the command's,
// the host's, the driver's, and the bytes left untransferred). libcdio keeps
// the drive's identification and its table of contents.
#pragma once

#include <cstdint>

#include "platform/cdio/cdio_translate.h"

// How a command ended.
enum class CommandEnding {
  good,            // status GOOD, every byte asked for delivered
  checkCondition,  // the drive reported an error, with its sense data when it gave any
  timedOut,        // no answer within the timeout: the host aborted the command
  refused,         // the call failed before the drive saw it (a transfer the host cannot carry)
  shortTransfer,   // status GOOD, but fewer bytes came than asked for
  failed,          // the host or its driver failed the command otherwise (a bus reset, a busy drive)
};

struct CommandResult {
  CommandEnding ending = CommandEnding::failed;
  SenseData sense;        // checkCondition: the drive's sense data, key -1 when it gave none
  uint32_t residual = 0;  // bytes asked for and not delivered
  int error = 0;          // refused: the call's errno
};

// What the kernel gave back for one command, in its own words.
struct KernelAnswer {
  int callResult = 0;         // what ioctl returned: 0, or -1 with error
  int error = 0;              // errno when the call failed
  uint8_t status = 0;         // the SCSI status byte
  uint16_t hostStatus = 0;    // the host adapter's status (0: fine, 3: timed out, ...)
  uint16_t driverStatus = 0;  // the driver's status (low nibble 6: timed out; bit 3: sense follows)
  int32_t residual = 0;       // bytes not transferred
  const uint8_t* sense = nullptr;  // the sense bytes written
  uint32_t senseLength = 0;
};

// The ending of a command from the kernel's answer. A command counts as
// good only with every status clear and nothing left untransferred.
CommandResult judgeCommand(const KernelAnswer& answer);

// The system return code of a read that ended so: 0 for good, the sense
// data's code for a check condition (ERROR_READ_FAULT without sense),
// ERROR_SEM_TIMEOUT for a timeout, ERROR_READ_FAULT for the rest.
uint32_t returnCodeOfCommand(const CommandResult& result);

// Sends one command of cdbLength bytes (at most 16) that brings length bytes
// into buffer (none when length is 0), with timeoutMs, through SG_IO on fd.
CommandResult sendCommand(int fd, const uint8_t* cdb, uint8_t cdbLength, uint8_t* buffer, uint32_t length,
                          uint32_t timeoutMs);

// The commands' blocks.
// READ CD of count whole CD-DA sectors (2352 bytes each, nothing else) from lba.
void readCdBlock(int32_t lba, uint32_t count, uint8_t cdb[12]);
// TEST UNIT READY.
void testUnitReadyBlock(uint8_t cdb[6]);
// SET CD SPEED: reading at kilobytesPerSecond (0xFFFF: the drive's fastest).
void setSpeedBlock(uint16_t kilobytesPerSecond, uint8_t cdb[12]);
// READ TOC of format (0, 1 or 2), times as minute, second, frame, length bytes.
void readTocBlock(uint8_t format, uint16_t length, uint8_t cdb[10]);
