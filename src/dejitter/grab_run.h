// The grab of a resolved sector range, from the open drive to the output:
// chunks of 27 sectors, each read a few sectors early and aligned on the
// last 512 bytes written before it.
#pragma once

#include <cstdint>

#include "cdrom/cd_drive.h"
#include "dejitter/grab_options.h"
#include "output/audio_sink.h"

// A stretch of sectors, as the disc numbers them.
struct SectorStretch {
  uint32_t first = 0;
  uint32_t count = 0;
};

// Stretches kept in the statistics; later ones widen the last.
constexpr uint32_t MOST_STRETCHES = 64;

// Adds a sector to a list of stretches, joining it to the last when it follows it.
void addToStretches(SectorStretch* stretches, uint32_t* count, uint32_t sector);

// The counters of one grab, reported at its end.
struct GrabStatistics {
  uint32_t syncErrors = 0;      // chunks written as is after the retry limit
  bool startUnplaced = false;   // the first chunk was written where one read put it (no agreement): every
                                // sector after it may carry its shift, counted once in syncErrors
  uint32_t rereads = 0;         // failed alignments, the one reaching the limit included, and the rereads of
                                // doubtful sectors
  uint32_t totalDeviation = 0;  // sum of |deviation| in bytes over the aligned chunks
  uint32_t alignedChunks = 0;   // chunks placed by the overlap matcher
  uint32_t onsetsByChunks = 0;  // onsets after a silence placed by the chunks read after them, with no reread
  uint32_t toneEndsByChunks = 0;  // ends of a periodic sound in sound placed so, with no reread
  uint32_t onsetsOnTrips = 0;   // onsets after a silence confirmed by a reread on a trip back, with no far read
  uint32_t tripsBack = 0;       // those trips, and those that found an onset astray
  uint32_t tripsFailed = 0;
  uint32_t unreadSectors = 0;   // sectors of the range the drive could not read, written as silence
  uint32_t writtenSectors = 0;  // sectors of the range written; fewer than asked when the disc's end is cut
  uint32_t doubtfulSectors = 0;    // sectors flagged by the drive or whose two reads differed
  uint32_t sectorRereads = 0;      // reads made for them, counted in rereads too
  uint32_t suspiciousSectors = 0;  // of them, sectors whose reads never agreed: voted byte by byte
  SectorStretch suspicious[MOST_STRETCHES];  // where they are
  uint32_t suspiciousStretches = 0;
  uint32_t uncheckedSectors = 0;   // sectors written from a read that came without C2 pointers
  SectorStretch unchecked[MOST_STRETCHES];  // where they are
  uint32_t uncheckedStretches = 0;
  bool c2 = false;                 // the drive reported C2 pointers
  bool c2Misses = false;           // its pointers were seen to leave a misread byte unflagged
  uint32_t unprovenSectors = 0;    // sectors handed on, before that was seen, on one read without flags
  SectorStretch unproven[MOST_STRETCHES];  // alone: once the pointers are seen to miss, nothing proves them
  uint32_t unprovenStretches = 0;
};

// Grabs settings.startSector .. + sectorCount into settings.outputName,
// reading every chunk into chunkBuffer (CHUNK_BYTES); discSectors is the
// disc's size, which bounds the reads made far from a chunk. Prints its own
// messages and returns the exit code: 0 when the run finished (also after a
// read failure under -debug), 241 when the grab's state cannot be taken,
// the output cannot be opened or the drive not closed, 244 when a block is
// not taken, 245 when -exit gives up. On 244 and 245 neither the drive nor
// the output is closed. statistics, when given, receives the counters.
int grabRange(const GrabOptions& settings, CdDrive& drive, uint32_t discSectors, uint8_t* chunkBuffer,
              GrabStatistics* statistics = nullptr);

// The same grab of the same range, its audio handed to sink instead of a
// file: no output is opened, no settings line or report is printed, and the
// drive stays open for the next range. Returns 0 (sectors the drive could not
// read, or an end of disc it cannot deliver, show in the statistics), 241
// when the grab's state cannot be taken, 244 when the sink refuses a block,
// 245 when -exit gives up, 128 + the signal that stopped it. The statistics
// grow as the grab goes: at each block the sink takes, they count every
// reread and synchronisation error up to that block.
int grabRangeInto(const GrabOptions& settings, CdDrive& drive, uint32_t discSectors, uint8_t* chunkBuffer,
                  const AudioSink& sink, GrabStatistics* statistics);
