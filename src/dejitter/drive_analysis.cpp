#include "dejitter/drive_analysis.h"

#include <cstdio>

#include "base/sectors.h"
#include "base/exit_codes.h"
#include "cdrom/audio_span.h"
#include "dejitter/jitter_measure.h"

namespace {

// The two reads of every pass. Zero until a read fills them and never
// cleared: a read that fails keeps what was there, and two chunks that no
// read has touched match exactly.
uint8_t referenceChunk[CHUNK_BYTES];
uint8_t comparisonChunk[CHUNK_BYTES];

constexpr uint32_t DEFAULT_PASSES = 20;
// Without a disc size there is no middle to read from; every disc has sector 0.
constexpr int32_t START_WITHOUT_SIZE = 0;

const char* yesNo(uint32_t status, uint32_t bit) { return (status & bit) ? "Yes" : "No "; }

void printCapabilities(uint32_t status) {
  std::fputs("Drive supports\n", stderr);
  std::fprintf(stderr, "  MSF addressing.. %s", yesNo(status, STATUS_MSF_ADDRESSING));
  std::fprintf(stderr, "       Read Raw Data... %s\n", yesNo(status, STATUS_READS_RAW));
  std::fprintf(stderr, "  Play audio/video %s", yesNo(status, STATUS_PLAYS_AUDIO));
  std::fprintf(stderr, "       Read CD-DA...... %s\n", yesNo(status, STATUS_READS_CDDA));
  std::fprintf(stderr, "  Prefetching..... %s", yesNo(status, STATUS_PREFETCHING));
  std::fprintf(stderr, "       Write........... %s\n", yesNo(status, STATUS_CAN_WRITE));
  std::fprintf(stderr, "  Interleaving.... %s\n", yesNo(status, STATUS_INTERLEAVING));
}

// Gives whether the read succeeded. A failure has been reported by the read
// itself; the pass goes on with whatever the chunk holds.
bool readChunk(CdDrive& drive, int32_t start, uint8_t* chunk) {
  return readLong(drive, start, static_cast<uint16_t>(CHUNK_SECTORS), chunk) == 0;
}

void printPassDetail(uint32_t pass, const PassMeasure& measure) {
  if (measure.jitterErrors != 0) {
    std::fputs("Warn: i have see some jitter. wait for detail analysis.\n", stderr);
    if (pass == 0) std::fputs("      (but do not worry now, maybe drive have not spinned up)", stderr);
    // A dot for every search over the mismatch limit, after the exact one.
    for (uint32_t s = 1; s < measure.searches; ++s) std::fputc('.', stderr);
    std::fputc('\n', stderr);
  }
  std::fprintf(stderr, "Pass(%ld) matched in offset %ld jitter errors %ld (%ld%%)\n", static_cast<long>(pass),
               static_cast<long>(int64_t{PROBE_OFFSET} - measure.found), static_cast<long>(measure.jitterErrors),
               static_cast<long>(measure.jitterErrors * 100 / PROBE_WINDOW));
}

void printSummary(const JitterStatistics& stats, const JitterSummary& summary) {
  std::fprintf(stderr,
               "\nDeviation min/max/average: %ld/%ld/%ld\n"
               "Jittering min/max/average: %ld/%ld/%ld of %d (%ld%%/%ld%%/%ld%%)\n",
               static_cast<long>(stats.deviationMin), static_cast<long>(stats.deviationMax),
               static_cast<long>(summary.deviationAverage), static_cast<long>(stats.errorMin),
               static_cast<long>(stats.errorMax), static_cast<long>(summary.errorAverage),
               static_cast<int>(PROBE_WINDOW), static_cast<long>(summary.errorMinPercent),
               static_cast<long>(summary.errorMaxPercent), static_cast<long>(summary.errorAveragePercent));
  if (summary.recommend)
    std::fprintf(stderr, "Recommended parameters are: -preread %ld -accurate %ld\n",
                 static_cast<long>(summary.recommendedPreread), static_cast<long>(summary.recommendedAccurate));
  if (summary.synchronisationAbsent)
    std::fputs("\nSynchronisation problem absent. You can use\nanother CD-DA grabber for best performance.\n", stderr);
  if (summary.bigJitter) {
    std::fputs("There is to big jitter, reading of CD can be unsuccessfull\n", stderr);
    std::fputs("Be kind to your drive: this disc will make it sweat.", stderr);
  }
}

// The sector the passes read from: the middle of the disc, or, where that
// lies past the audio (an enhanced CD, whose data session is most of its
// size), the middle of the audio, so that no pass reads the gap between the
// sessions or the data.
uint32_t middleOfTheAudio(CdDrive& drive, uint32_t discSize) {
  const AudioSpan first = audioSpanAround(drive, 0, discSize);
  const uint32_t middle = discSize / 2;
  return middle >= first.end && first.end > first.first ? first.first + (first.end - first.first) / 2 : middle;
}

}  // namespace

