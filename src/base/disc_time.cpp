/*
 * Splits frame counts into minutes, seconds and frames for both packing functions, and turns
 * packed times back into sector numbers.
 */
#include "base/disc_time.h"

int32_t msfToSector(uint32_t msf) {
  const int32_t minute = static_cast<int32_t>((msf >> 16) & 0xFF);
  const int32_t second = static_cast<int32_t>((msf >> 8) & 0xFF);
  const int32_t frame = static_cast<int32_t>(msf & 0xFF);
  // Signed terms let lead-in times go negative: 00:00:00 gives 0 - 150 = -150.
  return minute * static_cast<int32_t>(FRAMES_PER_MINUTE) + second * static_cast<int32_t>(FRAMES_PER_SECOND) + frame -
         static_cast<int32_t>(LEAD_IN_FRAMES);
}

DiscTime discTimeOfFrames(uint64_t frames) {
  return DiscTime{static_cast<uint32_t>(frames / FRAMES_PER_MINUTE),
                  static_cast<uint32_t>((frames / FRAMES_PER_SECOND) % 60),
                  static_cast<uint32_t>(frames % FRAMES_PER_SECOND)};
}

uint32_t sectorToMsf(uint32_t count) {
  const DiscTime t = discTimeOfFrames(count);
  return t.minute * 65536u + t.second * 256u + t.frame;
}

uint32_t packedMsfOfFrames(uint64_t frames) {
  const DiscTime t = discTimeOfFrames(frames);
  // The mask keeps bits 24-31 clear: minute 256 packs as 0.
  return (t.minute & 0xFF) << 16 | t.second << 8 | t.frame;
}
