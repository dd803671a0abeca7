#include "platform/cdio/cdio_translate.h"

#include "base/disc_time.h"
#include "base/drive_bits.h"
#include "base/return_codes.h"

namespace {

constexpr uint32_t CAPABILITY_UNTOLD = CDIO_DRIVE_CAP_ERROR | CDIO_DRIVE_CAP_UNKNOWN;

// Sense keys and the additional sense code of the MMC commands.
constexpr int SENSE_NOT_READY = 0x2;
constexpr int SENSE_MEDIUM_ERROR = 0x3;
constexpr int SENSE_HARDWARE_ERROR = 0x4;
constexpr int SENSE_ILLEGAL_REQUEST = 0x5;
constexpr int SENSE_UNIT_ATTENTION = 0x6;
constexpr int ASC_ADDRESS_OUT_OF_RANGE = 0x21;

}  // namespace

uint32_t statusOfCapabilities(cdio_drive_read_cap_t read, cdio_drive_write_cap_t write,
                              cdio_drive_misc_cap_t misc, bool discReadable) {
  (void)misc;  // eject, lock, speed: nothing the status word carries
  uint32_t status = 0;
  if ((read & CAPABILITY_UNTOLD) == 0) {
    if (read & CDIO_DRIVE_CAP_READ_CD_DA) status |= STATUS_READS_RAW | STATUS_READS_CDDA;
    if (read & CDIO_DRIVE_CAP_READ_AUDIO) status |= STATUS_PLAYS_AUDIO;
  }
  if ((write & CAPABILITY_UNTOLD) == 0 && (write & CDIO_DRIVE_CAP_WRITE) != 0)
    status |= STATUS_CAN_WRITE;
  if (!discReadable) status |= STATUS_NO_DISC;
  return status;
}

bool packedMsfOfLsn(lsn_t lsn, uint32_t* msf) {
  if (lsn < 0) return false;
  *msf = packedMsfOfSector(static_cast<uint64_t>(lsn));
  return true;
}

uint8_t controlByteOf(track_format_t format, track_flag_t copyPermitted, track_flag_t preEmphasis,
                      int channels) {
  uint8_t control = 0;
  if (format != TRACK_FORMAT_AUDIO) control |= CONTROL_DATA;
  if (copyPermitted == CDIO_TRACK_FLAG_TRUE) control |= CONTROL_COPY_PERMITTED;
  if (preEmphasis == CDIO_TRACK_FLAG_TRUE) control |= CONTROL_PRE_EMPHASIS;
  if (channels == 4) control |= CONTROL_FOUR_CHANNELS;
  return control;
}

uint32_t returnCodeOf(int driverCode, int senseKey, int additionalSense) {
  struct Mapping {
    int from;
    uint32_t to;
  };
  // libcdio's results, and for sense data the drive's sense key.
  static constexpr Mapping DRIVER_CODES[] = {
      {DRIVER_OP_SUCCESS, NO_ERROR},
      {DRIVER_OP_ERROR, ERROR_READ_FAULT},
      {DRIVER_OP_UNSUPPORTED, ERROR_INVALID_FUNCTION},
      {DRIVER_OP_UNINIT, ERROR_NOT_READY},
      {DRIVER_OP_NOT_PERMITTED, ERROR_ACCESS_DENIED},
      {DRIVER_OP_BAD_PARAMETER, ERROR_INVALID_PARAMETER},
      {DRIVER_OP_BAD_POINTER, ERROR_INVALID_PARAMETER},
      {DRIVER_OP_NO_DRIVER, ERROR_GEN_FAILURE},
  };
  static constexpr Mapping SENSE_KEYS[] = {
      {SENSE_NOT_READY, ERROR_NOT_READY},
      {SENSE_UNIT_ATTENTION, ERROR_NOT_READY},
      {SENSE_MEDIUM_ERROR, ERROR_CRC},
      {SENSE_HARDWARE_ERROR, ERROR_GEN_FAILURE},
  };
  if (driverCode == DRIVER_OP_MMC_SENSE_DATA) {
    if (senseKey == SENSE_ILLEGAL_REQUEST)
      return additionalSense == ASC_ADDRESS_OUT_OF_RANGE ? ERROR_SECTOR_NOT_FOUND
                                                         : ERROR_INVALID_PARAMETER;
    for (const Mapping& m : SENSE_KEYS) {
      if (m.from == senseKey) return m.to;
    }
    return ERROR_READ_FAULT;
  }
  for (const Mapping& m : DRIVER_CODES) {
    if (m.from == driverCode) return m.to;
  }
  return ERROR_GEN_FAILURE;
}
