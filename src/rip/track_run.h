// A run of consecutive tracks ripped as one stream: one grab from the first
// track's start to the last one's end, with one spin-up and one placement
// of the first chunk, split at the tracks' bounds into their files, their
// checksums and their counters.
#pragma once

#include <cstdint>
#include <vector>

#include "cdrom/cd_drive.h"
#include "dejitter/grab_options.h"
#include "rip/rip_log.h"
#include "rip/rip_pipeline.h"

// One track of the run.
struct RunTrack {
  uint32_t start = 0;   // its first sector
  uint32_t end = 0;     // the sector after its last
  TrackOutput output;   // its file; samples is filled by the run
};

// What the run tells as it goes.
struct RunEvents {
  void* state = nullptr;
  // done of bytes of the track numbered `number` handed over.
  void (*progress)(void* state, uint32_t number, uint64_t done, uint64_t bytes) = nullptr;
  // A track has been handed over whole and ended, its result appended.
  void (*trackEnded)(void* state) = nullptr;
};

// What the run reads with and where its audio goes.
struct RunContext {
  CdDrive* drive = nullptr;
  uint32_t discSectors = 0;   // the disc's size, which bounds the far reads
  uint32_t readableEnd = 0;   // the first sector past the audio: nothing at or after it is read
  uint32_t readableFirst = 0;  // the first sector of the audio: nothing before it (a data track) is read
  int32_t offset = 0;         // the drive's read offset in samples
  GrabOptions grab;           // the grab's options; its range is the run's
  uint8_t* chunk = nullptr;   // the grab's chunk buffer, CHUNK_BYTES
  RipPipeline* pipeline = nullptr;
  RunEvents events;
  std::vector<uint32_t>* sectorCrcs = nullptr;  // when set, receives the CRC-32 of every sector the grab writes,
                                               // in order from the stream's first
};

// Rips the tracks, in order, into the pipeline: each begun, handed its
// audio (zeros where no drive reads) and ended. Appends a result for every
// track begun, as it ends, with its counters: the rereads of a block to the
// track it begins in, its synchronisation errors and unreadable sectors to
// every track that reads them; once the grab is over, the suspicious and
// the unchecked sectors and the rereads that settled sectors to the tracks
// that read them. Gives the grab's exit code; on one other than
// 0 the last result is the track it stopped in.
int ripTrackRun(const RunContext& context, std::vector<RunTrack> tracks, std::vector<RipTrackResult>* results);
