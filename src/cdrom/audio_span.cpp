/*
 * Narrows a whole-disc span in one walk of the track table: a data track ending at or before the
 * sector raises the start, a later one lowers the end. One holding the sector moves neither bound.
 */
#include "cdrom/audio_span.h"

#include "base/drive_bits.h"
#include "base/tracks.h"

AudioSpan audioSpanAround(CdDrive& drive, uint32_t sector, uint32_t discSectors) {
  AudioSpan span{0, discSectors};
  const uint32_t count = queryAudioDisk(drive);
  auto startOf = [&](size_t index) {
    uint8_t ignored = 0;
    return queryAudioTrack(drive, static_cast<uint8_t>(index + 1), &ignored);
  };
  for (uint32_t track = 1; track <= count; ++track) {
    uint8_t control = 0;
    const int32_t start = queryAudioTrack(drive, static_cast<uint8_t>(track), &control);
    // A failed track request gives control 0, so it is skipped like an audio track.
    if ((control & CONTROL_DATA) == 0 || start < 0) continue;
    const uint32_t end = trackEnd(track - 1, count, discSectors, startOf);
    if (end <= sector && end > span.first) span.first = end;
    // The audio before a data track ends with its session (an enhanced CD).
    const uint32_t audioEnd = audioEndBeforeData(sector, static_cast<uint32_t>(start));
    if (static_cast<uint32_t>(start) > sector && audioEnd < span.end) span.end = audioEnd;
  }
  return span;
}
