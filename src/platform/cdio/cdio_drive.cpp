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

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "base/sectors.h"
#include "platform/cdio/cdio_translate.h"
#include "platform/os/drive_letters.h"
#include "platform/os/driver_messages.h"
#include "platform/os/open_device.h"
#include "base/return_codes.h"

namespace {

bool messagesShown = false;

// libcdio's own handler prints warnings on standard output and ends the
// process on errors; this one does neither.
void logHandler(cdio_log_level_t level, const char message[]) {
  (void)level;
  if (!messagesShown || message == nullptr) return;
  std::string line(message);
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  std::fprintf(stderr, "libcdio: %s\n", line.c_str());
}

struct CdioDrive {
  CdIo_t* cdio;
  int lockFd;        // the device node, locked
  bool cdromDevice;  // a block device that the kernel's CD-ROM layer drives
  char driveName[3];  // "D:", for the line that says the device is no drive
  std::string path;   // the device node's path, for the same line
};

CdioDrive* self(void* state) { return static_cast<CdioDrive*>(state); }

// The code of the last failed libcdio request, with the drive's sense data.
uint32_t lastFailure(CdIo_t* cdio, driver_return_code_t rc) {
  int key = -1;
  int asc = 0;
  cdio_mmc_request_sense_t* sense = nullptr;
  if (rc == DRIVER_OP_MMC_SENSE_DATA && mmc_last_cmd_sense(cdio, &sense) > 0 && sense != nullptr) {
    key = sense->sense_key;
    asc = sense->asc;
  }
  if (sense != nullptr) cdio_free(sense);
  return returnCodeOf(rc, key, asc);
}

// The lead-out's sector number: the disc size, and the first sector no read may touch.
bool leadOut(CdIo_t* cdio, lsn_t* lsn) {
  *lsn = cdio_get_track_lsn(cdio, CDIO_CDROM_LEADOUT_TRACK);
  return *lsn != CDIO_INVALID_LSN && *lsn >= 0;
}

bool trackRange(CdIo_t* cdio, track_t* first, track_t* last) {
  *first = cdio_get_first_track_num(cdio);
  *last = cdio_get_last_track_num(cdio);
  return *first != CDIO_INVALID_TRACK && *last != CDIO_INVALID_TRACK && *first <= *last;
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
  CdIo_t* cdio = self(state)->cdio;
  cdio_drive_read_cap_t read = 0;
  cdio_drive_write_cap_t write = 0;
  cdio_drive_misc_cap_t misc = 0;
  cdio_get_drive_cap(cdio, &read, &write, &misc);
  track_t first;
  track_t last;
  *status = statusOfCapabilities(read, write, misc, trackRange(cdio, &first, &last));
  return NO_ERROR;
}

uint32_t volumeSize(void* state, uint32_t* sectors) {
  lsn_t end;
  if (!leadOut(self(state)->cdio, &end)) return ERROR_NOT_READY;
  *sectors = static_cast<uint32_t>(end);
  return NO_ERROR;
}

uint32_t readRaw(void* state, int32_t start, uint16_t count, uint8_t* buffer) {
  CdIo_t* cdio = self(state)->cdio;
  if (count == 0) return NO_ERROR;
  lsn_t end;
  if (!leadOut(cdio, &end)) return ERROR_NOT_READY;
  // libcdio shortens a read past the lead-out without saying so.
  if (start < 0 || int64_t{start} + count > end) return ERROR_SECTOR_NOT_FOUND;
  const driver_return_code_t rc = cdio_read_audio_sectors(cdio, buffer, start, count);
  return rc == DRIVER_OP_SUCCESS ? NO_ERROR : lastFailure(cdio, rc);
}

uint32_t audioDisk(void* state, uint8_t* lowestTrack, uint8_t* highestTrack, uint32_t* leadOutMsf) {
  CdIo_t* cdio = self(state)->cdio;
  track_t first;
  track_t last;
  lsn_t end;
  if (!trackRange(cdio, &first, &last) || !leadOut(cdio, &end)) return ERROR_NOT_READY;
  if (!packedMsfOfLsn(end, leadOutMsf)) return ERROR_NOT_READY;
  *lowestTrack = first;
  *highestTrack = last;
  return NO_ERROR;
}

uint32_t audioTrack(void* state, uint8_t track, uint32_t* startMsf, uint8_t* control) {
  CdIo_t* cdio = self(state)->cdio;
  track_t first;
  track_t last;
  if (!trackRange(cdio, &first, &last)) return ERROR_NOT_READY;
  if (track < first || track > last) return ERROR_INVALID_PARAMETER;
  const track_format_t format = cdio_get_track_format(cdio, track);
  if (format == TRACK_FORMAT_ERROR || !packedMsfOfLsn(cdio_get_track_lsn(cdio, track), startMsf))
    return ERROR_GEN_FAILURE;
  *control = controlByteOf(format, cdio_get_track_copy_permit(cdio, track),
                           cdio_get_track_preemphasis(cdio, track),
                           cdio_get_track_channels(cdio, track));
  return NO_ERROR;
}

uint32_t closeDevice(void* state) {
  (void)state;  // the handle goes in release, which always follows
  return NO_ERROR;
}

void release(void* state) {
  CdioDrive* d = self(state);
  // Never cdio_eject_media: it frees the handle that cdio_destroy frees again.
  cdio_destroy(d->cdio);
  close(d->lockFd);
  delete d;
}

uint32_t refuse(const char* driveName, const std::string& path, const char* reason, uint32_t rc) {
  printDriveFault(driveName, path, reason);
  return rc;
}

}  // namespace

void showDriverMessages(bool shown) { messagesShown = shown; }

uint32_t openCdioDrive(const char* driveName, const std::string& path, bool exclusive,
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
  if (flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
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
  std::snprintf(d->driveName, sizeof d->driveName, "%s", driveName);
  d->path = path;
  // A hard disk answers an inquiry too; only CD-ROM devices know this request.
  d->cdromDevice = S_ISBLK(st.st_mode) && ioctl(fd, CDROM_GET_CAPABILITY, 0) >= 0;
  *device = CdDevice{d, identify, deviceStatus, volumeSize, readRaw, audioDisk, audioTrack, closeDevice, release};
  return NO_ERROR;
}
