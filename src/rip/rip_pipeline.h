// The audio of the rip on its way to the files: the grab hands each block
// over and goes straight back to the drive. A thread of its own sums each
// track's checksums and cuts its audio into segments, a pool of workers
// encodes and measures the segments of FLAC tracks side by side, and a
// writer puts them into the files in order. The blocks wait in a fixed ring and the segments
// in a fixed set, so memory stays flat however long the disc; the files are
// the same whatever the number of workers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "output/flac_writer.h"
#include "output/replaygain.h"
#include "rip/rip_settings.h"

// One track's file and what its checksums need.
struct TrackOutput {
  std::string path;                   // the file it becomes once whole; written as path + ".part" till then
  RipFormat format = RipFormat::Flac;
  uint32_t compression = 5;           // FLAC level
  uint64_t samples = 0;               // stereo samples the track has
  uint32_t trackNumber = 0;           // tags
  uint32_t trackTotal = 0;
  std::string musicBrainzId;
  FlacPicture picture;                // the front cover; its bytes outlive the pipeline
  bool firstOnDisc = false;           // the disc's first audio track: its start is left out of AR
  bool lastOnDisc = false;            // the disc's last audio track: its end is left out of AR
  std::vector<std::pair<std::string, std::string>> tags;  // further tags (ISRC, TITLE, ...), in order
};

// The name a track's file has while it is written.
std::string partPath(const std::string& path);

// What became of one track's audio.
struct TrackSums {
  uint32_t crc32 = 0;
  uint32_t ar1 = 0;
  uint32_t ar2 = 0;
  uint64_t bytes = 0;   // bytes taken
  bool whole = false;   // every sample came and the file was renamed to its name
  uint32_t peak = 0;    // the largest sample magnitude, 0 to 32768
  GainResult trackGain;  // FLAC: the track's ReplayGain, measured as it was encoded
  GainResult albumGain;  // FLAC: that of every whole track of the rip together, once the pipeline finished
};

struct RipPipeline;

// Blocks of the ring and the largest block handed over at once.
constexpr size_t PIPELINE_SLOTS = 64;
constexpr size_t PIPELINE_BLOCK = 65536;

// Workers at most, and the number a pipeline has by default: one per core.
constexpr size_t PIPELINE_MOST_WORKERS = 16;
size_t pipelineWorkers();

// Starts the threads, with this many workers (at least one); nullptr when
// they or their memory cannot be had.
RipPipeline* startPipeline(size_t workers = pipelineWorkers());

// Begins the next track's file.
void pipelineBeginTrack(RipPipeline* pipeline, const TrackOutput& track);

// Hands over length bytes of the current track's audio (copied); waits only
// while the ring is full. False once the files have failed: the rip stops.
bool pipelineWrite(RipPipeline* pipeline, const uint8_t* data, size_t length);

// Ends the current track: its file is finished once the thread gets there.
void pipelineEndTrack(RipPipeline* pipeline);

// The sums of the tracks whose files the thread has ended so far, in order;
// does not wait.
std::vector<TrackSums> pipelineEndedTracks(RipPipeline* pipeline);

// Waits for everything handed over, ends the thread and frees the pipeline.
// Gives each ended track's sums in order; false with *fault (a whole
// "Err: " line without its end) when a file could not be written.
bool finishPipeline(RipPipeline* pipeline, std::vector<TrackSums>* sums, std::string* fault);

// The same for one pass of a rip whose next pass writes through the same
// memory: the threads end, the pipeline stays. resumePipeline then starts
// them again with no tracks (the sums and album gain of the next pass are
// its own); false when the pass failed or a thread cannot start. Either
// way finishPipeline or freePipeline frees it in the end.
bool finishPipelinePass(RipPipeline* pipeline, std::vector<TrackSums>* sums, std::string* fault);
bool resumePipeline(RipPipeline* pipeline);

// Ends whatever threads run and frees the pipeline, its sums unread.
void freePipeline(RipPipeline* pipeline);
