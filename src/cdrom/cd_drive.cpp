#include "cdrom/cd_drive.h"

#include <cstdio>
#include <cstring>

#include "base/disc_time.h"
#include "base/little_endian.h"
#include "base/return_codes.h"
#include "base/sectors.h"
#include "platform/os/drive_files.h"
#include "platform/device/driver_messages.h"
#include "platform/os/interrupts.h"

const CdSystemCalls platformSystemCalls = {DosOpen, DosDevIOCtl, DosClose, DosSleep};

uint32_t systemMilliseconds() {
  uint32_t ms = 0;
  (void)DosQueryMsCount(&ms);
  return ms;
}

namespace {

constexpr uint8_t SIGNATURE[4] = {'C', 'D', '0', '1'};
constexpr uint32_t SIGNATURE_LENGTH = sizeof SIGNATURE;
constexpr uint32_t READ_LONG_ATTEMPTS = 11;
constexpr uint32_t OPEN_MODE = OPEN_FLAGS_DASD | OPEN_FLAGS_WRITE_THROUGH | OPEN_FLAGS_FAIL_ON_ERROR |
                               OPEN_FLAGS_NOINHERIT | OPEN_SHARE_DENYREADWRITE;

// The requests whose packet is the signature alone and whose answer is a
// 4-byte little-endian word.
uint32_t queryWord(CdDrive& drive, uint32_t category, uint32_t function, uint32_t* word) {
  uint8_t parameters[SIGNATURE_LENGTH];
  std::memcpy(parameters, SIGNATURE, SIGNATURE_LENGTH);
  uint8_t data[4] = {0, 0, 0, 0};
  uint32_t parameterLength = sizeof parameters;
  uint32_t dataLength = sizeof data;
  const uint32_t rc = drive.calls->devIOCtl(drive.driveHandle, category, function, parameters,
                                            sizeof parameters, &parameterLength, data, sizeof data,
                                            &dataLength);
  *word = rc == 0 ? readLe32(data) : 0;
  return rc;
}

}  // namespace

uint32_t openDrive(CdDrive& drive, char letter) {
  drive.driveName[0] = letter;
  drive.driveName[1] = ':';
  drive.driveName[2] = '\0';
  uint32_t actionTaken = 0;
  return drive.calls->open(drive.driveName, &drive.driveHandle, &actionTaken, 0, 0,
                           OPEN_ACTION_OPEN_IF_EXISTS, OPEN_MODE, nullptr);
}

uint32_t identifyDriver(CdDrive& drive) {
  uint32_t ignored = 0;
  return queryWord(drive, IOCTL_CDROMDISK, CDROMDISK_GETDRIVER, &ignored);
}

uint32_t queryDeviceStatus(CdDrive& drive, uint32_t* status) {
  return queryWord(drive, IOCTL_CDROMDISK, CDROMDISK_DEVICESTATUS, status);
}

uint32_t queryVolumeSize(CdDrive& drive, uint32_t* sectors) {
  uint32_t size = 0;
  const uint32_t rc = queryWord(drive, IOCTL_CDROMDISK, CDROMDISK_GETVOLUMESIZE, &size);
  if (rc == 0) *sectors = size;
  return rc;
}