int analyseDrive(GrabSettings& settings, CdDrive& drive) {
  uint32_t status = 0;
  if (queryDeviceStatus(drive, &status) != 0) {
    std::fputs("Err: cannot open CD drive.\n", stderr);
    return EXIT_SYSTEM_FAILURE;
  }
  printCapabilities(status);

  bool sizeKnown = false;
  uint32_t discSize = 0;  // for the size line and the start sector of the passes
  if (!(status & STATUS_NO_DISC)) {
    const uint32_t rc = queryVolumeSize(drive, &discSize);
    if (rc != 0) {
      std::fprintf(stderr, "Couldn't determine CD size. RC=%ld\n\n", static_cast<long>(rc));
    } else {
      sizeKnown = true;
      std::fprintf(stderr, "Size of CD: %ld sectors.\n\n", static_cast<long>(discSize));
    }
  }

  if (settings.startSector == -1)
    settings.startSector = sizeKnown ? static_cast<int32_t>(middleOfTheAudio(drive, discSize)) : START_WITHOUT_SIZE;
  if (settings.sectorCount == 0) settings.sectorCount = DEFAULT_PASSES;
  if (!(status & STATUS_READS_RAW)) return EXIT_OK;

  const int32_t start = settings.startSector;
  const uint32_t passes = settings.sectorCount;
  std::fputs("Your drive supports reading of digital audio. Now we'll test\n"
             "it for synchronization problems. This might take some time..\n",
             stderr);
  std::fprintf(stderr, "Reading from sector %ld, %ld times\n", static_cast<long>(start), static_cast<long>(passes));

  JitterStatistics stats;
  for (uint32_t read = 0; read <= settings.spinupReads; ++read) (void)readChunk(drive, start, referenceChunk);
  drive.calls->sleep(uint32_t{settings.waitTenths} * 100);

  // A pass measures the drive only when both of its reads came from the disc.
  uint32_t measuredPasses = 0;
  for (uint32_t pass = 0; pass < passes; ++pass) {
    const bool referenceRead = readChunk(drive, start, referenceChunk);
    const bool comparisonRead = readChunk(drive, start, comparisonChunk);
    if (referenceRead && comparisonRead) ++measuredPasses;
    const PassMeasure measure = measurePass(referenceChunk, comparisonChunk);
    addPass(&stats, passDeviation(measure.found), measure.jitterErrors);
    if (settings.debug) printPassDetail(pass, measure);
  }

  const uint32_t closeRc = closeDrive(drive);
  if (closeRc != 0) std::fprintf(stderr, "Err: DosClose failed! rc=%ld\n", static_cast<long>(closeRc));

  if (measuredPasses == 0 && passes != 0) {
    // Figures of reads that all failed would describe nothing but the buffers.
    std::fputs("\nThe drive could not be measured: no pass read the disc twice.\n", stderr);
    return EXIT_OK;
  }
  printSummary(stats, summariseJitter(stats, passes));
  // What no measurement of jitter shows: the constant offset at which the
  // drive reads, which vostrel2-rip corrects for.
  std::fputs("\nRead offset: not measured here. Look up the drive's model in the public\n"
             "list of drive read offsets and give it to vostrel2-rip --offset N.\n",
             stderr);
  return EXIT_OK;
}
