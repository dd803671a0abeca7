#include "cdrom/toc_report.h"

#include <cstdio>

#include "base/disc_time.h"
#include "base/exit_codes.h"
#include "base/tracks.h"

namespace {

// Prints a duration of sectors as minutes (modulo 256, as a packed disc time
// holds them) and seconds.
void printDuration(const char* format, uint32_t sectors) {
  const DiscTime t = discTimeOfFrames(sectors);
  std::fprintf(stderr, format, static_cast<long>(t.minute & 0xFF), static_cast<long>(t.second));
}

}  // namespace

int showTableOfContents(CdDrive& drive, uint32_t discSectors) {
  const uint32_t trackCount = queryAudioDisk(drive);
  std::fputs("No. Type      Start   Length  Time\n", stderr);
  std::fputs("-----------------------------------\n", stderr);
  // A full-width counter, so that a disc of 255 tracks ends after track 255.
  for (uint32_t track = 1; track <= trackCount; ++track) {
    uint8_t control = 0;
    uint32_t end = trackEnd(track - 1, trackCount, discSectors, [&](size_t n) {
      return queryAudioTrack(drive, static_cast<uint8_t>(n + 1), &control);
    });
    const bool dataNext = track < trackCount && (control & CONTROL_DATA) != 0;
    const int32_t start = queryAudioTrack(drive, static_cast<uint8_t>(track), &control);
    // Audio before a data track ends with its session (an enhanced CD).
    if (dataNext && (control & CONTROL_DATA) == 0 && start >= 0)
      end = audioEndBeforeData(static_cast<uint32_t>(start), end);
    const int32_t length = static_cast<int32_t>(end - static_cast<uint32_t>(start));
    std::fprintf(stderr, "%02d  %s %8ld %8ld", static_cast<int>(track),
                 (control & CONTROL_DATA) ? "DATA  " : "CDDA  ", static_cast<long>(start),
                 static_cast<long>(length));
    printDuration("  %02ld:%02ld\n", static_cast<uint32_t>(length));
  }
  std::fputs("-----------------------------------\n", stderr);
  std::fprintf(stderr, "%d tracks %ld sectors ", static_cast<int>(trackCount), static_cast<long>(discSectors));
  printDuration("%02ld:%02ld time\n", discSectors);

  const uint32_t rc = closeDrive(drive);
  if (rc != 0) {
    std::fprintf(stderr, "Err: DosClose failed! rc=%ld\n", static_cast<long>(rc));
    return EXIT_SYSTEM_FAILURE;
  }
  return trackCount < EXIT_TRACK_COUNT_CAP ? static_cast<int>(trackCount) : EXIT_TRACK_COUNT_CAP;
}