namespace {

bool covers(int32_t first, uint32_t count, const FailingSpan& span) {
  return int64_t{first} <= span.first && int64_t{span.first} + span.count <= int64_t{first} + count;
}

// A failure known for these sectors: a span inside them that failed before.
const FailingSpan* knownFailure(const CdDrive& drive, int32_t first, uint32_t count) {
  for (uint32_t i = 0; i < drive.failures.knownCount; ++i) {
    if (covers(first, count, drive.failures.known[i])) return &drive.failures.known[i];
  }
  return nullptr;
}

void rememberFailure(CdDrive& drive, int32_t first, uint32_t count, uint32_t rc) {
  ReadFailures& f = drive.failures;
  if (f.knownCount < KNOWN_FAILURES) f.known[f.knownCount++] = FailingSpan{first, count, rc};
}

// The bad stretch that a failure of [first, first + count) belongs to: the
// latest, when it comes that close; else a new one.
BadStretch& stretchOf(CdDrive& drive, int32_t first, uint32_t count) {
  ReadFailures& f = drive.failures;
  const int64_t end = int64_t{first} + count;
  if (f.stretchCount > 0) {
    BadStretch& last = f.stretches[f.stretchCount - 1];
    if (end + BAD_STRETCH_REACH >= last.first && first <= int64_t{last.end} + BAD_STRETCH_REACH) return last;
  }
  if (f.stretchCount == BAD_STRETCHES) {
    for (uint32_t i = 1; i < BAD_STRETCHES; ++i) f.stretches[i - 1] = f.stretches[i];
    f.stretchCount -= 1;
    f.stretchesDropped += 1;
  }
  BadStretch& s = f.stretches[f.stretchCount++];
  s = BadStretch();
  s.first = first;
  s.end = static_cast<int32_t>(end);
  return s;
}

void noteFailure(CdDrive& drive, int32_t first, uint32_t count, uint32_t rc, uint32_t spentMs) {
  BadStretch& s = stretchOf(drive, first, count);
  if (first < s.first) s.first = first;
  if (int64_t{first} + count > s.end) s.end = static_cast<int32_t>(int64_t{first} + count);
  s.failedReads += 1;
  s.spentMs += spentMs;
  s.rc = rc;
}

void noteUnread(CdDrive& drive, int32_t first, uint32_t count) {
  BadStretch& s = stretchOf(drive, first, count);
  const int32_t last = static_cast<int32_t>(int64_t{first} + count - 1);
  if (s.unreadFirst < 0 || first < s.unreadFirst) s.unreadFirst = first;
  if (last > s.unreadLast) s.unreadLast = last;
}

// Whether the reads of the bad stretch around these sectors have used up its time.
bool budgetSpent(const CdDrive& drive, int32_t first, uint32_t count) {
  const ReadFailures& f = drive.failures;
  if (f.stretchCount == 0) return false;
  const BadStretch& last = f.stretches[f.stretchCount - 1];
  const int64_t end = int64_t{first} + count;
  return end + BAD_STRETCH_REACH >= last.first && first <= int64_t{last.end} + BAD_STRETCH_REACH &&
         last.spentMs >= BAD_STRETCH_BUDGET_MS;
}

// One read long request, tried as readLong says; function is the plain read
// or the one with C2 pointers. A drive that does not know the function
// answers at once, which is neither a failure of the disc nor told of.
uint32_t sendReadLong(CdDrive& drive, uint32_t function, int32_t startSector, uint16_t sectorCount,
                      uint8_t* buffer) {
  if (const FailingSpan* known = knownFailure(drive, startSector, sectorCount)) return known->rc;
  uint8_t parameters[14];
  std::memcpy(parameters, SIGNATURE, SIGNATURE_LENGTH);
  parameters[4] = 0;  // HSG: logical sector numbers
  writeLe16(parameters + 5, sectorCount);
  writeLe32(parameters + 7, static_cast<uint32_t>(startSector));
  parameters[11] = 0;  // reserved
  parameters[12] = 0;  // interleave size
  parameters[13] = 0;  // interleave skip factor
  // The driver takes the size of the data from the sector count; the data
  // length passed beside it stays 4 for every read, retries included.
  uint32_t parameterLength = sizeof parameters;
  uint32_t dataLength = 4;
  uint32_t rc = 0;
  for (uint32_t attempt = 0; attempt < READ_LONG_ATTEMPTS; ++attempt) {
    const uint32_t before = drive.clock();
    rc = drive.calls->devIOCtl(drive.driveHandle, IOCTL_CDROMDISK, function, parameters,
                               sizeof parameters, &parameterLength, buffer, 4, &dataLength);
    if (rc == 0) return 0;
    if (rc == ERROR_INVALID_FUNCTION && function == CDROMDISK_READLONG_C2) return rc;
    noteFailure(drive, startSector, sectorCount, rc, drive.clock() - before);
    if (retriedByTheDrive(rc)) rememberFailure(drive, startSector, sectorCount, rc);
    if (failsAgainWhenRetried(rc) || retriedByTheDrive(rc)) break;
  }
  if (!drive.quietFailures)
    std::fprintf(stderr, "Err: DosDevIOCtl 0x80 0x%x failed. RC=%ld\n", static_cast<unsigned>(function),
                 static_cast<long>(rc));
  return rc;
}

}  // namespace

uint32_t queryTransferLimit(CdDrive& drive) {
  uint32_t limit = 0;
  return queryWord(drive, IOCTL_CDROMDISK, CDROMDISK_GETTRANSFERLIMIT, &limit) == 0 ? limit : 0;
}

uint32_t readLong(CdDrive& drive, int32_t startSector, uint16_t sectorCount, uint8_t* buffer) {
  return sendReadLong(drive, CDROMDISK_READLONG, startSector, sectorCount, buffer);
}

uint32_t readLongC2(CdDrive& drive, int32_t startSector, uint16_t sectorCount, uint8_t* area) {
  return sendReadLong(drive, CDROMDISK_READLONG_C2, startSector, sectorCount, area);
}

namespace {

// Reads of the two sectors either side of a boundary between two pieces
// that may confirm the pieces continue each other, and rounds of reading
// the pieces again when none does.
constexpr uint32_t BOUNDARY_CHECKS = 4;
constexpr uint32_t PIECE_ROUNDS = 4;

// A sector whose samples are all the same (silence among them) looks the
// same at every shift, so it proves nothing about where a read began.
bool flatSector(const uint8_t* sector) {
  for (uint32_t i = 4; i < RAW_SECTOR_SIZE; ++i)
    if (sector[i] != sector[i % 4]) return false;
  return true;
}

// Whether the sector before `boundary` and the one at it, as two pieces gave
// them (around), are what one read across the boundary gives: then both
// pieces began at the same shift, as one read would have. Flat sectors on
// both sides are taken as they are.
bool piecesContinue(CdDrive& drive, int32_t boundary, const uint8_t* around) {
  if (flatSector(around) && flatSector(around + RAW_SECTOR_SIZE)) return true;
  uint8_t across[2 * RAW_SECTOR_SIZE];
  for (uint32_t i = 0; i < BOUNDARY_CHECKS; ++i)
    if (readLong(drive, boundary - 1, 2, across) == 0 && std::memcmp(across, around, sizeof across) == 0) return true;
  return false;
}

}  // namespace

