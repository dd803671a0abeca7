// What libcdio says about a real drive, in the terms the rest of the program
// uses: device status bits, packed disc times, control bytes and the
// system's return codes. Pure functions of values, so that they are tested
// without a drive.
#pragma once

#include <cdio/cdio.h>
#include <cdio/mmc.h>

#include <cstddef>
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

// Sense data as far as the mapping needs it; key -1: the drive gave none.
struct SenseData {
  int key = -1;  // the sense key, 0 to 15
  int asc = 0;   // the additional sense code
  int ascq = 0;  // its qualifier
};

// The sense data of a fixed- or descriptor-format reply's fields: none (key
// -1) unless the response code is one of the current or deferred errors
// (0x70 to 0x73) and the key or the additional code says something.
SenseData senseDataOf(int responseCode, int senseKey, int additionalSense, int qualifier);

// True when a drive that answered TEST UNIT READY with this sense is worth
// waiting for: it is becoming ready (NOT READY 04/01), or the
// medium has just changed (UNIT ATTENTION). False for no medium and all else.
bool worthWaitingFor(const SenseData& sense);

// The system return code for a libcdio result. When the drive gave sense
// data (senseKey >= 0), its sense key and additional sense code tell what
// happened, whatever libcdio's code (its GNU/Linux driver says only
// DRIVER_OP_ERROR); otherwise libcdio's code does. Codes outside libcdio's
// enum are a general failure.
uint32_t returnCodeOf(int driverCode, int senseKey, int additionalSense);

// The lead-out of the first session (point A2 of session 1) in a full TOC
// (READ TOC format 2, times as minute, second, frame) of length bytes;
// CDIO_INVALID_LSN when the TOC holds none.
lsn_t firstSessionLeadOut(const uint8_t* toc, size_t length);
