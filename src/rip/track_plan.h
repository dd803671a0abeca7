// Where a track's audio lies in what a drive with a read offset delivers.
// A drive of offset N, asked for sample p, delivers the disc's from p - N, so
// the track's samples [s, e) are the drive's [s + N, e + N). What of that lies
// before the drive's first sample or past the end of the audio, where no
// drive can read, is zeros.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/sectors.h"


struct TrackPlan {
  uint64_t samples = 0;      // the track's length in stereo samples
  uint64_t zerosBefore = 0;  // samples of zeros before what is read
  uint64_t zerosAfter = 0;   // samples of zeros after it
  uint32_t grabStart = 0;    // first sector to grab
  uint32_t grabSectors = 0;  // sectors to grab; 0 when nothing of the track can be read
  uint32_t skipBytes = 0;    // bytes of the grab before the track's first
  uint64_t keepBytes = 0;    // bytes of the grab that belong to the track
};

// The plan of the track of sectors [start, end) for a drive of offset
// `offset` samples that can read the sectors [readableFirst, readableEnd):
// the audio around the track. Samples of a data track before it (a mixed-mode
// disc, read with a negative offset) are zeros, as the drive reads none.
TrackPlan planTrack(uint32_t start, uint32_t end, int32_t offset, uint32_t readableEnd, uint32_t readableFirst = 0);

// Where each track of a run of consecutive tracks lies in the run's stream:
// the run is read as one track from the first one's start to the last one's
// end, and split at the tracks' bounds.
struct RunPlan {
  TrackPlan stream;                 // the whole run
  std::vector<TrackPlan> tracks;    // each track on its own: its samples and the sectors it reads
};

// The plan of the run of tracks whose sectors are [starts[i], starts[i + 1])
// and the last [starts.back(), end), for a drive of offset `offset` that can
// read [readableFirst, readableEnd).
RunPlan planRun(const std::vector<uint32_t>& starts, uint32_t end, int32_t offset, uint32_t readableEnd,
                uint32_t readableFirst = 0);

// The first and one past the last track of the run that read sectors of
// [first, first + count): the tracks a block of those sectors belongs to.
// first == last when none does.
struct TrackSpanOfRun {
  size_t first = 0;
  size_t last = 0;
};
TrackSpanOfRun tracksReading(const RunPlan& plan, uint32_t first, uint32_t count);
