#include "dejitter/grab_run.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/sectors.h"
#include "base/exit_codes.h"
#include "base/shown_text.h"
#include "dejitter/grab_history.h"
#include "dejitter/overlap.h"
#include "output/output_stream.h"

namespace {

// The automatic preread grows after a failed alignment up to this.
constexpr uint16_t MAX_AUTO_PREREAD = CHUNK_SECTORS - 2;
// Bytes a chunk may reach on either side of the expected place, per sector of preread.
constexpr uint32_t REACH_PER_PREREAD = 2 * RAW_SECTOR_SIZE;

// Reads of one chunk that may be made to find two that agree.
constexpr uint32_t AGREEMENT_READS = 10;
// Bytes two agreeing reads may differ in: the drive's own misreads.
constexpr uint32_t AGREEMENT_DIFFERING = 32;
// How far a read between two reads of an agreement lies, in sectors: 9.4 MB,
// beyond the cache of a drive (commonly 2 to 8 MB), so that the second read
// comes from the disc again.
constexpr uint32_t FAR_SECTORS = 4000;

// Buffers of the grab besides the chunk buffer, taken once.
GrabHistory history;
// The successful reads of the chunk an agreement is sought for: every new
// read is compared with each, so one that strayed does not spoil the next.
struct AgreementReads {
  uint8_t bytes[AGREEMENT_READS][CHUNK_BYTES];
  uint32_t count = 0;
};
AgreementReads earlierReads;
uint8_t agreedChunk[CHUNK_BYTES];   // the agreed first chunk, kept through the remaining spin-up reads
uint8_t farRead[CHUNK_BYTES];       // the read that pushes a chunk out of the cache

uint32_t absolute(int32_t value) {
  return value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Where the window lies in the chunk: an exact copy first, then one within
// mismatchLimit differing bytes, over the same positions; -1 when neither.
int32_t findWindow(const uint8_t* window, const uint8_t* chunk, uint32_t searchLimit, uint32_t expectedOffset,
                   uint32_t mismatchLimit) {
  const int32_t exact = findOverlap(window, MATCH_WINDOW, chunk, searchLimit, expectedOffset, 0);
  if (exact != -1) return exact;
  return findOverlap(window, MATCH_WINDOW, chunk, searchLimit, expectedOffset, mismatchLimit);
}

// Where the bytes to write lie in the chunk just read.
struct ChunkPlan {
  int32_t dataOffset;
  uint16_t sectorsToWrite;
};

uint16_t limitTo(uint32_t sectors, uint32_t left) {
  return static_cast<uint16_t>(minUnsigned(sectors, left));
}

// The last lines of a grab: the file, the speed and the counters. The speed
// counts the whole range over the read loop's time; a loop that took no
// measurable time shows 0.00.
void printReport(const GrabSettings& settings, double seconds, const GrabStatistics& stats) {
  const double speed =
      seconds > 0 ? static_cast<double>(settings.sectorCount) * RAW_SECTOR_SIZE / seconds / 1024 : 0.0;
  // Without an aligned chunk there is no average: 0, which makes 1 sector.
  const uint32_t average = stats.alignedChunks == 0 ? 0 : stats.totalDeviation / stats.alignedChunks;
  std::fprintf(stderr,
               "File '%s' saved. Speed %.02f k/s.\n"
               "Synchronization errors/rereadings: %ld/%ld. Avg deviation %ld (%ld sectors).\n",
               shownText(settings.outputName), speed, static_cast<long>(stats.syncErrors),
               static_cast<long>(stats.rereads), static_cast<long>(average),
               static_cast<long>(average / RAW_SECTOR_SIZE + 1));
}

// Puts a file that a grab leaves early in order: the header of a WAV file
// gives the bytes it holds. Standard output keeps the header it began with.
void settleOutput(const GrabSettings& settings) {
  if (!settings.rawOutput && std::strcmp(settings.outputName, "-") != 0) (void)rewriteWavSizes(settings.outputName);
}

// The end of a grab whose output did not take its bytes; the stream is closed.
int writeFailed(const GrabSettings& settings) {
  std::fputs("Err: cannot write data on disk (out of free space?)\n", stderr);
  settleOutput(settings);
  return EXIT_WRITE_FAILED;
}

// Reads a chunk far from the chunk at sector, inside the disc and short of
// its last chunk, on the side with more room; nothing on a disc too small
// to hold one beside the chunk.
void readFar(CdDrive& drive, uint32_t sector, uint32_t* discSectors) {
  if (*discSectors == 0 && queryVolumeSize(drive, discSectors) != 0) *discSectors = 0;
  const uint32_t lastStart = *discSectors > 2 * CHUNK_SECTORS ? *discSectors - 2 * CHUNK_SECTORS : 0;
  const uint32_t roomAfter = lastStart > sector + CHUNK_SECTORS ? lastStart - sector - CHUNK_SECTORS : 0;
  const uint32_t roomBefore = sector >= 2 * CHUNK_SECTORS ? sector - 2 * CHUNK_SECTORS : 0;
  if (roomAfter == 0 && roomBefore == 0) return;
  const uint32_t far = roomAfter >= roomBefore ? sector + CHUNK_SECTORS + minUnsigned(FAR_SECTORS, roomAfter)
                                               : sector - CHUNK_SECTORS - minUnsigned(FAR_SECTORS, roomBefore);
  (void)readLong(drive, static_cast<int32_t>(far), CHUNK_SECTORS, farRead);
}

// Compares a new read with the earlier ones and keeps it; gives whether it
// agrees with one of them.
bool agreesWithEarlier(const uint8_t* read) {
  for (uint32_t i = 0; i < earlierReads.count; ++i)
    if (readsAgree(earlierReads.bytes[i], read, CHUNK_BYTES, AGREEMENT_DIFFERING)) return true;
  if (earlierReads.count < AGREEMENT_READS) std::memcpy(earlierReads.bytes[earlierReads.count++], read, CHUNK_BYTES);
  return false;
}

// Reads the chunk at sector again, with a far read before each reread, until
// a read agrees with an earlier one or `reads` reaches AGREEMENT_READS.
// buffer holds the first read on entry and the last on return; gives
// whether two agreed.
bool agreeOnChunk(CdDrive& drive, uint32_t sector, uint8_t* buffer, bool firstReadOk, uint32_t* discSectors,
                  uint32_t* reads) {
  earlierReads.count = 0;
  if (firstReadOk) (void)agreesWithEarlier(buffer);
  while (*reads < AGREEMENT_READS) {
    readFar(drive, sector, discSectors);
    const bool ok = readLong(drive, static_cast<int32_t>(sector), CHUNK_SECTORS, buffer) == 0;
    *reads += 1;
    if (ok && agreesWithEarlier(buffer)) return true;
  }
  return false;
}

}  // namespace

int grabRange(const GrabSettings& settings, CdDrive& drive, uint8_t* buffer, GrabStatistics* statistics) {
  GrabStatistics localStatistics;
  GrabStatistics& stats = statistics ? *statistics : localStatistics;
  stats = GrabStatistics();

  std::FILE* output = openOutput(settings.outputName);
  if (output == nullptr) {
    const int reason = errno;
    std::fprintf(stderr, "Err: output file '%s': %s\n", shownText(settings.outputName), std::strerror(reason));
    std::fputs("Err: cannot open output file\n", stderr);
    return EXIT_SYSTEM_FAILURE;
  }
  if (!settings.rawOutput) writeWavHeader(output, settings.sectorCount);

  if (settings.autoPreread)
    std::fputs("Auto preread mode.", stderr);
  else
    std::fprintf(stderr, "Preread %d sectors.", settings.preread);
  std::fprintf(stderr, " Accepted jitter %ld (of %d).\n", static_cast<long>(settings.mismatchLimit),
               static_cast<int>(MATCH_WINDOW));

  // The spin-up reads double as an agreement on the first chunk: two reads
  // that agree start the grab exactly at the sector asked for,
  // where a first chunk written as read keeps the drive's error of that read.
  const uint32_t startSector = static_cast<uint32_t>(settings.startSector);
  uint32_t discSectors = 0;
  bool firstAgreed = false;
  earlierReads.count = 0;
  for (uint32_t i = 0; i < settings.spinupReads; ++i) {
    if (i > 0 && !firstAgreed) readFar(drive, startSector, &discSectors);
    const bool ok = readLong(drive, settings.startSector, CHUNK_SECTORS, buffer) == 0;
    if (!firstAgreed && ok && agreesWithEarlier(buffer)) {
      firstAgreed = true;
      std::memcpy(agreedChunk, buffer, CHUNK_BYTES);
      if (settings.debug)
        std::fprintf(stderr, "agreed on sector %ld after %ld reads\n", static_cast<long>(startSector),
                     static_cast<long>(i + 1));
    }
  }
  if (settings.debug && settings.spinupReads > 1 && !firstAgreed)
    std::fprintf(stderr, "no agreement on sector %ld after %ld reads\n", static_cast<long>(startSector),
                 static_cast<long>(settings.spinupReads));
  (void)drive.calls->sleep(uint32_t{settings.waitTenths} * 100);

  const auto startTime = std::chrono::steady_clock::now();
  const uint32_t sectorCount = settings.sectorCount;
  uint32_t position = 0;
  uint16_t currentPreread = 0;
  uint32_t consecutiveFailures = 0;
  uint8_t overlapWindow[MATCH_WINDOW];
  history.begin = 0;
  history.length = 0;
  bool agreementGivenUp = false;

  while (position < sectorCount) {
    if (!settings.noProgress)
      std::fprintf(stderr, "Reading: %4.1f%% (%ld of %ld)\r",
                   static_cast<double>(position) / sectorCount * 100, static_cast<long>(position),
                   static_cast<long>(sectorCount));

    const uint32_t left = sectorCount - position;
    ChunkPlan plan{0, 0};
    if (position == 0) {
      // The first chunk has nothing to align on: it is written as agreed or as read.
      if (firstAgreed) {
        std::memcpy(buffer, agreedChunk, CHUNK_BYTES);
      } else if (readLong(drive, settings.startSector, CHUNK_SECTORS, buffer) != 0 && settings.debug) {
        std::fputs("Reading failed!\n", stderr);
        break;
      }
      plan = {0, limitTo(CHUNK_SECTORS, left)};
      currentPreread = static_cast<uint16_t>(settings.preread);
    } else {
      // Silence and periodic sound carry no position: align on the latest
      // window before them that does, read early enough to hold it.
      uint32_t bridgeDistance = 0;
      uint16_t readPreread = currentPreread;
      const uint32_t margin = currentPreread * RAW_SECTOR_SIZE;
      // The matcher looks up to two prereads either side of where it expects the window.
      const bool positioned =
          carriesPosition(history, 0, MATCH_WINDOW, settings.mismatchLimit, currentPreread * REACH_PER_PREREAD + MATCH_WINDOW);
      // A drive that found no agreement here will hardly find one in the
      // next chunk of the same stretch: try again once a window places a chunk.
      if (positioned) agreementGivenUp = false;
      bool bridged = false;
      // The read must hold the window with the margin before it, and the
      // continuation with the margin after it and one sector to write.
      const int64_t room = (int64_t{CHUNK_BYTES} - RAW_SECTOR_SIZE - margin) / RAW_SECTOR_SIZE * RAW_SECTOR_SIZE;
      const int64_t maxDistance = room - margin - MATCH_WINDOW;
      if (!positioned && maxDistance >= 0 &&
          findBridgeWindow(history, static_cast<uint32_t>(maxDistance), margin + MATCH_WINDOW, MATCH_WINDOW,
                           settings.mismatchLimit, &bridgeDistance)) {
        bridged = true;
        readPreread =
            static_cast<uint16_t>((bridgeDistance + MATCH_WINDOW + margin + RAW_SECTOR_SIZE - 1) / RAW_SECTOR_SIZE);
      }
      const uint32_t readSector = startSector + position - readPreread;
      const uint32_t readRc = readLong(drive, static_cast<int32_t>(readSector), CHUNK_SECTORS, buffer);
      if (readRc != 0 && settings.debug) {
        std::fputs("Reading failed!\n", stderr);
        break;
      }

      const uint32_t expectedOffset = readPreread * RAW_SECTOR_SIZE;
      int32_t match = -1;
      bool agreed = false;
      bool unconfirmed = false;
      if (bridged) {
        const uint8_t* window = historyEnd(history, bridgeDistance + MATCH_WINDOW);
        const uint32_t windowAt = expectedOffset - bridgeDistance - MATCH_WINDOW;
        const uint32_t bridgeLimit = windowAt + margin + MATCH_WINDOW;
        match = findWindow(window, buffer, bridgeLimit, windowAt, settings.mismatchLimit);
        if (match != -1) {
          match += static_cast<int32_t>(bridgeDistance);
          if (settings.debug)
            std::fprintf(stderr, "bridged %ld bytes with preread %d\n", static_cast<long>(bridgeDistance),
                         static_cast<int>(readPreread));
        }
      } else if (!positioned && !isSilent(buffer, CHUNK_BYTES)) {
        unconfirmed = true;
      }
      if (unconfirmed && consecutiveFailures == 0 && !agreementGivenUp) {
        // Nothing written says where this chunk lies: trust the drive only
        // when two reads of it agree.
        uint32_t reads = 1;
        agreed = agreeOnChunk(drive, readSector, buffer, readRc == 0, &discSectors, &reads);
        stats.rereads += reads - 1;
        if (settings.debug)
          std::fprintf(stderr, "%s on sector %ld after %ld reads\n", agreed ? "agreed" : "no agreement",
                       static_cast<long>(readSector), static_cast<long>(reads));
        unconfirmed = !agreed;
        agreementGivenUp = !agreed;
      }
      if (!bridged && !agreed) {
        const uint32_t searchLimit = minUnsigned(readPreread * REACH_PER_PREREAD + MATCH_WINDOW, CHUNK_BYTES);
        match = findWindow(overlapWindow, buffer, searchLimit, expectedOffset, settings.mismatchLimit);
      }

      bool failed = !agreed && match == -1;
      if (agreed) {
        plan = {static_cast<int32_t>(expectedOffset), limitTo(CHUNK_SECTORS - readPreread, left)};
      } else if (!failed) {
        plan.dataOffset = match + static_cast<int32_t>(MATCH_WINDOW);
        const int32_t deviation = plan.dataOffset - static_cast<int32_t>(expectedOffset);
        stats.totalDeviation += absolute(deviation);
        stats.alignedChunks += 1;
        const uint32_t sectorsPast = (static_cast<uint32_t>(plan.dataOffset) + RAW_SECTOR_SIZE - 1) / RAW_SECTOR_SIZE;
        plan.sectorsToWrite = limitTo(CHUNK_SECTORS - sectorsPast, left);
        const uint32_t deviationSectors = absolute(deviation) / RAW_SECTOR_SIZE;
        if (settings.debug)
          std::fprintf(stderr, "matched offset at %6ld with preread %d, true blocks %d (recom. preread %d)\n",
                       static_cast<long>(deviation), readPreread, plan.sectorsToWrite,
                       static_cast<int>(deviationSectors + 1));
        if (settings.autoPreread) currentPreread = static_cast<uint16_t>(deviationSectors + 2);
        // A match this late leaves nothing to write. Written as it stands it
        // would read the same place again without end, so it counts as a
        // failed alignment towards the retry limit.
        failed = plan.sectorsToWrite == 0;
        if (failed) std::memcpy(overlapWindow, buffer + plan.dataOffset - MATCH_WINDOW, MATCH_WINDOW);
        // Sound placed by a window of silence: nothing confirmed where it belongs.
        if (!failed && unconfirmed) stats.syncErrors += 1;
      }

      if (failed) {
        if (settings.debug) std::fprintf(stderr, "Rereading: %ld ", static_cast<long>(consecutiveFailures + 1));
        stats.rereads += 1;
        consecutiveFailures += 1;
        if (consecutiveFailures < settings.retryLimit) {
          if (match == -1 && settings.autoPreread && currentPreread < MAX_AUTO_PREREAD) currentPreread += 1;
          continue;
        }
        if (settings.exitOnSyncError) {
          std::fputs("Cannot synchronize data, aborting...\n", stderr);
          return EXIT_SYNC_GIVEN_UP;
        }
        std::fputs("Cannot synchronize data, writing as is...\n", stderr);
        // Written from where the data would begin had the drive started where asked.
        plan.dataOffset = static_cast<int32_t>(readPreread * RAW_SECTOR_SIZE);
        plan.sectorsToWrite = limitTo(CHUNK_SECTORS - readPreread, left);
        stats.syncErrors += 1;
      }
    }

    const uint32_t length = uint32_t{plan.sectorsToWrite} * RAW_SECTOR_SIZE;
    if (!writeBlock(output, buffer + plan.dataOffset, length)) {
      std::fputs("Err: cannot write data on disk (out of free space?)\n", stderr);
      return EXIT_WRITE_FAILED;
    }
    std::memcpy(overlapWindow, buffer + plan.dataOffset + length - MATCH_WINDOW, MATCH_WINDOW);
    appendHistory(history, buffer + plan.dataOffset, length);
    consecutiveFailures = 0;
    position += plan.sectorsToWrite;
  }

  const double seconds = secondsSince(startTime);
  const uint32_t closeRc = closeDrive(drive);
  if (closeRc != 0) {
    std::fprintf(stderr, "Err: DosClose failed! rc=%ld\n", static_cast<long>(closeRc));
    return EXIT_SYSTEM_FAILURE;
  }
  // Bytes still in the stream's buffer meet a full disk only here.
  if (!closeOutput(output)) return writeFailed(settings);
  printReport(settings, seconds, stats);
  return EXIT_OK;
}
