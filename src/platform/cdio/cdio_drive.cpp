#include "platform/cdio/cdio_drive.h"

#include <cdio/cdio.h>
#include <cdio/logging.h>
#include <cdio/mmc.h>
#include <fcntl.h>
#include <linux/cdrom.h>
#include <sys/ioctl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "base/sectors.h"
#include "platform/cdio/cdio_disc_info.h"
#include "platform/cdio/cdio_translate.h"
#include "platform/cdio/scsi_command.h"
#include "platform/cdio/split_read.h"
#include "platform/device/device_waits.h"
#include "platform/device/drive_fault.h"
#include "platform/device/drive_letters.h"
#include "platform/device/driver_messages.h"
#include "base/return_codes.h"

namespace {

// libcdio's own handler prints warnings on standard output and ends the
// process on errors; this one does neither.
void logHandler(cdio_log_level_t level, const char message[]) {
  (void)level;
  if (!driverMessagesShown() || message == nullptr) return;
  std::string line(message);
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  std::fprintf(stderr, "libcdio: %s\n", line.c_str());
}

// How long a drive that is becoming ready (a disc just put in, spinning up)
// is waited for, and how often it is asked.
constexpr uint32_t READY_WAIT_MS = 5000;
constexpr uint32_t READY_POLL_MS = 200;
// How long the lock is tried: just after a disc goes in, udev holds the
// device for a moment.
constexpr uint32_t LOCK_WAIT_MS = 3000;
constexpr uint32_t LOCK_POLL_MS = 100;
// The timeouts of the commands the backend sends itself (libcdio 2.1's
// GNU/Linux driver passes none to the kernel, whose own default is a
// minute): a read, and a command that may have to wait for the disc to spin
// up. VOSTREL2_COMMAND_TIMEOUT_MS sets both, for tests of a drive that hangs.
constexpr uint32_t READ_TIMEOUT_MS = 10000;
constexpr uint32_t SPIN_UP_TIMEOUT_MS = 30000;
// The speed a sector that failed is read again at, in times the speed of
// audio; the drive's fastest (0) afterwards.
constexpr int SLOW_READ_SPEED = 4;
constexpr int FASTEST_SPEED = 0;

struct Timeouts {
  uint32_t readMs = READ_TIMEOUT_MS;
  uint32_t spinUpMs = SPIN_UP_TIMEOUT_MS;
};

Timeouts commandTimeouts() {
  Timeouts t;
  const char* given = std::getenv("VOSTREL2_COMMAND_TIMEOUT_MS");
  if (given == nullptr || given[0] == '\0') return t;
  char* end = nullptr;
  const unsigned long ms = std::strtoul(given, &end, 10);
  if (*end != '\0' || ms == 0 || ms > 600000) return t;
  t.readMs = static_cast<uint32_t>(ms);
  t.spinUpMs = static_cast<uint32_t>(ms);
  return t;
}

struct CdioDrive {
  CdIo_t* cdio;
  int lockFd;        // the device node, locked
  bool cdromDevice;  // a block device that the kernel's CD-ROM layer drives
  char driveName[3];  // "D:", for the line that says the device is no drive
  std::string path;   // the device node's path, for the same line
  bool shapeKnown;    // the fields below have been read from the disc
  track_t lastTrack;  // the highest track
  lsn_t discEnd;      // the lead-out of the disc's last session
  Timeouts timeouts;
  uint16_t largestRead;     // the largest transfer the host carries, from the system or found; 0: not known
  uint16_t suspectedLimit;  // a size the host refused once where smaller reads of the same sectors went
  bool lastRefused;         // the host refused the last READ CD for its size
  uint8_t* scratch;         // one piece of a split read
  uint16_t scratchSectors;  // its size
  uint32_t poisonSeed;      // a new seed for every buffer made unplaceable
  SplitCounts split;        // what the split reads have cost, shown with the driver's messages
  uint32_t shortTransfers;  // reads that came back short
  uint32_t timedOutReads;   // reads that timed out
  uint32_t slowRereads;     // sectors read again at a lower speed
};

CdioDrive* self(void* state) { return static_cast<CdioDrive*>(state); }

// The lead-out's sector number: the disc size, and the first sector no read may touch.
bool leadOut(CdIo_t* cdio, lsn_t* lsn) {
  *lsn = cdio_get_track_lsn(cdio, CDIO_CDROM_LEADOUT_TRACK);
  return *lsn != CDIO_INVALID_LSN && *lsn >= 0;
}

bool discTracks(CdIo_t* cdio, track_t* first, track_t* last) {
  *first = cdio_get_first_track_num(cdio);
  *last = cdio_get_last_track_num(cdio);
  return *first != CDIO_INVALID_TRACK && *last != CDIO_INVALID_TRACK && *first <= *last;
}

// The disc's tracks and its lead-out, every session's: on an enhanced CD
// (audio, then a data session) the data track is listed, and the audio
// session's end lies SESSION_GAP_SECTORS before it, where every reader of
// the table puts it.
bool readShape(CdioDrive* d) {
  if (d->shapeKnown) return true;
  track_t first;
  track_t last;
  lsn_t end;
  if (!discTracks(d->cdio, &first, &last) || !leadOut(d->cdio, &end)) return false;
  d->lastTrack = last;
  d->discEnd = end;
  d->shapeKnown = true;
  return true;
}

Attempt askReady(void* context) {
  const CdioDrive* d = static_cast<const CdioDrive*>(context);
  uint8_t cdb[6];
  testUnitReadyBlock(cdb);
  const CommandResult r = sendCommand(d->lockFd, cdb, sizeof cdb, nullptr, 0, d->timeouts.spinUpMs);
  if (r.ending == CommandEnding::good) return Attempt::done;
  return r.ending == CommandEnding::checkCondition && worthWaitingFor(r.sense) ? Attempt::tryAgain : Attempt::givenUp;
}

// Waits while the drive says it is becoming ready, a few seconds at most.
void waitUntilReady(CdioDrive* d, SleepCall sleep) {
  (void)attemptFor(askReady, d, sleep, READY_WAIT_MS, READY_POLL_MS);
}

struct LockAttempt {
  int fd;
  bool exclusive;
};

Attempt tryLock(void* context) {
  const LockAttempt* a = static_cast<const LockAttempt*>(context);
  if (flock(a->fd, (a->exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) return Attempt::done;
  return errno == EWOULDBLOCK ? Attempt::tryAgain : Attempt::givenUp;
}

// Takes the lock, trying again for a few seconds while someone else holds it.
bool lockDevice(int fd, bool exclusive, SleepCall sleep) {
  LockAttempt a{fd, exclusive};
  return attemptFor(tryLock, &a, sleep, LOCK_WAIT_MS, LOCK_POLL_MS) == Attempt::done;
}

uint32_t identify(void* state) {
  // Anything can be opened; only a CD-ROM device that answers an inquiry is a drive.
  const CdioDrive* d = self(state);
  cdio_hwinfo_t info;
  if (!d->cdromDevice || !cdio_get_hwinfo(d->cdio, &info)) {
    printDriveFault(d->driveName, d->path, "not a CD drive");
    return ERROR_INVALID_FUNCTION;
  }
  return NO_ERROR;
}

uint32_t deviceStatus(void* state, uint32_t* status) {
  CdioDrive* d = self(state);
  cdio_drive_read_cap_t read = 0;
  cdio_drive_write_cap_t write = 0;
  cdio_drive_misc_cap_t misc = 0;
  cdio_get_drive_cap(d->cdio, &read, &write, &misc);
  *status = statusOfCapabilities(read, write, misc, readShape(d));
  return NO_ERROR;
}

uint32_t volumeSize(void* state, uint32_t* sectors) {
  CdioDrive* d = self(state);
  if (!readShape(d)) return ERROR_NOT_READY;
  *sectors = static_cast<uint32_t>(d->discEnd);
  return NO_ERROR;
}

// Reads one sector again at a lower speed, where the drive lets its speed
// be set, and gives the drive its fastest speed back; the read's code, or
// rc when the speed cannot be lowered.
uint32_t readSlowly(CdioDrive* d, int32_t sector, uint8_t* buffer, uint32_t rc) {
  if (ioctl(d->lockFd, CDROM_SELECT_SPEED, SLOW_READ_SPEED) != 0) return rc;
  d->slowRereads += 1;
  fillUnplaceable(buffer, 1, ++d->poisonSeed);
  uint8_t cdb[12];
  readCdBlock(sector, 1, cdb);
  const uint32_t slow = returnCodeOfCommand(sendCommand(d->lockFd, cdb, sizeof cdb, buffer, RAW_SECTOR_SIZE,
                                                        d->timeouts.readMs));
  (void)ioctl(d->lockFd, CDROM_SELECT_SPEED, FASTEST_SPEED);
  return slow;
}

// One READ CD of count sectors. The buffer is made unplaceable first, and
// again after any failure, so that nothing the drive did not deliver (a
// short transfer's stale bytes among it) is ever taken for audio. A sector
// the drive could not read is read once more, slowly. *refused: the host
// would not carry the transfer (the call failed before the drive saw it).
uint32_t readOnce(void* state, int32_t start, uint16_t count, uint8_t* buffer, bool* refused) {
  CdioDrive* d = self(state);
  fillUnplaceable(buffer, count, ++d->poisonSeed);
  uint8_t cdb[12];
  readCdBlock(start, count, cdb);
  const CommandResult r =
      sendCommand(d->lockFd, cdb, sizeof cdb, buffer, uint32_t{count} * RAW_SECTOR_SIZE, d->timeouts.readMs);
  *refused = r.ending == CommandEnding::refused;
  d->lastRefused = *refused;
  if (r.ending == CommandEnding::shortTransfer) d->shortTransfers += 1;
  if (r.ending == CommandEnding::timedOut) d->timedOutReads += 1;
  uint32_t rc = returnCodeOfCommand(r);
  if (rc == ERROR_CRC && count == 1) rc = readSlowly(d, start, buffer, rc);
  if (rc != NO_ERROR) fillUnplaceable(buffer, count, ++d->poisonSeed);
  return rc;
}

bool haveScratch(CdioDrive* d, uint16_t sectors) {
  if (d->scratch != nullptr && d->scratchSectors >= sectors) return true;
  delete[] d->scratch;
  d->scratch = new (std::nothrow) uint8_t[size_t{sectors} * RAW_SECTOR_SIZE];
  d->scratchSectors = d->scratch != nullptr ? sectors : 0;
  return d->scratch != nullptr;
}

uint32_t readRaw(void* state, int32_t start, uint16_t count, uint8_t* buffer) {
  CdioDrive* d = self(state);
  if (count == 0) return NO_ERROR;
  if (!readShape(d)) return ERROR_NOT_READY;
  // A read past the lead-out would come back short.
  if (start < 0 || int64_t{start} + count > d->discEnd) return ERROR_SECTOR_NOT_FOUND;
  if (d->largestRead != 0 && count > d->largestRead) {
    if (!haveScratch(d, d->largestRead)) return ERROR_NOT_ENOUGH_MEMORY;
    return readInPieces(readOnce, d, start, count, &d->largestRead, buffer, d->scratch, &d->split);
  }
  bool refused = false;
  const uint32_t rc = readOnce(d, start, count, buffer, &refused);
  if (!refused || count == 1) return rc;
  // A refusal may be the host's limit on a transfer, or a passing fault of
  // the host: the same sectors go again in pieces of about half, and the
  // size counts as the host's limit once it is refused again where smaller
  // reads went.
  uint16_t piece = smallerPiece(count);
  if (!haveScratch(d, piece)) return ERROR_NOT_ENOUGH_MEMORY;
  const uint32_t pieces = readInPieces(readOnce, d, start, count, &piece, buffer, d->scratch, &d->split);
  // The smaller reads were carried when the last of them was, whether or
  // not the pieces continued each other (a drive that strays places each).
  if (!d->lastRefused) {
    if (d->suspectedLimit != 0 && count >= d->suspectedLimit) d->largestRead = piece;
    else d->suspectedLimit = count;
  }
  return pieces;
}

uint32_t transferLimit(void* state, uint32_t* sectors) {
  *sectors = self(state)->largestRead;
  return NO_ERROR;
}

// A read with the C2 error field: one READ CD of CD-DA sectors, each
// followed by its 294 bytes of pointers, split into the sectors and the
// pointers. Not split for the host: a read larger than it carries fails,
// and the caller reads without pointers.
uint32_t readRawC2(void* state, int32_t start, uint16_t count, uint8_t* buffer, uint8_t* pointers) {
  CdioDrive* d = self(state);
  if (count == 0) return NO_ERROR;
  if (!readShape(d)) return ERROR_NOT_READY;
  if (start < 0 || int64_t{start} + count > d->discEnd) return ERROR_SECTOR_NOT_FOUND;
  if (d->largestRead != 0 && count > d->largestRead) return ERROR_READ_FAULT;
  constexpr uint32_t BLOCK = RAW_SECTOR_SIZE + C2_POINTER_BYTES;
  uint8_t* area = new (std::nothrow) uint8_t[size_t{count} * BLOCK];
  if (area == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  uint8_t cdb[12];
  readCdBlock(start, count, cdb);
  cdb[9] |= 0x02;  // the C2 error pointers after each sector's bytes
  const CommandResult r = sendCommand(d->lockFd, cdb, sizeof cdb, area, uint32_t{count} * BLOCK, d->timeouts.readMs);
  const uint32_t rc = returnCodeOfCommand(r);
  if (rc == NO_ERROR) {
    for (uint16_t i = 0; i < count; ++i) {
      std::memcpy(buffer + size_t{i} * RAW_SECTOR_SIZE, area + size_t{i} * BLOCK, RAW_SECTOR_SIZE);
      std::memcpy(pointers + size_t{i} * C2_POINTER_BYTES, area + size_t{i} * BLOCK + RAW_SECTOR_SIZE,
                  C2_POINTER_BYTES);
    }
  }
  delete[] area;
  return rc;
}

uint32_t audioDisk(void* state, uint8_t* lowestTrack, uint8_t* highestTrack, uint32_t* leadOutMsf) {
  CdioDrive* d = self(state);
  track_t first;
  track_t last;
  if (!readShape(d) || !discTracks(d->cdio, &first, &last)) return ERROR_NOT_READY;
  if (!packedMsfOfLsn(d->discEnd, leadOutMsf)) return ERROR_NOT_READY;
  *lowestTrack = first;
  *highestTrack = d->lastTrack;
  return NO_ERROR;
}

uint32_t audioTrack(void* state, uint8_t track, uint32_t* startMsf, uint8_t* control) {
  CdioDrive* d = self(state);
  CdIo_t* cdio = d->cdio;
  track_t first;
  track_t last;
  if (!readShape(d) || !discTracks(cdio, &first, &last)) return ERROR_NOT_READY;
  if (track < first || track > d->lastTrack) return ERROR_INVALID_PARAMETER;
  const track_format_t format = cdio_get_track_format(cdio, track);
  if (format == TRACK_FORMAT_ERROR || !packedMsfOfLsn(cdio_get_track_lsn(cdio, track), startMsf))
    return ERROR_GEN_FAILURE;
  *control = controlByteOf(format, cdio_get_track_copy_permit(cdio, track),
                           cdio_get_track_preemphasis(cdio, track),
                           cdio_get_track_channels(cdio, track));
  return NO_ERROR;
}

// What the disc says beside its table of contents: asked of the drive only
// when it is a CD-ROM device.
uint32_t subchannelQ(void* state, int32_t sector, SubchannelQ* q) {
  CdioDrive* d = self(state);
  if (!d->cdromDevice) return ERROR_INVALID_FUNCTION;
  return cdioSubchannelQ(d->cdio, sector, q);
}

uint32_t catalog(void* state, std::string* number) {
  CdioDrive* d = self(state);
  if (!d->cdromDevice) return ERROR_INVALID_FUNCTION;
  return cdioCatalog(d->cdio, number);
}

uint32_t trackIsrc(void* state, uint8_t track, std::string* isrc) {
  CdioDrive* d = self(state);
  if (!d->cdromDevice) return ERROR_INVALID_FUNCTION;
  return cdioTrackIsrc(d->cdio, track, isrc);
}

uint32_t cdText(void* state, uint8_t track, CdTextField field, std::string* text) {
  CdioDrive* d = self(state);
  if (!d->cdromDevice) return ERROR_INVALID_FUNCTION;
  return cdioCdText(d->cdio, track, field, text);
}

uint32_t closeDevice(void* state) {
  (void)state;  // the handle goes in release, which always follows
  return NO_ERROR;
}

void release(void* state) {
  CdioDrive* d = self(state);
  const SplitCounts& split = d->split;
  if (driverMessagesShown() && split.chunks + split.discontinuous > 0)
    std::fprintf(stderr, "libcdio: %u split reads in %u READ CDs, %u of them given up as discontinuous, %u pieces unproven\n",
                 split.chunks + split.discontinuous, split.commands, split.discontinuous, split.unprovenPieces);
  if (driverMessagesShown() && d->shortTransfers + d->timedOutReads + d->slowRereads > 0)
    std::fprintf(stderr, "drive: %u reads came back short, %u timed out, %u sectors read again slowly\n",
                 d->shortTransfers, d->timedOutReads, d->slowRereads);
  // Never cdio_eject_media: it frees the handle that cdio_destroy frees again.
  cdio_destroy(d->cdio);
  close(d->lockFd);
  delete[] d->scratch;
  delete d;
}

// The largest transfer the host carries, in whole sectors, as the system
// gives it (/sys/block/srN/queue/max_sectors_kb); 0 when it gives none.
uint16_t hostTransferLimit(const std::string& path) {
  char resolved[PATH_MAX];
  const std::string device = realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
  const std::string name = device.substr(device.find_last_of('/') + 1);
  if (name.empty()) return 0;
  const int fd = open(("/sys/block/" + name + "/queue/max_sectors_kb").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[32] = {0};
  const ssize_t got = read(fd, text, sizeof text - 1);
  close(fd);
  if (got <= 0) return 0;
  uint64_t kilobytes = 0;
  for (ssize_t i = 0; i < got && text[i] >= '0' && text[i] <= '9' && kilobytes < 1000000; ++i)
    kilobytes = kilobytes * 10 + static_cast<uint64_t>(text[i] - '0');
  const uint64_t sectors = kilobytes * 1024 / RAW_SECTOR_SIZE;
  if (kilobytes == 0) return 0;
  return static_cast<uint16_t>(sectors == 0 ? 1 : sectors > 0xFFFF ? 0xFFFF : sectors);
}

uint32_t refuse(const char* driveName, const std::string& path, const char* reason, uint32_t rc) {
  printDriveFault(driveName, path, reason);
  return rc;
}

}  // namespace

uint32_t openCdioDrive(const char* driveName, const std::string& path, bool exclusive, SleepCall sleep,
                       CdDevice* device) {
  cdio_log_set_handler(logHandler);  // before libcdio can say anything
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    const int e = errno;
    if (e == ENOENT || e == ENOTDIR) {
      const std::string reason =
          "no such device (" + driveVariableName(driveName[0]) + " can name another)";
      return refuse(driveName, path, reason.c_str(), ERROR_FILE_NOT_FOUND);
    }
    return refuse(driveName, path, std::strerror(e), ERROR_OPEN_FAILED);
  }
  if (S_ISDIR(st.st_mode)) return refuse(driveName, path, "a directory, not a drive", ERROR_OPEN_FAILED);
  if (!S_ISBLK(st.st_mode) && !S_ISCHR(st.st_mode))
    return refuse(driveName, path, "not a drive, a .cue sheet or a .vdrive file", ERROR_OPEN_FAILED);
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    if (e == EACCES)
      return refuse(driveName, path,
                    "permission denied: real drives need the cdrom group (adduser <user> cdrom, then log in again)",
                    ERROR_ACCESS_DENIED);
    return refuse(driveName, path, std::strerror(e), ERROR_OPEN_FAILED);
  }
  if (!lockDevice(fd, exclusive, sleep)) {
    close(fd);
    return ERROR_SHARING_VIOLATION;
  }
  CdioDrive* d = new (std::nothrow) CdioDrive;
  if (d == nullptr) {
    close(fd);
    return refuse(driveName, path, "out of memory", ERROR_NOT_ENOUGH_MEMORY);
  }
  d->cdio = cdio_open(path.c_str(), DRIVER_DEVICE);
  if (d->cdio == nullptr) {
    close(fd);
    delete d;
    return refuse(driveName, path, "libcdio cannot open it as a drive", ERROR_OPEN_FAILED);
  }
  d->lockFd = fd;
  d->shapeKnown = false;
  d->lastTrack = 0;
  d->discEnd = 0;
  d->timeouts = commandTimeouts();
  d->largestRead = hostTransferLimit(path);
  d->suspectedLimit = 0;
  d->lastRefused = false;
  d->scratch = nullptr;
  d->scratchSectors = 0;
  d->poisonSeed = 0;
  d->split = SplitCounts();
  d->shortTransfers = 0;
  d->timedOutReads = 0;
  d->slowRereads = 0;
  std::snprintf(d->driveName, sizeof d->driveName, "%s", driveName);
  d->path = path;
  // A hard disk answers an inquiry too; only CD-ROM devices know this request.
  d->cdromDevice = S_ISBLK(st.st_mode) && ioctl(fd, CDROM_GET_CAPABILITY, 0) >= 0;
  if (d->cdromDevice) waitUntilReady(d, sleep);
  *device = CdDevice{d, identify, deviceStatus, volumeSize, readRaw, audioDisk, audioTrack, closeDevice, release,
                     nullptr, readRawC2};
  device->transferLimit = transferLimit;
  device->subchannelQ = subchannelQ;
  device->catalog = catalog;
  device->trackIsrc = trackIsrc;
  device->cdText = cdText;
  return NO_ERROR;
}

namespace {

std::string trimmed(const char* text) {
  std::string s = text;
  const size_t first = s.find_first_not_of(' ');
  if (first == std::string::npos) return std::string();
  return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

}  // namespace

std::string cdioDriveIdentity(const std::string& path) {
  CdIo_t* cdio = cdio_open(path.c_str(), DRIVER_DEVICE);
  if (cdio == nullptr) return std::string();
  cdio_hwinfo_t hw{};
  std::string identity;
  if (cdio_get_hwinfo(cdio, &hw)) {
    for (const char* part : {hw.psz_vendor, hw.psz_model, hw.psz_revision}) {
      const std::string word = trimmed(part);
      if (word.empty()) continue;
      identity += (identity.empty() ? "" : " ") + word;
    }
  }
  cdio_destroy(cdio);
  return identity;
}