uint32_t readLongInPieces(CdDrive& drive, int32_t startSector, uint16_t sectorCount, uint8_t* buffer,
                          uint32_t* unread) {
  *unread = 0;
  const uint32_t rc = readLong(drive, startSector, sectorCount, buffer);
  if (rc == 0 || sectorCount == 0) return rc;
  // A sector that no read delivers is silence, never what a failed request
  // happened to leave.
  if (sectorCount == 1 || (retriedByTheDrive(rc) && budgetSpent(drive, startSector, sectorCount))) {
    std::memset(buffer, 0, size_t{sectorCount} * RAW_SECTOR_SIZE);
    *unread = sectorCount >= 32 ? 0xFFFFFFFFu : (uint32_t{1} << sectorCount) - 1;
    noteUnread(drive, startSector, sectorCount);
    return rc;
  }
  // Each piece is a read of its own, which a drive that strays begins at a
  // shift of its own: two pieces are kept side by side only when a read
  // across their boundary shows them continuous. Pieces that never are
  // cannot be placed, and the second is taken as unread.
  const uint16_t first = sectorCount / 2;
  const uint16_t second = static_cast<uint16_t>(sectorCount - first);
  uint8_t* secondBytes = buffer + size_t{first} * RAW_SECTOR_SIZE;
  uint32_t firstUnread = 0;
  uint32_t secondUnread = 0;
  uint32_t firstRc = 0;
  uint32_t secondRc = 0;
  for (uint32_t round = 0; round < PIECE_ROUNDS; ++round) {
    firstRc = readLongInPieces(drive, startSector, first, buffer, &firstUnread);
    secondRc = readLongInPieces(drive, startSector + first, second, secondBytes, &secondUnread);
    const bool bothRead = (firstUnread >> (first - 1) & 1) == 0 && (secondUnread & 1) == 0;
    if (!bothRead || piecesContinue(drive, startSector + first, secondBytes - RAW_SECTOR_SIZE)) {
      *unread = firstUnread | secondUnread << first;
      return secondRc != 0 ? secondRc : firstRc;
    }
  }
  std::memset(secondBytes, 0, size_t{second} * RAW_SECTOR_SIZE);
  *unread = firstUnread | ((uint32_t{1} << second) - 1) << first;
  noteFailure(drive, startSector + first, second, ERROR_READ_FAULT, 0);
  noteUnread(drive, startSector + first, second);
  return ERROR_READ_FAULT;
}

uint8_t queryAudioDisk(CdDrive& drive) {
  uint8_t lowest = 0;
  uint8_t highest = 0;
  (void)queryTrackNumbers(drive, &lowest, &highest);
  return highest;
}

uint32_t queryTrackNumbers(CdDrive& drive, uint8_t* lowest, uint8_t* highest) {
  uint8_t parameters[SIGNATURE_LENGTH];
  std::memcpy(parameters, SIGNATURE, SIGNATURE_LENGTH);
  uint8_t data[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  uint32_t parameterLength = sizeof parameters;
  uint32_t dataLength = sizeof data;
  const uint32_t rc = drive.calls->devIOCtl(drive.driveHandle, IOCTL_CDROMAUDIO,
                                            CDROMAUDIO_GETAUDIODISK, parameters, sizeof parameters,
                                            &parameterLength, data, sizeof data, &dataLength);
  *lowest = rc == 0 ? data[0] : 0;
  *highest = rc == 0 ? data[1] : 0;
  return rc;
}

int32_t queryAudioTrack(CdDrive& drive, uint8_t track, uint8_t* control) {
  uint8_t parameters[5];
  std::memcpy(parameters, SIGNATURE, SIGNATURE_LENGTH);
  parameters[4] = track;
  uint8_t data[5] = {0, 0, 0, 0, 0};
  uint32_t parameterLength = sizeof parameters;
  uint32_t dataLength = sizeof data;
  const uint32_t rc = drive.calls->devIOCtl(drive.driveHandle, IOCTL_CDROMAUDIO,
                                            CDROMAUDIO_GETAUDIOTRACK, parameters, sizeof parameters,
                                            &parameterLength, data, sizeof data, &dataLength);
  if (rc != 0) {
    *control = 0;
    return 0;
  }
  *control = data[4];
  return msfToSector(readLe32(data));
}

uint32_t closeDrive(CdDrive& drive) { return drive.calls->close(drive.driveHandle); }

void setDriverMessages(bool shown) { showDriverMessages(shown); }

void catchGrabInterrupts() { catchInterrupts(); }

int grabInterrupt() { return caughtInterrupt(); }

bool driveReadsFile(const CdDrive& drive, const char* path, char* what, size_t whatSize) {
  // A drive behind stand-in calls has no device in the platform's table.
  return drive.calls == &platformSystemCalls && driveReadsFile(drive.driveHandle, path, what, whatSize);
}
