#include "rip/track_run.h"

#include <cstddef>

#include "base/exit_codes.h"
#include "base/sectors.h"
#include "dejitter/grab_run.h"
#include "rip/track_plan.h"
#include "verify/crc32.h"

namespace {

// The run's stream on its way into the tracks' files.
struct RunSink {
  const RunContext* context;
  const RunPlan* plan;
  const std::vector<RunTrack>* tracks;
  std::vector<RipTrackResult> results;   // one per track, counted as soon as a block reads its sectors
  std::vector<RipTrackResult>* ended;    // where each track's result goes once it ends
  size_t begun = 0;                      // tracks begun; the last of them is the current one
  const GrabStatistics* grabbed;         // the grab's counters as they grow
  uint64_t skip = 0;                     // bytes of the grab still to drop before the stream's first
  uint64_t keep = 0;                     // bytes of the grab that belong to the stream, still to come
  uint64_t trackDone = 0;                // bytes of the current track handed over
  uint32_t sectorsTaken = 0;             // sectors the grab has written
  uint32_t syncCounted = 0;              // the grab's counters already given to tracks
  uint32_t rereadsCounted = 0;
  size_t firstBlockTracksEnd = 0;        // the tracks the first block counted for end here
  bool blockCounted = false;
  bool failed = false;                   // the pipeline refused a block
};

uint64_t trackBytes(const RunSink& s) { return s.plan->tracks[s.begun - 1].samples * BYTES_PER_SAMPLE; }

void showProgress(const RunSink& s) {
  const RunEvents& e = s.context->events;
  if (e.progress != nullptr) e.progress(e.state, s.results[s.begun - 1].number, s.trackDone, trackBytes(s));
}

void beginTrack(RunSink& s) {
  RunTrack track = (*s.tracks)[s.begun];
  track.output.samples = s.plan->tracks[s.begun].samples;
  s.begun += 1;
  s.trackDone = 0;
  pipelineBeginTrack(s.context->pipeline, track.output);
}

void endTrack(RunSink& s) {
  s.ended->push_back(s.results[s.begun - 1]);
  pipelineEndTrack(s.context->pipeline);
  const RunEvents& e = s.context->events;
  if (e.trackEnded != nullptr) e.trackEnded(e.state);
}

// Hands bytes of the stream to the tracks, ending each once it is whole and
// beginning the next.
bool emit(RunSink& s, const uint8_t* data, uint64_t length) {
  while (length > 0 && !s.failed) {
    if (s.trackDone == trackBytes(s)) {
      endTrack(s);
      beginTrack(s);
    }
    const uint64_t room = trackBytes(s) - s.trackDone;
    const size_t n = static_cast<size_t>(length < room ? length : room);
    s.failed = !pipelineWrite(s.context->pipeline, data, n);
    s.trackDone += n;
    data += n;
    length -= n;
    showProgress(s);
  }
  return !s.failed;
}

bool emitZeros(RunSink& s, uint64_t bytes) {
  static const uint8_t zeros[PIPELINE_BLOCK] = {};
  for (; bytes > 0 && !s.failed;) {
    const uint64_t n = bytes < sizeof zeros ? bytes : sizeof zeros;
    if (!emit(s, zeros, n)) return false;
    bytes -= n;
  }
  return !s.failed;
}

// The grab's counters since the last block, given to the tracks that read
// the sectors [first, first + count): the rereads to the first of them, the
// synchronisation errors to each.
void countBlock(RunSink& s, uint32_t first, uint32_t count) {
  const TrackSpanOfRun span = tracksReading(*s.plan, first, count);
  const uint32_t sync = s.grabbed->syncErrors - s.syncCounted;
  const uint32_t rereads = s.grabbed->rereads - s.rereadsCounted;
  s.syncCounted = s.grabbed->syncErrors;
  s.rereadsCounted = s.grabbed->rereads;
  // Counts past the last block read no track's sectors: they stay with the current track.
  const size_t from = span.first < span.last ? span.first : s.begun - 1;
  const size_t to = span.first < span.last ? span.last : from + 1;
  s.results[from].rereads += rereads;
  for (size_t i = from; i < to; ++i) s.results[i].syncErrors += sync;
  if (!s.blockCounted) s.firstBlockTracksEnd = to;
  s.blockCounted = true;
}

// A first chunk the grab wrote without agreement may shift the whole
// stream: every track after those its block counted the error for carries
// it too.
void countStartUnplaced(RunSink& s, const GrabStatistics& stats) {
  if (!stats.startUnplaced) return;
  for (size_t i = s.blockCounted ? s.firstBlockTracksEnd : 0; i < s.results.size(); ++i) s.results[i].syncErrors += 1;
}

// Every track that reads the sectors counts them as unreadable.
void countUnreadable(RunSink& s, uint32_t first, uint32_t count) {
  const TrackSpanOfRun span = tracksReading(*s.plan, first, count);
  for (size_t i = span.first; i < span.last; ++i) {
    const TrackPlan& t = s.plan->tracks[i];
    const uint32_t from = first > t.grabStart ? first : t.grabStart;
    const uint32_t end = first + count < t.grabStart + t.grabSectors ? first + count : t.grabStart + t.grabSectors;
    s.results[i].unreadable += end - from;
  }
}

bool takeGrabbed(void* state, const uint8_t* data, uint32_t length) {
  RunSink& s = *static_cast<RunSink*>(state);
  const uint32_t sectors = length / RAW_SECTOR_SIZE;
  if (s.context->sectorCrcs != nullptr)
    for (uint32_t i = 0; i < sectors; ++i)
      s.context->sectorCrcs->push_back(crc32Update(CRC32_START, data + size_t{i} * RAW_SECTOR_SIZE, RAW_SECTOR_SIZE));
  countBlock(s, s.plan->stream.grabStart + s.sectorsTaken, sectors);
  s.sectorsTaken += sectors;
  const uint64_t dropped = s.skip < length ? s.skip : length;
  s.skip -= dropped;
  const uint64_t n = s.keep < length - dropped ? s.keep : length - dropped;
  s.keep -= n;
  return n == 0 || emit(s, data + dropped, n);
}

void noteUnread(void* state, uint32_t sector) { countUnreadable(*static_cast<RunSink*>(state), sector, 1); }

// The sectors of the stretches, given to the tracks that read them: counted
// in *counted and, when stretches is set, kept as the track's own stretches.
void giveStretches(RunSink& s, const SectorStretch* given, uint32_t count, uint32_t RipTrackResult::*counted,
                   bool keep) {
  for (uint32_t k = 0; k < count; ++k) {
    const TrackSpanOfRun span = tracksReading(*s.plan, given[k].first, given[k].count);
    for (size_t i = span.first; i < span.last; ++i) {
      const TrackPlan& t = s.plan->tracks[i];
      const uint32_t from = given[k].first > t.grabStart ? given[k].first : t.grabStart;
      const uint32_t end = given[k].first + given[k].count < t.grabStart + t.grabSectors
                               ? given[k].first + given[k].count
                               : t.grabStart + t.grabSectors;
      if (end <= from) continue;
      s.results[i].*counted += end - from;
      if (keep) s.results[i].suspiciousStretches.push_back(TrackStretch{from, end - from});
    }
  }
}

// What the grab's check of every sector found, once the grab is over.
void countChecks(RunSink& s, const GrabStatistics& stats) {
  giveStretches(s, stats.suspicious, stats.suspiciousStretches, &RipTrackResult::suspicious, true);
  giveStretches(s, stats.unchecked, stats.uncheckedStretches, &RipTrackResult::unchecked, false);
  for (RipTrackResult& r : s.results) {
    r.c2 = stats.c2;
    r.c2Missed = stats.c2Misses;
  }
}

}  // namespace

