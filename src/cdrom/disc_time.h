// Conversions between packed disc times (minute << 16 | second << 8 | frame,
// 75 frames a second) and sector numbers or counts.
#pragma once

#include <cstdint>

// Sector number of a packed disc time; sector 0 lies at 00:02:00, so earlier
// times give negative numbers. Bits 24-31 are ignored.
int32_t msfToSector(uint32_t msf);

// A number of sectors as minutes, seconds and frames (a duration: no lead-in
// is added). Minutes of 256 and more spill into bits 24-31.
uint32_t sectorToMsf(uint32_t count);
