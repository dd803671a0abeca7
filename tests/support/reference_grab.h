// The grab loop in its plainest form: every chunk after the first aligned
// on the last 512 bytes written, with no history and no agreement. Tests
// compare the program's grab with it on content where every window places
// a chunk, where the two must not differ in a byte.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "cdrom/cd_drive.h"
#include "base/sectors.h"
#include "dejitter/grab_run.h"
#include "dejitter/overlap.h"
#include "output/output_stream.h"

// Grabs as grabRange does without its steps for windows that carry no
// position; the report's speed is always 0.00. Returns the exit code.
inline int referenceGrab(const GrabOptions& s, CdDrive& drive, uint8_t* buffer, GrabStatistics* st) {
  *st = GrabStatistics();
  std::FILE* out = openOutput(s.outputName);
  // Each early exit prints its line through the comma operator and returns the exit code after it,
  // here 241.
  if (out == nullptr) return std::fputs("Err: cannot open output file\n", stderr), 241;
  if (!s.rawOutput) writeWavHeader(out, s.sectorCount);
  if (automaticPreread(s)) std::fputs("Auto preread mode.", stderr);
  else std::fprintf(stderr, "Preread %d sectors.", s.preread);
  std::fprintf(stderr, " Accepted jitter %ld (of %d).\n", static_cast<long>(s.mismatchLimit), 512);
  // The results are ignored and each read overwrites the last: these reads only precede the pause
  // and leave nothing for the loop.
  for (uint32_t i = 0; i < s.spinupReads; ++i) readLong(drive, s.startSector, CHUNK_SECTORS, buffer);
  drive.calls->sleep(s.waitTenths * 100u);
  uint32_t position = 0, preread = 0, failures = 0;
  uint8_t window[512];
  // position counts sectors already written. A reread uses continue and leaves it alone, so the
  // next pass asks for the same place again, perhaps with a larger preread.
  while (position < s.sectorCount) {
    if (!s.noProgress)
      std::fprintf(stderr, "Reading: %4.1f%% (%ld of %ld)\r", 100.0 * position / s.sectorCount,
                   static_cast<long>(position), static_cast<long>(s.sectorCount));
    if (readLong(drive, static_cast<int32_t>(s.startSector + position - preread), CHUNK_SECTORS, buffer) != 0 &&
        s.debug) {
      std::fputs("Reading failed!\n", stderr);
      break;
    }
    const uint32_t left = s.sectorCount - position;
    int32_t offset = 0;
    uint32_t sectors = left < CHUNK_SECTORS ? left : CHUNK_SECTORS;
    if (position == 0) {
      // The first chunk has nothing to align on and is written from offset 0; from the second on,
      // reads step back by this many sectors so that the window's bytes come round again.
      preread = static_cast<uint32_t>(s.preread);
    } else {
      const uint32_t expected = preread * 2352;
      // The limit lets the search reach as far forward as back, cut to the buffer. Preread 2 gives
      // expected 4704 and limit 9920, so 9920 - 512 - 4704 = 4704 distances.
      const uint32_t limit = minUnsigned(preread * 4704 + 512, CHUNK_BYTES);
      int32_t r = findOverlap(window, 512, buffer, limit, expected, 0);
      // The tolerant search runs only after the exact one found nothing, so an exact match far off
      // wins over an inexact one nearby.
      if (r == -1) r = findOverlap(window, 512, buffer, limit, expected, s.mismatchLimit);
      bool failed = r == -1;
      if (!failed) {
        // r is where the window starts, so new data begins 512 bytes on. Without jitter that is
        // exactly expected, and the deviation is 0.
        offset = r + 512;
        const int32_t deviation = offset - static_cast<int32_t>(expected);
        const uint32_t size = static_cast<uint32_t>(deviation < 0 ? -deviation : deviation);
        st->totalDeviation += size;
        st->alignedChunks += 1;
        // Only whole sectors after the offset count: offset 4704 leaves 25, offset 4705 leaves 24.
        sectors = minUnsigned(27 - (static_cast<uint32_t>(offset) + 2351) / 2352, left);
        if (s.debug)
          std::fprintf(stderr, "matched offset at %6ld with preread %d, true blocks %d (recom. preread %d)\n",
                       static_cast<long>(deviation), static_cast<int>(preread), static_cast<int>(sectors),
                       static_cast<int>(size / 2352 + 1));
        if (automaticPreread(s)) preread = size / 2352 + 2;
        // A match beyond byte 61152 leaves no whole sector to write, so it counts as a failure
        // although the overlap was found.
        failed = sectors == 0;
        if (failed) std::memcpy(window, buffer + offset - 512, 512);
      }
      if (failed) {
        if (s.debug) std::fprintf(stderr, "Rereading: %ld ", static_cast<long>(failures + 1));
        st->rereads += 1;
        // With a retryLimit of 3, two failures lead to a new read and the third falls through.
        if (++failures < s.retryLimit) {
          if (r == -1 && automaticPreread(s) && preread < 25) preread += 1;
          continue;
        }
        if (s.exitOnSyncError) return std::fputs("Cannot synchronize data, aborting...\n", stderr), 245;
        std::fputs("Cannot synchronize data, writing as is...\n", stderr);
        // Takes the data as if there were no jitter, skipping just the preread sectors.
        offset = static_cast<int32_t>(preread * 2352);
        sectors = minUnsigned(27 - preread, left);
        st->syncErrors += 1;
      }
    }
    if (!writeBlock(out, buffer + offset, sectors * 2352))
      return std::fputs("Err: cannot write data on disk (out of free space?)\n", stderr), 244;
    std::memcpy(window, buffer + offset + sectors * 2352 - 512, 512);
    failures = 0;
    position += sectors;
  }
  const uint32_t rc = closeDrive(drive);
  if (rc != 0) return std::fprintf(stderr, "Err: DosClose failed! rc=%ld\n", static_cast<long>(rc)), 241;
  closeOutput(out);
  const uint32_t average = st->alignedChunks ? st->totalDeviation / st->alignedChunks : 0;
  std::fprintf(stderr,
               "File '%s' saved. Speed 0.00 k/s.\nSynchronization errors/rereadings: %ld/%ld. Avg deviation %ld "
               "(%ld sectors).\n",
               s.outputName, static_cast<long>(st->syncErrors), static_cast<long>(st->rereads),
               static_cast<long>(average), static_cast<long>(average / 2352 + 1));
  return 0;
}
