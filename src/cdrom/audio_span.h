// The audio around a sector: the run of tracks it lies in that no data
// track interrupts. A drive refuses to read a data sector as audio, so
// every read of a grab stays inside this span.
#pragma once

#include <cstdint>

#include "cdrom/cd_drive.h"

// Sectors [first, end) of the disc.
struct AudioSpan {
  uint32_t first = 0;  // the first sector after the data track before, or 0
  uint32_t end = 0;    // the start of the data track after, or the disc's end
};

// The audio span holding sector on a disc of discSectors sectors, from the
// drive's track table; the whole disc when the table cannot be had.
AudioSpan audioSpanAround(CdDrive& drive, uint32_t sector, uint32_t discSectors);
