#include "cli/range.h"

#include <cstdio>

#include "base/sectors.h"
#include "base/tracks.h"
#include "cdrom/audio_span.h"

RangeOutcome clampRange(uint32_t discSectors, GrabSettings* settings) {
  RangeOutcome outcome;
  // Signed 64-bit holds every sum and the difference below without wrapping,
  // and a negative start or length from the command line counts as huge.
  // Every read is a whole chunk inside the disc; the grab reads the last
  // one so that it ends at the disc's last sector.
  const int64_t start = static_cast<uint32_t>(settings->startSector);
  const int64_t count = settings->sectorCount;
  if (start >= discSectors || discSectors < CHUNK_SECTORS) {
    outcome.status = RangeStatus::StartOutOfDisc;
    return outcome;
  }
  if (start + count > discSectors) {
    outcome.lengthTruncated = true;
    settings->sectorCount = static_cast<uint32_t>(discSectors - start);
  }
  return outcome;
}

RangeOutcome resolveRange(CdDrive& drive, uint32_t discSectors, GrabSettings* settings) {
  if (settings->track != 0) {
    const uint32_t highestTrack = queryAudioDisk(drive);
    const uint32_t track = settings->track;
    if (track > highestTrack) {
      RangeOutcome outcome;
      outcome.status = RangeStatus::InvalidTrack;
      return outcome;
    }
    uint8_t control = 0;
    settings->startSector = queryAudioTrack(drive, static_cast<uint8_t>(track), &control);
    if (settings->sectorCount == 0) {
      uint8_t nextControl = 0;
      uint32_t end = trackEnd(track - 1, highestTrack, discSectors, [&](size_t n) {
        return queryAudioTrack(drive, static_cast<uint8_t>(n + 1), &nextControl);
      });
      // Audio before a data track ends with its session (an enhanced CD).
      if (track < highestTrack && (nextControl & CONTROL_DATA) != 0 && (control & CONTROL_DATA) == 0 &&
          settings->startSector >= 0)
        end = audioEndBeforeData(static_cast<uint32_t>(settings->startSector), end);
      settings->sectorCount = end - static_cast<uint32_t>(settings->startSector);
    }
    if (!settings->outputNamed)
      std::snprintf(settings->outputName, sizeof settings->outputName, "Track%02d.wav", static_cast<int>(track));
  }
  // A drive reads no data sector as audio: the range, and the chunk read
  // at its end, stay short of a data track after it as of the disc's end.
  const AudioSpan audio = audioSpanAround(drive, static_cast<uint32_t>(settings->startSector), discSectors);
  return clampRange(audio.end, settings);
}