int ripTrackRun(const RunContext& context, std::vector<RunTrack> tracks, std::vector<RipTrackResult>* results) {
  if (tracks.empty()) return EXIT_OK;
  std::vector<uint32_t> starts;
  for (const RunTrack& t : tracks) starts.push_back(t.start);
  const RunPlan plan = planRun(starts, tracks.back().end, context.offset, context.readableEnd, context.readableFirst);
  const size_t firstEnded = results->size();
  GrabStatistics stats;
  RunSink s{&context, &plan, &tracks, {}, results, 0, &stats};
  for (const RunTrack& t : tracks) {
    RipTrackResult result;
    result.number = t.output.trackNumber;
    result.start = t.start;
    result.sectors = t.end - t.start;
    s.results.push_back(result);
  }
  s.skip = plan.stream.skipBytes;
  s.keep = plan.stream.keepBytes;
  beginTrack(s);
  int code = EXIT_OK;
  if (!emitZeros(s, plan.stream.zerosBefore * BYTES_PER_SAMPLE)) code = EXIT_WRITE_FAILED;
  if (code == EXIT_OK && plan.stream.grabSectors > 0) {
    GrabOptions grab = context.grab;
    grab.startSector = static_cast<int32_t>(plan.stream.grabStart);
    grab.sectorCount = plan.stream.grabSectors;
    // Room for every sector's CRC at once: grown as it goes, the list would
    // hold up to twice its length, and leave the old room behind it.
    if (context.sectorCrcs != nullptr) context.sectorCrcs->reserve(context.sectorCrcs->size() + plan.stream.grabSectors);
    code = grabRangeInto(grab, *context.drive, context.discSectors, context.chunk,
                         AudioSink{&s, takeGrabbed, noteUnread}, &stats);
    // What the grab counted after its last block belongs to where it stopped.
    countBlock(s, plan.stream.grabStart + s.sectorsTaken, 1);
    countChecks(s, stats);
    countStartUnplaced(s, stats);
    if (code == EXIT_OK) {
      // A disc's end the drive cannot deliver is cut from the grab: silence,
      // counted as unreadable.
      countUnreadable(s, plan.stream.grabStart + stats.writtenSectors, plan.stream.grabSectors - stats.writtenSectors);
      if (!emitZeros(s, s.keep)) code = EXIT_WRITE_FAILED;
    }
  }
  if (code == EXIT_OK && !emitZeros(s, plan.stream.zerosAfter * BYTES_PER_SAMPLE)) code = EXIT_WRITE_FAILED;
  if (code == EXIT_OK && s.failed) code = EXIT_WRITE_FAILED;
  endTrack(s);
  // The tracks that ended before the grab did get what its check found.
  for (size_t i = 0; i < s.begun && firstEnded + i < results->size(); ++i) {
    RipTrackResult& r = (*results)[firstEnded + i];
    r.rereads = s.results[i].rereads;
    r.syncErrors = s.results[i].syncErrors;
    r.suspicious = s.results[i].suspicious;
    r.suspiciousStretches = s.results[i].suspiciousStretches;
    r.unchecked = s.results[i].unchecked;
    r.c2 = s.results[i].c2;
    r.c2Missed = s.results[i].c2Missed;
  }
  return code;
}
