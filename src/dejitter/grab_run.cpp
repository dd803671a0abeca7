#include "dejitter/grab_run.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cdrom/sectors.h"
#include "cli/exit_codes.h"
#include "dejitter/overlap.h"
#include "output/output_stream.h"

namespace {

constexpr uint32_t MATCH_WINDOW = 512;
// The automatic preread grows after a failed alignment up to this.
constexpr uint16_t MAX_AUTO_PREREAD = CHUNK_SECTORS - 2;
// Bytes a chunk may reach on either side of the expected place, per sector of preread.
constexpr uint32_t REACH_PER_PREREAD = 2 * RAW_SECTOR_SIZE;

uint32_t absolute(int32_t value) {
  return value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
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
               settings.outputName, speed, static_cast<long>(stats.syncErrors),
               static_cast<long>(stats.rereads), static_cast<long>(average),
               static_cast<long>(average / RAW_SECTOR_SIZE + 1));
}

}  // namespace

int grabRange(const GrabSettings& settings, CdDrive& drive, uint8_t* buffer, GrabStatistics* statistics) {
  GrabStatistics localStatistics;
  GrabStatistics& stats = statistics ? *statistics : localStatistics;
  stats = GrabStatistics();

  std::FILE* output = openOutput(settings.outputName);
  if (output == nullptr) {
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

  const uint32_t startSector = static_cast<uint32_t>(settings.startSector);
  for (uint32_t i = 0; i < settings.spinupReads; ++i)
    (void)readLong(drive, settings.startSector, CHUNK_SECTORS, buffer);
  (void)drive.calls->sleep(uint32_t{settings.waitTenths} * 100);

  const auto startTime = std::chrono::steady_clock::now();
  const uint32_t sectorCount = settings.sectorCount;
  uint32_t position = 0;
  uint16_t currentPreread = 0;
  uint32_t consecutiveFailures = 0;
  uint8_t overlapWindow[MATCH_WINDOW];

  while (position < sectorCount) {
    if (!settings.noProgress)
      std::fprintf(stderr, "Reading: %4.1f%% (%ld of %ld)\r",
                   static_cast<double>(position) / sectorCount * 100, static_cast<long>(position),
                   static_cast<long>(sectorCount));

    const uint32_t readRc =
        readLong(drive, static_cast<int32_t>(startSector + position - currentPreread), CHUNK_SECTORS, buffer);
    if (readRc != 0 && settings.debug) {
      std::fputs("Reading failed!\n", stderr);
      break;
    }

    ChunkPlan plan{0, 0};
    const uint32_t left = sectorCount - position;
    if (position == 0) {
      // The first chunk has nothing to align on: it is written as read.
      plan = {0, limitTo(CHUNK_SECTORS, left)};
      currentPreread = static_cast<uint16_t>(settings.preread);
    } else {
      const uint32_t searchLimit = minUnsigned(currentPreread * REACH_PER_PREREAD + MATCH_WINDOW, CHUNK_BYTES);
      const uint32_t expectedOffset = currentPreread * RAW_SECTOR_SIZE;
      int32_t match = findOverlap(overlapWindow, MATCH_WINDOW, buffer, searchLimit, expectedOffset, 0);
      if (match == -1)
        match = findOverlap(overlapWindow, MATCH_WINDOW, buffer, searchLimit, expectedOffset,
                            settings.mismatchLimit);

      bool failed = match == -1;
      if (!failed) {
        plan.dataOffset = match + static_cast<int32_t>(MATCH_WINDOW);
        const int32_t deviation = plan.dataOffset - static_cast<int32_t>(expectedOffset);
        stats.totalDeviation += absolute(deviation);
        stats.alignedChunks += 1;
        const uint32_t sectorsPast = (static_cast<uint32_t>(plan.dataOffset) + RAW_SECTOR_SIZE - 1) / RAW_SECTOR_SIZE;
        plan.sectorsToWrite = limitTo(CHUNK_SECTORS - sectorsPast, left);
        const uint32_t deviationSectors = absolute(deviation) / RAW_SECTOR_SIZE;
        if (settings.debug)
          std::fprintf(stderr, "matched offset at %6ld with preread %d, true blocks %d (recom. preread %d)\n",
                       static_cast<long>(deviation), currentPreread, plan.sectorsToWrite,
                       static_cast<int>(deviationSectors + 1));
        if (settings.autoPreread) currentPreread = static_cast<uint16_t>(deviationSectors + 2);
        // A match this late leaves nothing to write. Written as it stands it
        // would read the same place again without end, so it counts as a
        // failed alignment towards the retry limit.
        failed = plan.sectorsToWrite == 0;
        if (failed) std::memcpy(overlapWindow, buffer + plan.dataOffset - MATCH_WINDOW, MATCH_WINDOW);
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
        plan.dataOffset = static_cast<int32_t>(currentPreread * RAW_SECTOR_SIZE);
        plan.sectorsToWrite = limitTo(CHUNK_SECTORS - currentPreread, left);
        stats.syncErrors += 1;
      }
    }

    const uint32_t length = uint32_t{plan.sectorsToWrite} * RAW_SECTOR_SIZE;
    if (!writeBlock(output, buffer + plan.dataOffset, length)) {
      std::fputs("Err: cannot write data on disk (out of free space?)\n", stderr);
      return EXIT_WRITE_FAILED;
    }
    std::memcpy(overlapWindow, buffer + plan.dataOffset + length - MATCH_WINDOW, MATCH_WINDOW);
    consecutiveFailures = 0;
    position += plan.sectorsToWrite;
  }

  const double seconds = secondsSince(startTime);
  const uint32_t closeRc = closeDrive(drive);
  if (closeRc != 0) {
    std::fprintf(stderr, "Err: DosClose failed! rc=%ld\n", static_cast<long>(closeRc));
    return EXIT_SYSTEM_FAILURE;
  }
  (void)closeOutput(output);
  printReport(settings, seconds, stats);
  return EXIT_OK;
}
