// A disc's table of contents as the checksums and disc IDs need it: the
// tracks with their starts and kinds, and the lead-out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/drive_bits.h"
#include "base/tracks.h"

struct TocTrack {
  uint32_t number;  // the track number the disc gives
  uint32_t start;   // first sector (sector 0 at 00:02:00)
  uint8_t control;  // the control byte: CONTROL_DATA and the flags
};

struct DiscToc {
  std::vector<TocTrack> tracks;  // in track-number order, starts ascending
  uint32_t leadOut = 0;          // first sector past the disc
};

// True for an audio track.
inline bool isAudioTrack(const TocTrack& track) { return (track.control & CONTROL_DATA) == 0; }

// The first sector past a track: the next track's start, or the lead-out;
// for an audio track before a data track, where its session ends.
inline uint32_t trackEnd(const DiscToc& toc, size_t index) {
  if (index + 1 >= toc.tracks.size()) return toc.leadOut;
  const TocTrack& next = toc.tracks[index + 1];
  if (isAudioTrack(toc.tracks[index]) && !isAudioTrack(next))
    return audioEndBeforeData(toc.tracks[index].start, next.start);
  return next.start;
}

// Indexes into toc.tracks of the audio tracks, in order.
std::vector<size_t> audioTrackIndexes(const DiscToc& toc);
