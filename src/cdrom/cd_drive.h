// The open CD-ROM drive and every request the program makes of it. Each
// request is one device call with the packet laid out as the CD-ROM driver
// expects it; the return codes are the system's, 0 on success.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/drive_bits.h"
#include "cdrom/system_calls.h"

// The milliseconds of a clock that only goes forward.
using MillisecondClock = uint32_t (*)();

// The system's clock (DosQueryMsCount).
uint32_t systemMilliseconds();

// A stretch of the disc whose reads fail: sectors the drive could not read
// (or did not answer for) near one another, and what they have cost.
struct BadStretch {
  int32_t first = 0;           // the first sector of the failed reads
  int32_t end = 0;             // the sector past the last of them
  int32_t unreadFirst = -1;    // the first sector given up as unread; -1 for none yet
  int32_t unreadLast = -1;     // the last of them
  uint32_t failedReads = 0;    // reads that failed here
  uint32_t spentMs = 0;        // the time those reads took
  uint32_t rc = 0;             // the code of the last of them
};

// What the drive has shown it cannot read. A read that the drive tried hard
// at and failed (retriedByTheDrive) fails again at that size: a later read
// of the same sectors, or of more around them, fails at once without a
// request, so that a bad sector is asked for once at each size of piece.
constexpr uint32_t KNOWN_FAILURES = 128;
constexpr uint32_t BAD_STRETCHES = 64;
// The time the reads of one bad stretch may take before the rest of it is
// given up unread, and how close a failure must come to a stretch to count
// as part of it.
constexpr uint32_t BAD_STRETCH_BUDGET_MS = 60000;
constexpr uint32_t BAD_STRETCH_REACH = 27;

struct FailingSpan {
  int32_t first;
  uint32_t count;
  uint32_t rc;
};

struct ReadFailures {
  FailingSpan known[KNOWN_FAILURES];
  uint32_t knownCount = 0;
  BadStretch stretches[BAD_STRETCHES];  // the latest last; the oldest dropped when full
  uint32_t stretchCount = 0;
  uint32_t stretchesDropped = 0;
};

struct CdDrive {
  char driveName[3] = {0, 0, 0};                       // the letter, ':' and a zero byte
  HFile driveHandle = 0;                               // set by openDrive
  const CdSystemCalls* calls = &platformSystemCalls;  // where the requests go
  MillisecondClock clock = systemMilliseconds;         // what the reads of a bad stretch are timed with
  bool quietFailures = false;  // failed reads print no line each: the caller reports the bad stretches
  ReadFailures failures;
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

// The most sectors one read carries through the drive's host, as far as it
// is known; 0 for no limit known, or when the request fails.
uint32_t queryTransferLimit(CdDrive& drive);

// Reads sectorCount raw sectors from startSector into buffer (sectorCount *
// 2352 bytes), trying up to 11 times, or once for a failure that no retry
// mends (failsAgainWhenRetried) or that the drive has tried hard at already
// (retriedByTheDrive); after the last failure prints one error line, unless
// drive.quietFailures. A read of sectors that have failed so before fails
// at once, with no request and no line. The buffer keeps whatever a failed
// read left in it.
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
// the return code of a read that failed. Once the reads of a bad stretch
// have taken BAD_STRETCH_BUDGET_MS, a failing piece there is not split
// further: all its sectors count as unread.
uint32_t readLongInPieces(CdDrive& drive, int32_t startSector, uint16_t sectorCount, uint8_t* buffer,
                          uint32_t* unread);

// Highest track number of the disc; 0 when the request fails.
uint8_t queryAudioDisk(CdDrive& drive);

// The lowest and highest track numbers of the disc (a disc may begin at a
// track other than 1); the request's return code, both 0 when it fails.
uint32_t queryTrackNumbers(CdDrive& drive, uint8_t* lowest, uint8_t* highest);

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
