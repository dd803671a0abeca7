#include "dejitter/grab_run.h"

#include <chrono>
#include <cstdio>

#include "base/exit_codes.h"
#include "base/sectors.h"
#include "dejitter/grab_steps.h"
#include "output/output_stream.h"

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The first line of a grab: the preread and the accepted jitter.
void printSettingsLine(const GrabSettings& settings) {
  if (settings.autoPreread)
    std::fputs("Auto preread mode.", stderr);
  else
    std::fprintf(stderr, "Preread %d sectors.", settings.preread);
  std::fprintf(stderr, " Accepted jitter %ld (of %d).\n", static_cast<long>(settings.mismatchLimit),
               static_cast<int>(MATCH_WINDOW));
}

void printProgress(const GrabSettings& settings, uint32_t position) {
  if (settings.noProgress) return;
  std::fprintf(stderr, "Reading: %4.1f%% (%ld of %ld)\r",
               static_cast<double>(position) / settings.sectorCount * 100, static_cast<long>(position),
               static_cast<long>(settings.sectorCount));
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

// The end of a grab whose loop ran through: the drive and the output
// closed, then the report.
int finishGrab(const GrabSettings& settings, CdDrive& drive, std::FILE* output, double seconds,
               const GrabStatistics& stats) {
  const uint32_t closeRc = closeDrive(drive);
  if (closeRc != 0) {
    std::fprintf(stderr, "Err: DosClose failed! rc=%ld\n", static_cast<long>(closeRc));
    return EXIT_SYSTEM_FAILURE;
  }
  (void)closeOutput(output);
  printReport(settings, seconds, stats);
  return EXIT_OK;
}

}  // namespace

int grabRange(const GrabSettings& settings, CdDrive& drive, uint32_t discSectors, uint8_t* chunk,
              GrabStatistics* statistics) {
  GrabStatistics localStatistics;
  GrabStatistics& stats = statistics ? *statistics : localStatistics;
  stats = GrabStatistics();
  GrabState* state = newGrabState(discSectors);
  if (state == nullptr) {
    std::fputs("Err: buffer memory could not be alloced!", stderr);
    return EXIT_SYSTEM_FAILURE;
  }
  std::FILE* output = openOutput(settings.outputName);
  if (output == nullptr) {
    std::fputs("Err: cannot open output file\n", stderr);
    freeGrabState(state);
    return EXIT_SYSTEM_FAILURE;
  }
  if (!settings.rawOutput) writeWavHeader(output, settings.sectorCount);
  printSettingsLine(settings);
  spinUp(*state, settings, drive, chunk);

  const auto startTime = std::chrono::steady_clock::now();
  int code = EXIT_OK;
  while (state->position < settings.sectorCount) {
    printProgress(settings, state->position);
    const ReadPlan plan = planRead(*state, settings);
    const uint32_t readRc = readChunk(*state, drive, plan, chunk);
    if (readRc != 0 && settings.debug) {
      std::fputs("Reading failed!\n", stderr);
      break;
    }
    const Placement placed = placeChunk(*state, settings, drive, plan, readRc, chunk, stats);
    const Decision decision = decide(*state, settings, plan, placed, chunk, stats);
    if (decision.verdict == Verdict::Reread) continue;
    if (decision.verdict == Verdict::GiveUp) {
      code = EXIT_SYNC_GIVEN_UP;
      break;
    }
    if (!writeChunk(*state, output, chunk, decision)) {
      std::fputs("Err: cannot write data on disk (out of free space?)\n", stderr);
      code = EXIT_WRITE_FAILED;
      break;
    }
  }
  // After a write failure or -exit the drive and the output stay as they are.
  if (code == EXIT_OK) code = finishGrab(settings, drive, output, secondsSince(startTime), stats);
  freeGrabState(state);
  return code;
}
