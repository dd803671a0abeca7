#include "platform/cdio/cdio_drive.h"

#include <cdio/cdio.h>
#include <cdio/logging.h>
#include <cdio/mmc.h>
#include <cdio/mmc_ll_cmds.h>
#include <fcntl.h>
#include <linux/cdrom.h>
#include <sys/ioctl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "base/sectors.h"
#include "platform/cdio/cdio_disc_info.h"
#include "platform/cdio/cdio_translate.h"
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
// The timeout asked for with the commands the backend sends itself;
// libcdio 2.1's GNU/Linux driver does not pass it on to the kernel.
constexpr unsigned COMMAND_TIMEOUT_MS = 10000;

struct CdioDrive {
  CdIo_t* cdio;
  int lockFd;        // the device node, locked
  bool cdromDevice;  // a block device that the kernel's CD-ROM layer drives
  char driveName[3];  // "D:", for the line that says the device is no drive
  std::string path;   // the device node's path, for the same line
  bool shapeKnown;    // the fields below have been read from the disc
  track_t lastTrack;  // the highest track shown: the last of the audio session
  lsn_t discEnd;      // the end shown: the audio session's lead-out
  uint16_t largestRead;  // the piece size of split reads, below what the host refused; 0 before any refusal
  uint8_t* scratch;      // one piece of a split read, largestRead sectors
  SplitCounts split;     // what the split reads have cost, shown with the driver's messages
};

CdioDrive* self(void* state) { return static_cast<CdioDrive*>(state); }

// The sense data the drive gave for the last command, when it gave any.
SenseData lastSense(CdIo_t* cdio) {
  SenseData found;
  cdio_mmc_request_sense_t* sense = nullptr;
  const int length = mmc_last_cmd_sense(cdio, &sense);
  if (length > 13 && sense != nullptr)
    found = senseDataOf(sense->error_code, sense->sense_key, sense->asc, sense->ascq);
  if (sense != nullptr) cdio_free(sense);
  return found;
}

// The code of a failed libcdio request, from the drive's sense data when it
// gave any (libcdio's GNU/Linux driver says only DRIVER_OP_ERROR).
uint32_t failureCode(CdIo_t* cdio, driver_return_code_t rc, SenseData* sense) {
  *sense = lastSense(cdio);
  return returnCodeOf(rc, sense->key, sense->asc);
}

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

// The end of the first session, on a disc of more than one: from the full
// TOC, or where the standard gap before the last session puts it.
lsn_t firstSessionEnd(CdIo_t* cdio, lsn_t lastSessionStart) {
  uint8_t toc[2048];
  std::memset(toc, 0, sizeof toc);
  mmc_cdb_t cdb = {{0}};
  CDIO_MMC_SET_COMMAND(cdb.field, CDIO_MMC_GPCMD_READ_TOC);
  cdb.field[1] = 0x02;  // times as minute, second, frame
  cdb.field[2] = 0x02;  // the full TOC
  CDIO_MMC_SET_READ_LENGTH16(cdb.field, sizeof toc);
  if (mmc_run_cmd(cdio, COMMAND_TIMEOUT_MS, &cdb, SCSI_MMC_DATA_READ, sizeof toc, toc) == DRIVER_OP_SUCCESS) {
    const lsn_t end = firstSessionLeadOut(toc, sizeof toc);
    if (end != CDIO_INVALID_LSN) return end;
  }
  return lastSessionStart - SESSION_GAP_SECTORS;
}

