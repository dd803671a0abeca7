/*
 * Builds SCSI command blocks for a CD drive, sends them through the kernel's SG_IO call and
 * reduces the kernel's answer to one ending. A block function fills the caller's bytes,
 * sendCommand hands them to ioctl and gathers the status fields, and judgeCommand turns those into
 * a CommandResult, which can then be mapped to a system return code. No state is kept between
 * calls.
 */
#include "platform/cdio/scsi_command.h"

#include <scsi/sg.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>

#include "base/return_codes.h"

namespace {

constexpr uint8_t STATUS_CHECK_CONDITION = 0x02;
constexpr uint16_t HOST_TIMED_OUT = 0x03;    // DID_TIME_OUT
constexpr uint16_t DRIVER_TIMED_OUT = 0x06;  // DRIVER_TIMEOUT, in the low nibble
constexpr uint16_t DRIVER_SENSE_FOLLOWS = 0x08;
constexpr uint8_t SENSE_BYTES = 32;

// Fixed format (response codes 70h, 71h) and descriptor format (72h, 73h).
SenseData senseOfBytes(const uint8_t* sense, uint32_t length) {
  if (sense == nullptr || length < 1) return SenseData();
  // Bit 7 is not part of the response code, so a first byte of F0h counts as 70h.
  const int response = sense[0] & 0x7F;
  if (response == 0x72 || response == 0x73) {
    // Descriptor format has its key and codes in bytes 1 to 3, so four bytes are enough; fixed
    // format needs fourteen to reach byte 13.
    if (length < 4) return SenseData();
    return senseDataOf(response, sense[1] & 0x0F, sense[2], sense[3]);
  }
  if (length < 14) return SenseData();
  return senseDataOf(response, sense[2] & 0x0F, sense[12], sense[13]);
}

void writeBe32(uint8_t* out, uint32_t v) {
  // Most significant byte first: 0x00012345 becomes 00 01 23 45.
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

}  // namespace

CommandResult judgeCommand(const KernelAnswer& a) {
  CommandResult r;
  // After a failed call the status fields say nothing about the command, so only errno is kept.
  if (a.callResult != 0) {
    r.ending = CommandEnding::refused;
    r.error = a.error;
    return r;
  }
  r.residual = a.residual > 0 ? static_cast<uint32_t>(a.residual) : 0;
  // Masking off the high nibble lets a driver status of 0x16 still count as a timeout.
  if (a.hostStatus == HOST_TIMED_OUT || (a.driverStatus & 0x0F) == DRIVER_TIMED_OUT) {
    r.ending = CommandEnding::timedOut;
    return r;
  }
  if (a.status == STATUS_CHECK_CONDITION || (a.driverStatus & DRIVER_SENSE_FOLLOWS) != 0) {
    r.ending = CommandEnding::checkCondition;
    r.sense = senseOfBytes(a.sense, a.senseLength);
    return r;
  }
  if (a.status != 0 || a.hostStatus != 0 || (a.driverStatus & 0x0F) != 0) {
    r.ending = CommandEnding::failed;
    return r;
  }
  // A residual decides the ending only here, once every status is clear.
  r.ending = r.residual != 0 ? CommandEnding::shortTransfer : CommandEnding::good;
  return r;
}

uint32_t returnCodeOfCommand(const CommandResult& result) {
  switch (result.ending) {
    case CommandEnding::good:
      return NO_ERROR;
    case CommandEnding::checkCondition:
      return result.sense.key >= 0 ? returnCodeOf(DRIVER_OP_ERROR, result.sense.key, result.sense.asc)
                                   : ERROR_READ_FAULT;
    case CommandEnding::timedOut:
      return ERROR_SEM_TIMEOUT;
    default:
      return ERROR_READ_FAULT;
  }
}

CommandResult sendCommand(int fd, const uint8_t* cdb, uint8_t cdbLength, uint8_t* buffer, uint32_t length,
                          uint32_t timeoutMs) {
  uint8_t command[16] = {0};
  std::memcpy(command, cdb, cdbLength < sizeof command ? cdbLength : sizeof command);
  uint8_t sense[SENSE_BYTES] = {0};
  sg_io_hdr_t h;
  std::memset(&h, 0, sizeof h);
  h.interface_id = 'S';
  h.cmd_len = cdbLength;
  h.cmdp = command;
  h.dxfer_direction = length > 0 ? SG_DXFER_FROM_DEV : SG_DXFER_NONE;
  h.dxfer_len = length;
  h.dxferp = length > 0 ? buffer : nullptr;
  h.mx_sb_len = sizeof sense;
  h.sbp = sense;
  h.timeout = timeoutMs;
  KernelAnswer a;
  a.callResult = ioctl(fd, SG_IO, &h) == 0 ? 0 : -1;
  // errno is read straight after ioctl, before another call can change it.
  a.error = a.callResult != 0 ? errno : 0;
  a.status = h.status;
  a.hostStatus = h.host_status;
  a.driverStatus = h.driver_status;
  a.residual = h.resid;
  a.sense = sense;
  // Only the sense bytes the kernel says it wrote are parsed, not the zeros that fill the rest.
  a.senseLength = h.sb_len_wr < sizeof sense ? h.sb_len_wr : sizeof sense;
  return judgeCommand(a);
}

void readCdBlock(int32_t lba, uint32_t count, uint8_t cdb[12]) {
  std::memset(cdb, 0, 12);
  cdb[0] = 0xBE;
  cdb[1] = 0x04;  // expected sector type: CD-DA
  // A negative address goes out in two's complement: -150 is sent as FF FF FF 6A.
  writeBe32(cdb + 2, static_cast<uint32_t>(lba));
  cdb[6] = static_cast<uint8_t>(count >> 16);
  cdb[7] = static_cast<uint8_t>(count >> 8);
  cdb[8] = static_cast<uint8_t>(count);
  cdb[9] = 0x78;  // the whole 2352 bytes of an audio sector, as libcdio asks for them
}

void testUnitReadyBlock(uint8_t cdb[6]) { std::memset(cdb, 0, 6); }

void setSpeedBlock(uint16_t kilobytesPerSecond, uint8_t cdb[12]) {
  std::memset(cdb, 0, 12);
  cdb[0] = 0xBB;
  cdb[2] = static_cast<uint8_t>(kilobytesPerSecond >> 8);
  cdb[3] = static_cast<uint8_t>(kilobytesPerSecond);
  cdb[4] = 0xFF;  // writing: unchanged
  cdb[5] = 0xFF;
}

void readTocBlock(uint8_t format, uint16_t length, uint8_t cdb[10]) {
  std::memset(cdb, 0, 10);
  cdb[0] = 0x43;
  cdb[1] = 0x02;  // times as minute, second, frame
  cdb[2] = format & 0x0F;
  cdb[7] = static_cast<uint8_t>(length >> 8);
  cdb[8] = static_cast<uint8_t>(length);
}
