// Disc time: packed minute/second/frame values (minute << 16 | second << 8 |
// frame, 75 frames a second) and their conversions to sector numbers and
// counts. Sector 0 lies at 00:02:00, after the 150-frame lead-in.
#pragma once

#include <cstdint>

constexpr uint32_t FRAMES_PER_SECOND = 75;
constexpr uint32_t FRAMES_PER_MINUTE = 60 * FRAMES_PER_SECOND;
constexpr uint32_t LEAD_IN_FRAMES = 150;  // the two seconds before sector 0
// The last sector whose disc time fits a packed time with a one-byte minute.
constexpr uint64_t LAST_PACKABLE_SECTOR = 256ull * FRAMES_PER_MINUTE - LEAD_IN_FRAMES - 1;

// A count of frames as whole minutes (not wrapped), seconds and frames.
struct DiscTime {
  uint32_t minute;
  uint32_t second;
  uint32_t frame;
};
DiscTime discTimeOfFrames(uint64_t frames);

// Sector number of a packed disc time; earlier times than 00:02:00 give
// negative numbers. Bits 24-31 are ignored.
int32_t msfToSector(uint32_t msf);

// A number of sectors as minutes, seconds and frames (a duration: no lead-in
// is added). Minutes of 256 and more spill into bits 24-31.
uint32_t sectorToMsf(uint32_t count);

// A frame count from the start of the disc as a packed disc time, the minute
// taken modulo 256.
uint32_t packedMsfOfFrames(uint64_t frames);

// The disc time at which a sector lies: its frame count after the lead-in.
inline uint32_t packedMsfOfSector(uint64_t sector) { return packedMsfOfFrames(sector + LEAD_IN_FRAMES); }
