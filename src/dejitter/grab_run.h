// The grab of a resolved sector range, from the open drive to the output:
// chunks of 27 sectors, each read a few sectors early and aligned on the
// last 512 bytes written before it.
#pragma once

#include <cstdint>

#include "cdrom/cd_drive.h"
#include "base/settings.h"

// The counters of one grab, reported at its end.
struct GrabStatistics {
  uint32_t syncErrors = 0;      // chunks written as is after the retry limit
  uint32_t rereads = 0;         // failed alignments, the one reaching the limit included
  uint32_t totalDeviation = 0;  // sum of |deviation| in bytes over the aligned chunks
  uint32_t alignedChunks = 0;   // chunks placed by the overlap matcher
};

// Grabs settings.startSector .. + sectorCount into settings.outputName,
// reading every chunk into chunkBuffer (CHUNK_BYTES); discSectors is the
// disc's size, which bounds the reads made far from a chunk. Prints its own
// messages and returns the exit code: 0 when the run finished (also after a
// read failure under -debug), 241 when the grab's state cannot be taken,
// the output cannot be opened or the drive not closed, 244 when a block is
// not taken, 245 when -exit gives up. On 244 and 245 neither the drive nor
// the output is closed. statistics, when given, receives the counters.
int grabRange(const GrabSettings& settings, CdDrive& drive, uint32_t discSectors, uint8_t* chunkBuffer,
              GrabStatistics* statistics = nullptr);
