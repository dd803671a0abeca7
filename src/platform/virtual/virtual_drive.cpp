#include "platform/virtual/virtual_drive.h"

#include "platform/virtual/disc_info_keys.h"

#include <fcntl.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <new>
#include <vector>

#include "base/disc_time.h"
#include "base/drive_bits.h"
#include "base/random.h"
#include "base/sectors.h"
#include "base/shown_text.h"
#include "platform/virtual/disc_content.h"
#include "platform/virtual/disc_image.h"
#include "platform/virtual/plain_file.h"
#include "base/return_codes.h"

namespace {

constexpr uint64_t VDRIVE_FILE_LIMIT = 1 << 20;  // a description is a few lines

// The drive's cache, like a read-ahead buffer: the reads it delivered that
// lie wholly within the last N sectors before the end of its latest read.
// Reading far away leaves nothing of the old place in it.
struct CachedRead {
  int64_t first;              // the sector asked for
  std::vector<uint8_t> bytes;  // what was delivered
  int64_t shift;              // its shift in samples
  std::vector<uint8_t> pointers;  // the C2 error pointers delivered with it; empty without C2
};
using SectorCache = std::deque<CachedRead>;  // oldest first

struct VirtualDrive {
  VirtualDriveConfig config;
  int lockFd;       // the .vdrive or .cue file, locked; -1 without a file
  bool ownsImage;   // config.image was opened for this drive and goes with it
  Random random;    // the drive's own stream: the same model_seed draws the same faults
  SectorCache cache;
  std::string lockedWhat;  // what the locked file is, with its path
  std::FILE* trace;        // the `trace` file, or nullptr
  std::vector<uint8_t> unaskedPointers;  // the C2 pointers of a read that did not ask for them
};

int64_t sectorsOf(const CachedRead& read) { return static_cast<int64_t>(read.bytes.size() / RAW_SECTOR_SIZE); }

// A read that lies wholly inside one cached read gets what that one delivered.
bool readFromCache(const SectorCache& cache, int64_t first, uint16_t count, uint8_t* buffer, uint8_t* pointers,
                   int64_t* shift) {
  for (auto read = cache.rbegin(); read != cache.rend(); ++read) {
    if (first >= read->first && first + count <= read->first + sectorsOf(*read)) {
      std::memcpy(buffer, read->bytes.data() + (first - read->first) * RAW_SECTOR_SIZE,
                  size_t{count} * RAW_SECTOR_SIZE);
      if (pointers != nullptr && !read->pointers.empty())
        std::memcpy(pointers, read->pointers.data() + (first - read->first) * C2_POINTER_BYTES,
                    size_t{count} * C2_POINTER_BYTES);
      *shift = read->shift;
      return true;
    }
  }
  return false;
}

void keepInCache(SectorCache* cache, uint32_t capacity, int64_t first, uint16_t count, const uint8_t* buffer,
                 const uint8_t* pointers, int64_t shift) {
  const int64_t end = first + count;
  const int64_t begin = end - capacity;
  cache->push_back({first, std::vector<uint8_t>(buffer, buffer + size_t{count} * RAW_SECTOR_SIZE), shift,
                    pointers == nullptr ? std::vector<uint8_t>()
                                        : std::vector<uint8_t>(pointers, pointers + size_t{count} * C2_POINTER_BYTES)});
  SectorCache kept;
  for (CachedRead& read : *cache)
    if (read.first >= begin && read.first + sectorsOf(read) <= end) kept.push_back(std::move(read));
  cache->swap(kept);
}

VirtualDrive* self(void* state) { return static_cast<VirtualDrive*>(state); }

bool noDisc(const VirtualDrive* d) {
  return (reportedVdriveStatus(d->config) & STATUS_NO_DISC) != 0;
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

// What the host says of its largest transfer. The virtual drive carries
// larger reads all the same: a real host's the platform splits.
uint32_t transferLimit(void* state, uint32_t* sectors) {
  *sectors = self(state)->config.transferLimit;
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
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
}

// Marks byte p of a read in its C2 pointers: a bit per byte, the most
// significant bit first, 294 bytes to a sector.
inline void markByte(uint8_t* pointers, uint64_t p) {
  if (pointers != nullptr) pointers[p / 8] |= static_cast<uint8_t>(0x80u >> (p % 8));
}

inline bool byteMarked(const uint8_t* pointers, uint64_t p) { return (pointers[p / 8] & (0x80u >> (p % 8))) != 0; }

// Changes exactly `count` distinct bytes of buffer[0, size), each by a
// non-zero XOR (Floyd's sampling: exactly count draws of positions), and
// marks them in misread when given.
void corruptBytes(Random* r, uint8_t* buffer, uint64_t size, uint64_t count, uint8_t* misread) {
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
  for (uint64_t j = size - count; j < size; ++j) {
    uint64_t p = uniformBelow(r, j + 1);
    if (isTaken(p)) p = j;
    if (count > SMALL) taken[p] = true;
    else chosen.push_back(p);
    buffer[p] ^= static_cast<uint8_t>(1 + uniformBelow(r, 255));
    markByte(misread, p);
  }
}

// The scratches under the disc bytes a read delivered, from disc byte
// `position` on: each misread place draws whether it comes out wrong and,
// for fresh values, its wrong value; in order of sector and place.
void misreadScratches(Random* r, const VirtualDriveConfig& c, int64_t position, uint8_t* buffer, uint64_t size,
                      uint8_t* misread) {
  if (c.scratches.empty()) return;
  const int64_t end = position + static_cast<int64_t>(size);
  const int64_t firstSector = position >= 0 ? position / RAW_SECTOR_SIZE : -((-position + RAW_SECTOR_SIZE - 1) / RAW_SECTOR_SIZE);
  uint16_t places[RAW_SECTOR_SIZE];
  for (int64_t sector = firstSector < 0 ? 0 : firstSector; sector * RAW_SECTOR_SIZE < end; ++sector) {
    const ScratchRange* scratch = scratchOf(c, sector);
    if (scratch == nullptr) continue;
    scratchPlaces(c, sector, scratch->bytes, places);
    for (uint32_t i = 0; i < scratch->bytes; ++i) {
      const int64_t at = sector * RAW_SECTOR_SIZE + places[i];
      if (at < position || at >= end) continue;
      const bool wrong = uniformReal(r) < c.scratchMisread;
      const uint8_t fresh = static_cast<uint8_t>(1 + uniformBelow(r, 255));
      if (!wrong) continue;
      uint8_t& byte = buffer[at - position];
      byte = c.scratchFresh ? static_cast<uint8_t>(byte ^ fresh) : fixedMisread(c, sector, places[i], byte);
      markByte(misread, static_cast<uint64_t>(at - position));
    }
  }
}

// The C2 pointers the drive reports for a read whose misread bytes are
// marked in pointers: each left unflagged with probability P (miss:P), or
// one byte read right flagged in a share P of the sectors (false:P).
void reportC2(Random* r, const VirtualDriveConfig& c, uint16_t count, uint8_t* pointers) {
  const uint64_t size = uint64_t{count} * RAW_SECTOR_SIZE;
  if (c.c2 == C2Model::Miss) {
    for (uint64_t p = 0; p < size; ++p)
      if (byteMarked(pointers, p) && uniformReal(r) < c.c2Share)
        pointers[p / 8] &= static_cast<uint8_t>(~(0x80u >> (p % 8)));
  } else if (c.c2 == C2Model::False) {
    for (uint16_t s = 0; s < count; ++s) {
      const bool flags = uniformReal(r) < c.c2Share;
      const uint64_t place = uniformBelow(r, RAW_SECTOR_SIZE);
      if (!flags) continue;
      // The first place from there that was read right, round the sector.
      for (uint64_t k = 0; k < RAW_SECTOR_SIZE; ++k) {
        const uint64_t p = uint64_t{s} * RAW_SECTOR_SIZE + (place + k) % RAW_SECTOR_SIZE;
        if (byteMarked(pointers, p)) continue;
        markByte(pointers, p);
        break;
      }
    }
  }
}

// The shift of a shifted read in samples: uniform within the jitter, or a
// whole number of steps up to the jitter rounded up to a step. One draw either way.
int64_t drawShift(Random* r, const VirtualDriveConfig& c) {
  if (c.jitterStep <= 1)
    return static_cast<int64_t>(uniformBelow(r, 2 * uint64_t{c.jitter} + 1)) - c.jitter;
  const uint64_t steps = largestVdriveShift(c) / c.jitterStep;
  return (static_cast<int64_t>(uniformBelow(r, 2 * steps + 1)) - static_cast<int64_t>(steps)) * c.jitterStep;
}

// How a read request was answered, for the trace.
enum class Answer { Failed, Cache, Disc };

uint32_t answerRead(VirtualDrive* d, int32_t start, uint16_t count, uint8_t* buffer, uint8_t* pointers,
                    Answer* answer, int64_t* shiftSamples) {
  const VirtualDriveConfig& c = d->config;
  if (noDisc(d)) return ERROR_NOT_READY;
  if (count == 0) return NO_ERROR;
  const int64_t first = start;
  if (first < 0 || first + count > static_cast<int64_t>(c.discSectors))
    return ERROR_SECTOR_NOT_FOUND;
  // A drive reads no data sector as audio.
  if (spanTouchesDataTrack(c, first, count)) return ERROR_INVALID_PARAMETER;
  if (spanTouchesRanges(c.badSectors, first, count)) return ERROR_CRC;
  // A drive that reports C2 works out its pointers on every read, asked
  // for or not, so that the draws are the same either way.
  if (c.c2 != C2Model::None && pointers == nullptr) {
    d->unaskedPointers.resize(size_t{count} * C2_POINTER_BYTES);
    pointers = d->unaskedPointers.data();
  }
  if (c.cacheSectors != 0 && readFromCache(d->cache, first, count, buffer, pointers, shiftSamples)) {
    *answer = Answer::Cache;
    return NO_ERROR;
  }
  const timespec begin = c.speed > 0 ? monotonicNow() : timespec{};

  // The draws come in this order on every read, whatever the settings.
  const bool fails = uniformReal(&d->random) < c.readErrors;
  if (fails) return ERROR_READ_FAULT;
  const bool shifted = uniformReal(&d->random) < c.jitterRate;
  const int64_t shift = drawShift(&d->random, c);

  const uint64_t size = uint64_t{count} * RAW_SECTOR_SIZE;
  *shiftSamples = shifted ? shift : 0;
  const int64_t position = first * RAW_SECTOR_SIZE - int64_t{c.readOffset} * 4 + *shiftSamples * 4;
  if (c.image != nullptr) {
    if (!readImageBytes(*c.image, position, buffer, static_cast<size_t>(size)))
      return ERROR_READ_FAULT;
  } else {
    readDiscBytes(c, position, buffer, static_cast<size_t>(size));
  }
  if (pointers != nullptr) std::memset(pointers, 0, size_t{count} * C2_POINTER_BYTES);
  corruptBytes(&d->random, buffer, size, c.byteErrors, pointers);
  misreadScratches(&d->random, c, position, buffer, size, pointers);
  if (pointers != nullptr) reportC2(&d->random, c, count, pointers);
  if (c.cacheSectors != 0) keepInCache(&d->cache, c.cacheSectors, first, count, buffer, pointers, *shiftSamples);
  if (c.speed > 0) paceUntil(begin, count / (double{FRAMES_PER_SECOND} * c.speed));
  *answer = Answer::Disc;
  return NO_ERROR;
}

// Every request of at least one sector leaves a line in the trace:
// "<first sector> <sectors> <shift in samples> <cache|disc|fail>".
uint32_t readWithPointers(VirtualDrive* d, int32_t start, uint16_t count, uint8_t* buffer, uint8_t* pointers) {
  Answer answer = Answer::Failed;
  int64_t shift = 0;
  const uint32_t rc = answerRead(d, start, count, buffer, pointers, &answer, &shift);
  if (d->trace != nullptr && count > 0)
    std::fprintf(d->trace, "%ld %u %lld %s\n", static_cast<long>(start), static_cast<unsigned>(count),
                 static_cast<long long>(shift),
                 answer == Answer::Disc ? "disc" : answer == Answer::Cache ? "cache" : "fail");
  return rc;
}

uint32_t readRaw(void* state, int32_t start, uint16_t count, uint8_t* buffer) {
  return readWithPointers(self(state), start, count, buffer, nullptr);
}

// A drive without C2 refuses the request, as a real one refuses READ CD
// with the error field.
uint32_t readRawC2(void* state, int32_t start, uint16_t count, uint8_t* buffer, uint8_t* pointers) {
  VirtualDrive* d = self(state);
  if (d->config.c2 == C2Model::None) return ERROR_INVALID_FUNCTION;
  return readWithPointers(d, start, count, buffer, pointers);
}

uint32_t audioDisk(void* state, uint8_t* lowestTrack, uint8_t* highestTrack,
                   uint32_t* leadOutMsf) {
  const VirtualDrive* d = self(state);
  if (noDisc(d)) return ERROR_NOT_READY;
  *lowestTrack = static_cast<uint8_t>(d->config.firstTrack);
  *highestTrack = static_cast<uint8_t>(highestVdriveTrack(d->config));
  *leadOutMsf = packedMsfOfSector(d->config.discSectors);
  return NO_ERROR;
}

uint32_t audioTrack(void* state, uint8_t track, uint32_t* startMsf, uint8_t* control) {
  const VirtualDrive* d = self(state);
  if (noDisc(d)) return ERROR_NOT_READY;
  const VirtualDriveConfig& c = d->config;
  if (c.tracks.empty() || track < c.firstTrack || track > highestVdriveTrack(c))
    return ERROR_INVALID_PARAMETER;
  const VdriveTrack& t = c.tracks[track - c.firstTrack];
  *startMsf = packedMsfOfSector(t.start);
  *control = static_cast<uint8_t>((t.data ? CONTROL_DATA : 0) | t.controlFlags);
  return NO_ERROR;
}

uint32_t subchannelQ(void* state, int32_t sector, SubchannelQ* q) {
  const VirtualDrive* d = self(state);
  if (noDisc(d)) return ERROR_NOT_READY;
  if (sector < 0 || static_cast<uint32_t>(sector) >= d->config.discSectors) return ERROR_SECTOR_NOT_FOUND;
  *q = describedQ(d->config, sector);
  return NO_ERROR;
}

uint32_t catalog(void* state, std::string* number) {
  const VirtualDrive* d = self(state);
  if (noDisc(d)) return ERROR_NOT_READY;
  *number = d->config.info.catalog;
  return NO_ERROR;
}

uint32_t trackIsrc(void* state, uint8_t track, std::string* isrc) {
  const VirtualDrive* d = self(state);
  if (noDisc(d)) return ERROR_NOT_READY;
  if (track < d->config.firstTrack || track > highestVdriveTrack(d->config)) return ERROR_INVALID_PARAMETER;
  *isrc = trackInfoOf(d->config.info, track).isrc;
  return NO_ERROR;
}

uint32_t cdText(void* state, uint8_t track, CdTextField field, std::string* text) {
  const VirtualDrive* d = self(state);
  if (noDisc(d)) return ERROR_NOT_READY;
  const DiscInfo& info = d->config.info;
  const DiscTrackInfo& t = trackInfoOf(info, track);
  switch (field) {
    case CdTextField::Title: *text = track == 0 ? info.title : t.title; break;
    case CdTextField::Performer: *text = track == 0 ? info.performer : t.performer; break;
    case CdTextField::Songwriter: *text = track == 0 ? info.songwriter : t.songwriter; break;
  }
  return NO_ERROR;
}

uint32_t closeDevice(void* state) { return self(state)->config.failClose; }

bool readsFile(void* state, const FileIdentity& file, std::string* what) {
  const VirtualDrive* d = self(state);
  FileIdentity locked{0, 0};
  if (d->lockFd >= 0 && identifyFile(d->lockFd, &locked) && sameFile(locked, file)) {
    *what = d->lockedWhat;
    return true;
  }
  return d->config.image != nullptr && imageReadsFile(*d->config.image, file, what);
}

void release(void* state) {
  VirtualDrive* d = self(state);
  if (d->lockFd >= 0) close(d->lockFd);  // closing the file drops the lock
  if (d->ownsImage) closeDiscImage(d->config.image);
  if (d->trace != nullptr) std::fclose(d->trace);
  delete d;
}

// The trace file of the description, opened to append; nullptr without one
// and on failure, which is told in *rc after one "Err: " line.
std::FILE* openTrace(const VirtualDriveConfig& config, uint32_t* rc) {
  *rc = NO_ERROR;
  if (config.trace.empty()) return nullptr;
  const std::string path = pathFrom(config.directory.empty() ? "." : config.directory, config.trace);
  std::string reason;
  const int fd = openAppendFile(path, &reason);
  std::FILE* trace = fd < 0 ? nullptr : fdopen(fd, "a");
  if (trace == nullptr) {
    if (fd >= 0) close(fd);
    std::fprintf(stderr, "Err: cannot write trace '%s': %s\n", path.c_str(),
                 fd < 0 ? reason.c_str() : std::strerror(errno));
    *rc = ERROR_OPEN_FAILED;
  }
  return trace;
}

uint32_t build(const VirtualDriveConfig& config, int lockFd, const std::string& lockedWhat, bool ownsImage,
               CdDevice* device) {
  VirtualDrive* d = nullptr;
  uint32_t rc = NO_ERROR;
  std::FILE* trace = nullptr;
  try {
    trace = openTrace(config, &rc);
    if (rc != NO_ERROR) return rc;
    // Freed again by the new-expression if the copy runs out of memory.
    d = new VirtualDrive{config, lockFd, ownsImage, Random{}, SectorCache{}, lockedWhat, trace, {}};
  } catch (const std::bad_alloc&) {
    if (trace != nullptr) std::fclose(trace);
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  seedRandom(&d->random, config.modelSeed);
  *device = CdDevice{d, identify, deviceStatus, volumeSize, readRaw, audioDisk, audioTrack, closeDevice, release,
                     readsFile, readRawC2};
  device->subchannelQ = subchannelQ;
  device->catalog = catalog;
  device->trackIsrc = trackIsrc;
  device->cdText = cdText;
  device->transferLimit = transferLimit;
  return NO_ERROR;
}

// Opens the file behind a drive and takes the drive's lock on it. Gives the
// descriptor and the file's size, or -1 with the open's return code in *rc
// (after one "Err: " line, except for a drive held by another run).
int openLocked(const std::string& path, const char* what, bool exclusive, uint64_t* size,
               uint32_t* rc) {
  std::string reason;
  bool missing = false;
  int fd = openRegularFile(path, size, &reason, &missing);
  if (fd < 0) {
    std::fprintf(stderr, "Err: cannot read %s '%s': %s\n", what, shownText(path.c_str()), reason.c_str());
    *rc = missing ? ERROR_FILE_NOT_FOUND : ERROR_OPEN_FAILED;
    return -1;
  }
  // The lock comes first: while another run holds the drive, it is busy,
  // whatever its file says.
  if (flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    int e = errno;
    close(fd);
    *rc = ERROR_SHARING_VIOLATION;
    if (e == EWOULDBLOCK) return -1;
    std::fprintf(stderr, "Err: cannot lock %s '%s': %s\n", what, shownText(path.c_str()), std::strerror(e));
    *rc = ERROR_OPEN_FAILED;
    return -1;
  }
  return fd;
}

// The line of an open that ran out of memory, which like every failed open says why.
uint32_t outOfMemory(const char* what, const std::string& path) {
  std::fprintf(stderr, "Err: cannot open %s '%s': out of memory\n", what, shownText(path.c_str()));
  return ERROR_NOT_ENOUGH_MEMORY;
}

// The end of an open from a file: opens the image the description names and
// builds the drive, which then holds the lock and the image.
uint32_t openDiscAndBuild(VirtualDriveConfig* config, int fd, const char* what, const std::string& path,
                          const std::string& lockedWhat, CdDevice* device) {
  std::string errorLine;
  uint32_t rc = ERROR_NOT_ENOUGH_MEMORY;
  try {
    rc = openConfiguredDisc(config, &errorLine);
  } catch (const std::bad_alloc&) {
    errorLine.clear();
  }
  if (rc != NO_ERROR) {
    close(fd);
    if (!errorLine.empty()) std::fprintf(stderr, "%s\n", shownText(errorLine.c_str()));
    else if (rc == ERROR_NOT_ENOUGH_MEMORY) outOfMemory(what, path);
    return rc;
  }
  rc = build(*config, fd, lockedWhat, true, device);
  if (rc != NO_ERROR) {
    closeDiscImage(config->image);
    close(fd);
    if (rc == ERROR_NOT_ENOUGH_MEMORY) outOfMemory(what, path);
  }
  return rc;
}

// Reads and parses the locked description behind fd, of size bytes. On
// failure fd is left for the caller to close.
uint32_t readLockedDescription(int fd, uint64_t size, const std::string& path, VirtualDriveConfig* config) {
  std::string text;
  std::string reason;
  if (!readWholeFile(fd, size, VDRIVE_FILE_LIMIT, &text, &reason)) {
    std::fprintf(stderr, "Err: cannot read virtual drive '%s': %s\n", shownText(path.c_str()), reason.c_str());
    return reason == OUT_OF_MEMORY_REASON ? ERROR_NOT_ENOUGH_MEMORY : ERROR_OPEN_FAILED;
  }
  std::string errorLine;
  if (!parseVirtualDrive(text, path, config, &errorLine)) {
    std::fprintf(stderr, "%s\n", shownText(errorLine.c_str()));
    return ERROR_OPEN_FAILED;
  }
  if (config->failOpen != 0) {
    std::fprintf(stderr, "Err: virtual drive '%s': the open fails as described (fail_open = %lu)\n",
                 shownText(path.c_str()),
                 static_cast<unsigned long>(config->failOpen));
    return config->failOpen;
  }
  return NO_ERROR;
}

// Opens a drive from the file at path: takes the lock, fills the description
// with describe(fd, size, config) and builds the drive on it. Until the drive
// holds the file, every failure closes it, running out of memory included.
template <typename Describe>
uint32_t openFromFile(const std::string& path, const char* what, bool exclusive, CdDevice* device,
                      Describe describe) {
  uint64_t size = 0;
  uint32_t rc = NO_ERROR;
  const int fd = openLocked(path, what, exclusive, &size, &rc);
  if (fd < 0) return rc;
  VirtualDriveConfig config;
  std::string lockedWhat;
  try {
    rc = describe(fd, size, &config);
    lockedWhat = std::string("the ") + what + " '" + path + "'";
  } catch (const std::bad_alloc&) {
    rc = outOfMemory(what, path);
  }
  if (rc != NO_ERROR) {
    close(fd);
    return rc;
  }
  return openDiscAndBuild(&config, fd, what, path, lockedWhat, device);
}

}  // namespace

uint32_t makeVirtualDrive(const VirtualDriveConfig& config, CdDevice* device) {
  if (config.failOpen != 0) return config.failOpen;
  return build(config, -1, std::string(), false, device);
}

uint32_t openVirtualDrive(const std::string& path, bool exclusive, CdDevice* device) {
  return openFromFile(path, "virtual drive", exclusive, device, [&](int fd, uint64_t size, VirtualDriveConfig* c) {
    return readLockedDescription(fd, size, path, c);
  });
}

uint32_t openImageDrive(const std::string& path, bool exclusive, CdDevice* device) {
  // A sheet on its own is a faultless drive with the default status.
  return openFromFile(path, "CUE sheet", exclusive, device, [&](int, uint64_t, VirtualDriveConfig* c) {
    c->directory = ".";
    c->disc = path;
    return NO_ERROR;
  });
}
