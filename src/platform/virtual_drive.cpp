/*
 * Implements a CdDevice whose state is one heap object holding a copy of the parsed description,
 * the locked file and a random stream. Opening runs through openVirtualDrive, readLockedDrive and
 * build; makeVirtualDrive goes straight to build, with no file. build fills the device's slots
 * with the functions here, which get the object back as their state pointer. A read that gets as
 * far as drawing advances the stream, so its outcome depends on the reads before it. release must
 * come last, as it frees the object the other slots use.
 */
#include "platform/virtual_drive.h"

#include <fcntl.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "cdrom/sectors.h"
#include "platform/disc_content.h"
#include "platform/read_text_file.h"
#include "platform/return_codes.h"

namespace {

// Sector 0 lies at 00:02:00 in minute, second and frame time, 150 frames at 75 a second, so the
// MSF results below add this.
constexpr uint64_t FRAMES_BEFORE_SECTOR_ZERO = 150;
constexpr uint32_t NO_DISC_BIT = 0x800;

// xoshiro256** seeded through splitmix64: one stream per open drive, so a
// run with the same model_seed draws the same faults.
struct Random {
  uint64_t s[4];
};

uint64_t splitmix(uint64_t* x) {
  uint64_t z = (*x += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

void seedRandom(Random* r, uint64_t seed) {
  uint64_t x = seed;
  // The four words come from different inputs through a one-to-one mix, so at most one is zero and
  // the generator never starts in the all-zero state, which it could not leave.
  for (uint64_t& word : r->s) word = splitmix(&x);
}

uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

uint64_t next(Random* r) {
  uint64_t* s = r->s;
  uint64_t result = rotl(s[1] * 5, 7) * 9;
  uint64_t t = s[1] << 17;
  s[2] ^= s[0];
  s[3] ^= s[1];
  s[1] ^= s[2];
  s[0] ^= s[3];
  s[2] ^= t;
  s[3] = rotl(s[3], 45);
  return result;
}

// Uniform in [0, 1).
double uniformReal(Random* r) { return static_cast<double>(next(r) >> 11) * 0x1.0p-53; }

// Uniform in [0, bound), bound > 0.
uint64_t uniformBelow(Random* r, uint64_t bound) {
  // Keeps the high 64 bits of draw times bound: a draw of 2^63 with bound 10 gives 5. A call takes
  // exactly one draw, with no retries, so the number of draws does not depend on their values.
  return static_cast<uint64_t>((static_cast<unsigned __int128>(next(r)) * bound) >> 64);
}

struct VirtualDrive {
  VirtualDriveConfig config;
  int lockFd;  // the .vdrive file, locked; -1 without a file
  Random random;
};

VirtualDrive* self(void* state) { return static_cast<VirtualDrive*>(state); }

bool noDisc(const VirtualDrive* d) {
  return (reportedVdriveStatus(d->config) & NO_DISC_BIT) != 0;
}

uint32_t identify(void* state) { return self(state)->config.failIdentify; }

uint32_t deviceStatus(void* state, uint32_t* status) {
  const VirtualDrive* d = self(state);
  if (d->config.failStatus != 0) return d->config.failStatus;
  *status = reportedVdriveStatus(d->config);
  return NO_ERROR;
}

uint32_t volumeSize(void* state, uint32_t* sectors) {
  const VirtualDrive* d = self(state);
  if (d->config.failSize != 0) return d->config.failSize;
  if (noDisc(d)) return ERROR_NOT_READY;
  *sectors = d->config.discSectors;
  return NO_ERROR;
}

timespec monotonicNow() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now;
}

// Sleeps until `seconds` after begin, so the read as a whole takes that long.
void paceUntil(const timespec& begin, double seconds) {
  long long nanos = static_cast<long long>(seconds * 1e9);
  timespec deadline = begin;
  deadline.tv_sec += static_cast<time_t>(nanos / 1000000000);
  deadline.tv_nsec += static_cast<long>(nanos % 1000000000);
  if (deadline.tv_nsec >= 1000000000) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000;
  }
  // The deadline is absolute, so a sleep resumed after a signal adds no time. clock_nanosleep
  // returns the error itself and does not set errno.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
}

// Changes exactly `count` distinct bytes of buffer[0, size), each by a
// non-zero XOR (Floyd's sampling: exactly count draws of positions).
void corruptBytes(Random* r, uint8_t* buffer, uint64_t size, uint64_t count) {
  if (count > size) count = size;
  constexpr uint64_t SMALL = 64;  // up to this many, a list is quicker than a bitmap
  std::vector<uint64_t> chosen;
  std::vector<bool> taken;
  if (count > SMALL) taken.assign(size, false);
  auto isTaken = [&](uint64_t p) {
    if (count > SMALL) return static_cast<bool>(taken[p]);
    for (uint64_t c : chosen) {
      if (c == p) return true;
    }
    return false;
  };
  // Each round picks from 0..j. A position already taken is replaced by j, which no earlier round
  // could reach, so every round adds a new one. With size 10 and count 3, j runs through 7, 8 and
  // 9.
  for (uint64_t j = size - count; j < size; ++j) {
    uint64_t p = uniformBelow(r, j + 1);
    if (isTaken(p)) p = j;
    if (count > SMALL) taken[p] = true;
    else chosen.push_back(p);
    // The draw is 0..254, so the XOR value is 1..255 and the byte must change.
    buffer[p] ^= static_cast<uint8_t>(1 + uniformBelow(r, 255));
  }
}

uint32_t readRaw(void* state, int32_t start, uint16_t count, uint8_t* buffer) {
  VirtualDrive* d = self(state);
  const VirtualDriveConfig& c = d->config;
  if (noDisc(d)) return ERROR_NOT_READY;
  if (count == 0) return NO_ERROR;
  const int64_t first = start;
  // The sum is 64-bit and cannot overflow. On a disc of 1000 sectors, start 990 takes a count of
  // 10 but not 11.
  if (first < 0 || first + count > static_cast<int64_t>(c.discSectors))
    return ERROR_SECTOR_NOT_FOUND;
  // Refused before the first draw, so a read that touches a bad range leaves the stream where it
  // was.
  if (spanTouchesRanges(c.badSectors, first, count)) return ERROR_CRC;
  const timespec begin = c.speed > 0 ? monotonicNow() : timespec{};

  // The draws come in this order on every read, whatever the settings.
  const bool fails = uniformReal(&d->random) < c.readErrors;
  if (fails) return ERROR_READ_FAULT;
  const bool shifted = uniformReal(&d->random) < c.jitterRate;
  // Drawn even when shifted is false, so jitterRate does not change the draws that follow. A
  // jitter of 5 maps 0..10 to -5..5 samples, and 0 can come up.
  const int64_t shift =
      static_cast<int64_t>(uniformBelow(&d->random, 2 * uint64_t{c.jitter} + 1)) - c.jitter;

  const uint64_t size = uint64_t{count} * RAW_SECTOR_SIZE;
  // A 16-bit stereo sample is 4 bytes. A negative shift at sector 0 gives a position below 0.
  const int64_t position = first * RAW_SECTOR_SIZE + (shifted ? shift * 4 : 0);
  readDiscBytes(c, position, buffer, static_cast<size_t>(size));
  corruptBytes(&d->random, buffer, size, c.byteErrors);
  // 75 sectors at speed 2 last 0.5 s. Time spent making the bytes counts towards it, since begin
  // was taken before them.
  if (c.speed > 0) paceUntil(begin, count / (75.0 * c.speed));
  return NO_ERROR;
}

uint32_t audioDisk(void* state, uint8_t* lowestTrack, uint8_t* highestTrack,
                   uint32_t* leadOutMsf) {
  const VirtualDrive* d = self(state);
  if (noDisc(d)) return ERROR_NOT_READY;
  *lowestTrack = static_cast<uint8_t>(d->config.firstTrack);
  *highestTrack = static_cast<uint8_t>(highestVdriveTrack(d->config));
  *leadOutMsf = packedMsfOfFrames(uint64_t{d->config.discSectors} + FRAMES_BEFORE_SECTOR_ZERO);
  return NO_ERROR;
}

uint32_t audioTrack(void* state, uint8_t track, uint32_t* startMsf, uint8_t* control) {
  const VirtualDrive* d = self(state);
  if (noDisc(d)) return ERROR_NOT_READY;
  const VirtualDriveConfig& c = d->config;
  if (c.tracks.empty() || track < c.firstTrack || track > highestVdriveTrack(c))
    return ERROR_INVALID_PARAMETER;
  // tracks[0] is track firstTrack: with firstTrack 3, track 5 is tracks[2].
  const VdriveTrack& t = c.tracks[track - c.firstTrack];
  *startMsf = packedMsfOfFrames(uint64_t{t.start} + FRAMES_BEFORE_SECTOR_ZERO);
  *control = t.data ? 0x40 : 0x00;
  return NO_ERROR;
}

// Only reports the configured code; the object and its lock last until release.
uint32_t closeDevice(void* state) { return self(state)->config.failClose; }

void release(void* state) {
  VirtualDrive* d = self(state);
  if (d->lockFd >= 0) close(d->lockFd);  // closing the file drops the lock
  delete d;
}

uint32_t build(const VirtualDriveConfig& config, int lockFd, CdDevice* device) {
  VirtualDrive* d = nullptr;
  try {
    d = new VirtualDrive{config, lockFd, Random{}};  // freed again if the copy runs out of memory
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  seedRandom(&d->random, config.modelSeed);
  device->state = d;
  device->identify = identify;
  device->deviceStatus = deviceStatus;
  device->volumeSize = volumeSize;
  device->readRaw = readRaw;
  device->audioDisk = audioDisk;
  device->audioTrack = audioTrack;
  device->close = closeDevice;
  device->release = release;
  return NO_ERROR;
}

// Reads and parses the locked description behind fd and builds the drive,
// which keeps fd. On failure fd is left for the caller to close.
uint32_t readLockedDrive(int fd, const std::string& path, CdDevice* device) {
  std::string text;
  const char* reason = "";
  uint32_t rc = readTextFile(fd, &text, &reason);
  if (rc != NO_ERROR) {
    std::fprintf(stderr, "Err: cannot read virtual drive '%s': %s\n", path.c_str(), reason);
    return rc;
  }
  VirtualDriveConfig config;
  std::string errorLine;
  if (!parseVirtualDrive(text, path, &config, &errorLine)) {
    std::fprintf(stderr, "%s\n", errorLine.c_str());
    return ERROR_OPEN_FAILED;
  }
  // Looked at after the lock and the parse, so a busy drive or a broken description is reported
  // first.
  if (config.failOpen != 0) return config.failOpen;
  return build(config, fd, device);
}

}  // namespace

uint32_t packedMsfOfFrames(uint64_t frames) {
  uint32_t frame = static_cast<uint32_t>(frames % 75);
  uint32_t second = static_cast<uint32_t>((frames / 75) % 60);
  // 4500 frames make a minute, of which the low 8 bits are kept; 150 frames pack to 0x000200.
  uint32_t minute = static_cast<uint32_t>((frames / 4500) & 0xFF);
  return minute << 16 | second << 8 | frame;
}

uint32_t makeVirtualDrive(const VirtualDriveConfig& config, CdDevice* device) {
  if (config.failOpen != 0) return config.failOpen;
  return build(config, -1, device);
}

uint32_t openVirtualDrive(const std::string& path, bool exclusive, CdDevice* device) {
  int fd = -1;
  const char* reason = "";
  uint32_t rc = openTextFile(path.c_str(), &fd, &reason);
  if (rc != NO_ERROR) {
    std::fprintf(stderr, "Err: cannot read virtual drive '%s': %s\n", path.c_str(), reason);
    return rc;
  }
  // The lock comes first: while another run holds the drive, it is busy,
  // whatever its file says.
  if (flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    // Saved first, because close may change errno.
    int e = errno;
    close(fd);
    if (e == EWOULDBLOCK) return ERROR_SHARING_VIOLATION;
    std::fprintf(stderr, "Err: cannot lock virtual drive '%s': %s\n", path.c_str(), std::strerror(e));
    return ERROR_OPEN_FAILED;
  }
  // From here on every failure closes the file, running out of memory included.
  try {
    rc = readLockedDrive(fd, path, device);
  } catch (const std::bad_alloc&) {
    rc = ERROR_NOT_ENOUGH_MEMORY;
  }
  // On success the drive owns fd, and release closes it.
  if (rc != NO_ERROR) close(fd);
  return rc;
}
