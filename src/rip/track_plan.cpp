/*
 * Shifts a track's sample range by the drive's offset, clips it to what can be read, and expresses
 * the rest as whole sectors plus byte trims; zerosBefore + keepBytes / 4 + zerosAfter always
 * equals samples.
 */
#include "rip/track_plan.h"

TrackPlan planTrack(uint32_t start, uint32_t end, int32_t offset, uint32_t readableEnd) {
  TrackPlan plan;
  plan.samples = uint64_t{end - start} * SAMPLES_PER_SECTOR;
  const int64_t from = int64_t{start} * SAMPLES_PER_SECTOR + offset;
  const int64_t to = int64_t{end} * SAMPLES_PER_SECTOR + offset;
  const int64_t limit = int64_t{readableEnd} * SAMPLES_PER_SECTOR;
  const int64_t readFrom = from < 0 ? 0 : from;
  const int64_t readTo = to > limit ? limit : to;
  if (readFrom >= readTo) {
    plan.zerosBefore = plan.samples;
    return plan;
  }
  plan.zerosBefore = static_cast<uint64_t>(readFrom - from);
  plan.zerosAfter = static_cast<uint64_t>(to - readTo);
  plan.grabStart = static_cast<uint32_t>(readFrom / SAMPLES_PER_SECTOR);
  // Rounds up because an offset can end the range inside a sector: sectors 0 to 10 at offset 30
  // end at sample 5910, so 11 sectors are grabbed and 120 bytes skipped.
  const int64_t grabEnd = (readTo + SAMPLES_PER_SECTOR - 1) / SAMPLES_PER_SECTOR;
  plan.grabSectors = static_cast<uint32_t>(grabEnd - plan.grabStart);
  plan.skipBytes = static_cast<uint32_t>((readFrom - int64_t{plan.grabStart} * SAMPLES_PER_SECTOR) * 4);
  plan.keepBytes = static_cast<uint64_t>(readTo - readFrom) * 4;
  return plan;
}
