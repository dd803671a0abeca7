/*
 * Pure mappings from what a drive or libcdio reports to the program's status bits, packed times,
 * control bytes and return codes. No state is shared and no device is touched. Sense data goes
 * through senseDataOf first, which turns a reply without an error into key -1; worthWaitingFor and
 * returnCodeOf then judge by the key it leaves. The full TOC parser works on raw bytes and checks
 * both their length and the time it finds.
 */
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
constexpr int ASC_NOT_READY_YET = 0x04;  // logical unit not ready, with the cause in the qualifier
constexpr int ASCQ_BECOMING_READY = 0x01;
constexpr int ASC_ADDRESS_OUT_OF_RANGE = 0x21;

}  // namespace

uint32_t statusOfCapabilities(cdio_drive_read_cap_t read, cdio_drive_write_cap_t write,
                              cdio_drive_misc_cap_t misc, bool discReadable) {
  (void)misc;  // eject, lock, speed: nothing the status word carries
  uint32_t status = 0;
  // The read and write words are judged apart, so a failed one clears only its own bits.
  if ((read & CAPABILITY_UNTOLD) == 0) {
    if (read & CDIO_DRIVE_CAP_READ_CD_DA) status |= STATUS_READS_RAW | STATUS_READS_CDDA;
    if (read & CDIO_DRIVE_CAP_READ_AUDIO) status |= STATUS_PLAYS_AUDIO;
    if (read & CDIO_DRIVE_CAP_READ_C2_ERRS) status |= STATUS_READS_C2;
  }
  if ((write & CAPABILITY_UNTOLD) == 0 && (write & CDIO_DRIVE_CAP_WRITE) != 0)
    status |= STATUS_CAN_WRITE;
  if (!discReadable) status |= STATUS_NO_DISC;
  return status;
}

// The sign is tested before the cast, since a negative number would become a huge unsigned sector.
// On false, msf is left unwritten.
bool packedMsfOfLsn(lsn_t lsn, uint32_t* msf) {
  if (lsn < 0) return false;
  *msf = packedMsfOfSector(static_cast<uint64_t>(lsn));
  return true;
}

uint8_t controlByteOf(track_format_t format, track_flag_t copyPermitted, track_flag_t preEmphasis,
                      int channels) {
  uint8_t control = 0;
  if (format != TRACK_FORMAT_AUDIO) control |= CONTROL_DATA;
  // Compared with TRUE because libcdio's error and unknown flags are nonzero too and would pass a
  // plain truth test.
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
  if (senseKey >= 0) {
    if (senseKey == SENSE_ILLEGAL_REQUEST)
      return additionalSense == ASC_ADDRESS_OUT_OF_RANGE ? ERROR_SECTOR_NOT_FOUND
                                                         : ERROR_INVALID_PARAMETER;
    for (const Mapping& m : SENSE_KEYS) {
      if (m.from == senseKey) return m.to;
    }
    // Keys outside the table end here, among them key 0 kept for its additional code.
    return ERROR_READ_FAULT;
  }
  if (driverCode == DRIVER_OP_MMC_SENSE_DATA) return ERROR_READ_FAULT;  // sense data that could not be had
  for (const Mapping& m : DRIVER_CODES) {
    if (m.from == driverCode) return m.to;
  }
  return ERROR_GEN_FAILURE;
}

SenseData senseDataOf(int responseCode, int senseKey, int additionalSense, int qualifier) {
  SenseData sense;
  const bool error = responseCode >= 0x70 && responseCode <= 0x73;
  // Key 0 with a nonzero additional code still counts as sense data; only when both are zero is
  // the key left at -1.
  if (!error || (senseKey == 0 && additionalSense == 0)) return sense;
  sense.key = senseKey;
  sense.asc = additionalSense;
  sense.ascq = qualifier;
  return sense;
}

bool worthWaitingFor(const SenseData& sense) {
  if (sense.key == SENSE_UNIT_ATTENTION) return true;
  return sense.key == SENSE_NOT_READY && sense.asc == ASC_NOT_READY_YET && sense.ascq == ASCQ_BECOMING_READY;
}

lsn_t firstSessionLeadOut(const uint8_t* toc, size_t length) {
  constexpr size_t HEADER = 4;
  constexpr size_t DESCRIPTOR = 11;
  constexpr uint8_t POINT_LEAD_OUT = 0xA2;
  if (length < HEADER) return CDIO_INVALID_LSN;
  // The length field does not count its own two bytes: 0x00 0x2E is 46, so the TOC ends at 48, the
  // header and four descriptors.
  const size_t told = HEADER - 2 + (size_t{toc[0]} << 8 | toc[1]);
  const size_t end = told < length ? told : length;
  // A descriptor cut off by the end is not read.
  for (size_t at = HEADER; at + DESCRIPTOR <= end; at += DESCRIPTOR) {
    const uint8_t* d = toc + at;
    if (d[0] != 1 || d[3] != POINT_LEAD_OUT) continue;
    const uint32_t frames = d[8] * FRAMES_PER_MINUTE + d[9] * FRAMES_PER_SECOND + d[10];
    // Checked before the subtraction, which is unsigned and would wrap below the lead-in. With 75
    // frames a second and a lead-in of 150, 45:10:20 is frame 203270 and gives sector 203120.
    if (d[9] >= 60 || d[10] >= FRAMES_PER_SECOND || frames < LEAD_IN_FRAMES) return CDIO_INVALID_LSN;
    return static_cast<lsn_t>(frames - LEAD_IN_FRAMES);
  }
  return CDIO_INVALID_LSN;
}
