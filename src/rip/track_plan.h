// Where a track's audio lies in what a drive with a read offset delivers.
// A drive of offset N, asked for sample p, delivers the disc's from p - N, so
// the track's samples [s, e) are the drive's [s + N, e + N). What of that lies
// before the drive's first sample or past the end of the audio, where no
// drive can read, is zeros.
#pragma once

#include <cstdint>

constexpr uint32_t SAMPLES_PER_SECTOR = 588;  // stereo samples in a raw sector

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
// `offset` samples that can read the sectors [0, readableEnd).
TrackPlan planTrack(uint32_t start, uint32_t end, int32_t offset, uint32_t readableEnd);
