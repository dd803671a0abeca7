// The open CD-ROM drive and every request the program makes of it. Each
// request is one device call with the packet laid out as the CD-ROM driver
// expects it; the return codes are the system's, 0 on success.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/drive_bits.h"
#include "cdrom/system_calls.h"

struct CdDrive {
  char driveName[3] = {0, 0, 0};                       // the letter, ':' and a zero byte
  HFile driveHandle = 0;                               // set by openDrive
  const CdSystemCalls* calls = &platformSystemCalls;  // where the requests go
};

// Opens the drive named by letter (taken unchanged) as a whole device, read
// only and shared with nobody.
uint32_t openDrive(CdDrive& drive, char letter);

// Asks the device driver to identify itself; the answer is not examined.
uint32_t identifyDriver(CdDrive& drive);

// Reads the device status word; when the request fails the word is 0.
uint32_t queryDeviceStatus(CdDrive& drive, uint32_t* status);

// Reads the disc size in sectors, the first sector number past the disc.
uint32_t queryVolumeSize(CdDrive& drive, uint32_t* sectors);

// Reads sectorCount raw sectors from startSector into buffer (sectorCount *
// 2352 bytes), trying up to 11 times, or once for a failure that no retry
// mends (failsAgainWhenRetried); after the last failure prints one error line. The buffer keeps whatever a failed read left in it.
uint32_t readLong(CdDrive& drive, int32_t startSector, uint16_t sectorCount, uint8_t* buffer);

// Reads as readLong does, with the drive's C2 error pointers: area holds
// sectorCount * 2352 bytes of sectors, then sectorCount * 294 bytes of
// pointers (a bit per byte, most significant first, set where the drive
// could not correct it). A drive that cannot report them answers
// ERROR_INVALID_FUNCTION, which prints nothing.
uint32_t readLongC2(CdDrive& drive, int32_t startSector, uint16_t sectorCount, uint8_t* area);

// Reads as readLong does; when that fails, reads the span again in halves,
// and those in halves, down to single sectors, so that every sector that a
// read delivers is in buffer. A sector that no read delivers is zeros in
// buffer and sets bit i of *unread for sector startSector + i (sectorCount
// is at most 32). Each piece is its own read: two pieces are kept side by
// side only when a read across their boundary shows them continuous; when
// no round of reading gives that, the later piece counts as unread and the
// return code is ERROR_READ_FAULT. Gives 0 when every sector was read, else
// the return code of a read that failed.
uint32_t readLongInPieces(CdDrive& drive, int32_t startSector, uint16_t sectorCount, uint8_t* buffer,
                          uint32_t* unread);

// Highest track number of the disc; 0 when the request fails.
uint8_t queryAudioDisk(CdDrive& drive);

// First sector of a track and, through control, its control byte; sector 0
// and control 0 when the request fails.
int32_t queryAudioTrack(CdDrive& drive, uint8_t track, uint8_t* control);

// Lets the libraries behind real drives print their own diagnostics on
// standard error (for -debug), or keeps them back, the default.
void setDriverMessages(bool shown);

// Whether the file at path, by whatever path or link, is one the open drive
// reads its disc from (a drive description, a CUE sheet, a data file of an
// image), which an output there would destroy. what receives a description
// of the file, such as "the virtual drive 'd.vdrive'".
bool driveReadsFile(const CdDrive& drive, const char* path, char* what, size_t whatSize);

// From here on SIGINT, SIGTERM and SIGHUP are noted for the grab instead of
// ending the program; a second one ends it at once with 128 + its number.
void catchGrabInterrupts();

// The signal noted since catchGrabInterrupts, 0 when none came.
int grabInterrupt();

// Closes the drive; no request may follow.
uint32_t closeDrive(CdDrive& drive);
