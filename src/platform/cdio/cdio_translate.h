// What libcdio says about a real drive, in the terms the rest of the program
// uses: device status bits, packed disc times, control bytes and the
// system's return codes. Pure functions of values, so that they are tested
// without a drive.
#pragma once

#include <cdio/cdio.h>
#include <cdio/mmc.h>

#include <cstdint>

// The device status word from the drive's read, write and other
// capabilities; bit 11 when no disc can be read. libcdio says nothing of
// interleaving, prefetching or disc-time addressing, so those bits stay clear,
// and so do all of a capability word that libcdio marks as unknown or failed.
uint32_t statusOfCapabilities(cdio_drive_read_cap_t read, cdio_drive_write_cap_t write,
                              cdio_drive_misc_cap_t misc, bool discReadable);

// The packed disc time (minute << 16 | second << 8 | frame) of a logical
// sector number, 150 frames after 00:00:00. False for a negative number,
// CDIO_INVALID_LSN among them.
bool packedMsfOfLsn(lsn_t lsn, uint32_t* msf);

// A track's control byte: 0x40 for every format but audio, 0x02 when copying
// is permitted, 0x01 with pre-emphasis, 0x08 for four channels. A flag that
// libcdio cannot tell counts as clear.
uint8_t controlByteOf(track_format_t format, track_flag_t copyPermitted, track_flag_t preEmphasis,
                      int channels);

// The system return code for a libcdio result. With DRIVER_OP_MMC_SENSE_DATA,
// the drive's sense key and additional sense code tell more (senseKey < 0:
// no sense data). Codes outside libcdio's enum are a general failure.
uint32_t returnCodeOf(int driverCode, int senseKey, int additionalSense);
