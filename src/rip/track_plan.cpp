/*
 * Turns a track's sector bounds and the drive's offset into the sectors to grab, the bytes to cut
 * from them and the zeros to fill in. planRun plans the run as one stream and then each track by
 * itself, and tracksReading looks up those per-track sector ranges to tell which tracks a block
 * feeds.
 */
#include "rip/track_plan.h"

TrackPlan planTrack(uint32_t start, uint32_t end, int32_t offset, uint32_t readableEnd, uint32_t readableFirst) {
  TrackPlan plan;
  plan.samples = uint64_t{end - start} * SAMPLES_PER_SECTOR;
  // Signed 64-bit, since a negative offset can put the start below zero.
  const int64_t from = int64_t{start} * SAMPLES_PER_SECTOR + offset;
  const int64_t to = int64_t{end} * SAMPLES_PER_SECTOR + offset;
  const int64_t limit = int64_t{readableEnd} * SAMPLES_PER_SECTOR;
  const int64_t first = int64_t{readableFirst} * SAMPLES_PER_SECTOR;
  const int64_t readFrom = from < first ? first : from;
  const int64_t readTo = to > limit ? limit : to;
  // Nothing is readable: the whole length becomes leading zeros and grabSectors stays 0.
  if (readFrom >= readTo) {
    plan.zerosBefore = plan.samples;
    return plan;
  }
  plan.zerosBefore = static_cast<uint64_t>(readFrom - from);
  plan.zerosAfter = static_cast<uint64_t>(to - readTo);
  plan.grabStart = static_cast<uint32_t>(readFrom / SAMPLES_PER_SECTOR);
  // Rounded up to take in a partly used last sector: sectors [100, 200) at offset +30 grab 101
  // sectors from 100 and skip 30 samples.
  const int64_t grabEnd = (readTo + SAMPLES_PER_SECTOR - 1) / SAMPLES_PER_SECTOR;
  plan.grabSectors = static_cast<uint32_t>(grabEnd - plan.grabStart);
  plan.skipBytes = static_cast<uint32_t>((readFrom - int64_t{plan.grabStart} * SAMPLES_PER_SECTOR) * BYTES_PER_SAMPLE);
  plan.keepBytes = static_cast<uint64_t>(readTo - readFrom) * BYTES_PER_SAMPLE;
  return plan;
}

RunPlan planRun(const std::vector<uint32_t>& starts, uint32_t end, int32_t offset, uint32_t readableEnd,
                uint32_t readableFirst) {
  RunPlan plan;
  if (starts.empty()) return plan;
  plan.stream = planTrack(starts.front(), end, offset, readableEnd, readableFirst);
  for (size_t i = 0; i < starts.size(); ++i) {
    const uint32_t trackEnd = i + 1 < starts.size() ? starts[i + 1] : end;
    plan.tracks.push_back(planTrack(starts[i], trackEnd, offset, readableEnd, readableFirst));
  }
  return plan;
}

TrackSpanOfRun tracksReading(const RunPlan& plan, uint32_t first, uint32_t count) {
  TrackSpanOfRun span;
  bool found = false;
  for (size_t i = 0; i < plan.tracks.size(); ++i) {
    const TrackPlan& t = plan.tracks[i];
    // With an offset, neighbouring tracks can share the sector at their bound, so one block may
    // touch both.
    const bool touches = t.grabSectors > 0 && first < t.grabStart + t.grabSectors && t.grabStart < first + count;
    if (!touches) continue;
    if (!found) span.first = i;
    found = true;
    span.last = i + 1;
  }
  return span;
}