// What the program is shown of the disc: on a disc of several sessions (an
// enhanced CD: audio, then data) only the first, as a CD player plays it, so
// that no listing, size, grab or far read reaches the gap or the data beyond.
bool readShape(CdioDrive* d) {
  if (d->shapeKnown) return true;
  track_t first;
  track_t last;
  lsn_t end;
  if (!discTracks(d->cdio, &first, &last) || !leadOut(d->cdio, &end)) return false;
  lsn_t lastSession = 0;
  if (cdio_get_last_session(d->cdio, &lastSession) == DRIVER_OP_SUCCESS && lastSession > 0) {
    const lsn_t sessionEnd = firstSessionEnd(d->cdio, lastSession);
    track_t lastBefore = first;
    for (track_t t = first; t <= last; ++t) {
      const lsn_t start = cdio_get_track_lsn(d->cdio, t);
      if (start != CDIO_INVALID_LSN && start < sessionEnd) lastBefore = t;
    }
    if (sessionEnd > 0 && sessionEnd < end) {
      last = lastBefore;
      end = sessionEnd;
    }
  }
  d->lastTrack = last;
  d->discEnd = end;
  d->shapeKnown = true;
  return true;
}

Attempt askReady(void* context) {
  CdIo_t* cdio = static_cast<CdIo_t*>(context);
  if (mmc_test_unit_ready(cdio, COMMAND_TIMEOUT_MS) == DRIVER_OP_SUCCESS) return Attempt::done;
  return worthWaitingFor(lastSense(cdio)) ? Attempt::tryAgain : Attempt::givenUp;
}

// Waits while the drive says it is becoming ready, a few seconds at most.
void waitUntilReady(CdIo_t* cdio, SleepCall sleep) {
  (void)attemptFor(askReady, cdio, sleep, READY_WAIT_MS, READY_POLL_MS);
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

// One read as libcdio sends it: a single READ CD. *refused: the host would
// not carry a transfer of that size (the request failed with no sense data).
uint32_t readOnce(void* state, int32_t start, uint16_t count, uint8_t* buffer, bool* refused) {
  CdIo_t* cdio = self(state)->cdio;
  *refused = false;
  const driver_return_code_t rc = cdio_read_audio_sectors(cdio, buffer, start, count);
  if (rc == DRIVER_OP_SUCCESS) return NO_ERROR;
  SenseData sense;
  const uint32_t code = failureCode(cdio, rc, &sense);
  *refused = rc == DRIVER_OP_ERROR && sense.key < 0;
  return code;
}

uint32_t readRaw(void* state, int32_t start, uint16_t count, uint8_t* buffer) {
  CdioDrive* d = self(state);
  if (count == 0) return NO_ERROR;
  if (!readShape(d)) return ERROR_NOT_READY;
  // libcdio shortens a read past the lead-out without saying so.
  if (start < 0 || int64_t{start} + count > d->discEnd) return ERROR_SECTOR_NOT_FOUND;
  // A read the host refuses for its size goes again in pieces of about
  // half, and so does every later read too large for them.
  if (d->largestRead == 0 || count <= d->largestRead) {
    bool refused = false;
    const uint32_t rc = readOnce(d, start, count, buffer, &refused);
    if (!refused || count == 1) return rc;
    d->largestRead = smallerPiece(count);
  }
  if (d->scratch == nullptr) {
    d->scratch = new (std::nothrow) uint8_t[size_t{d->largestRead} * RAW_SECTOR_SIZE];
    if (d->scratch == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  }
  return readInPieces(readOnce, d, start, count, &d->largestRead, buffer, d->scratch, &d->split);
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
  // Never cdio_eject_media: it frees the handle that cdio_destroy frees again.
  cdio_destroy(d->cdio);
  close(d->lockFd);
  delete[] d->scratch;
  delete d;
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
  d->largestRead = 0;
  d->scratch = nullptr;
  d->split = SplitCounts();
  std::snprintf(d->driveName, sizeof d->driveName, "%s", driveName);
  d->path = path;
  // A hard disk answers an inquiry too; only CD-ROM devices know this request.
  d->cdromDevice = S_ISBLK(st.st_mode) && ioctl(fd, CDROM_GET_CAPABILITY, 0) >= 0;
  if (d->cdromDevice) waitUntilReady(d->cdio, sleep);
  *device = CdDevice{d, identify, deviceStatus, volumeSize, readRaw, audioDisk, audioTrack, closeDevice, release};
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
