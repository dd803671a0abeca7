#include "base/disc_time.h"

int32_t msfToSector(uint32_t msf) {
  const int32_t minute = static_cast<int32_t>((msf >> 16) & 0xFF);
  const int32_t second = static_cast<int32_t>((msf >> 8) & 0xFF);
  const int32_t frame = static_cast<int32_t>(msf & 0xFF);
  return minute * static_cast<int32_t>(FRAMES_PER_MINUTE) + second * static_cast<int32_t>(FRAMES_PER_SECOND) + frame -
         static_cast<int32_t>(LEAD_IN_FRAMES);
}

uint32_t sectorToMsf(uint32_t count) {
  const uint32_t frame = count % FRAMES_PER_SECOND;
  const uint32_t second = (count / FRAMES_PER_SECOND) % 60;
  const uint32_t minute = count / FRAMES_PER_MINUTE;
  return minute * 65536u + second * 256u + frame;
}

uint32_t packedMsfOfFrames(uint64_t frames) {
  const uint32_t frame = static_cast<uint32_t>(frames % FRAMES_PER_SECOND);
  const uint32_t second = static_cast<uint32_t>((frames / FRAMES_PER_SECOND) % 60);
  const uint32_t minute = static_cast<uint32_t>((frames / FRAMES_PER_MINUTE) & 0xFF);
  return minute << 16 | second << 8 | frame;
}
