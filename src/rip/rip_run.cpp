#include "rip/rip_run.h"

#include <cerrno>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/exit_codes.h"
#include "base/sectors.h"
#include "base/settings.h"
#include "cdrom/cd_drive.h"
#include "cdrom/disc_info_reader.h"
#include "dejitter/grab_run.h"
#include "platform/device/drive_letters.h"
#include "platform/os/open_device.h"
#include "platform/os/output_files.h"
#include "platform/virtual/plain_file.h"
#include "online/online_settings.h"
#include "rip/accuraterip_check.h"
#include "rip/bad_stretches.h"
#include "rip/cue_writer.h"
#include "rip/disc_metadata.h"
#include "rip/offset_search.h"
#include "rip/rip_command_line.h"
#include "rip/rip_folder.h"
#include "rip/rip_log.h"
#include "rip/rip_log_file.h"
#include "rip/rip_pipeline.h"
#include "rip/rip_session.h"
#include "rip/rip_verify.h"
#include "rip/track_plan.h"
#include "rip/track_run.h"
#include "verify/crc32.h"
#include "verify/accuraterip.h"
#include "verify/accuraterip_detail.h"
#include "verify/log_digest.h"
#include "verify/musicbrainz.h"

namespace {

const char* const PROGRAM = "vostrel2-rip " VOSTREL2_VERSION;

int fail(const std::string& line, int exitCode) {
  std::fprintf(stderr, "%s\n", line.c_str());
  return exitCode;
}

// What the drive is, for the log: the letter and the device behind it.
std::string describeDrive(char letter) {
  const char name[3] = {letter, ':', 0};
  std::string path;
  if (resolveDriveName(name, &path) != 0) return std::string(name);
  return std::string(name) + " " + describeDevicePath(path);
}

bool readDbarFile(const std::string& path, std::vector<DbarPressing>* pressings, std::string* errorLine) {
  std::string bytes;
  std::string reason;
  if (!readRegularFile(path, DBAR_FILE_LIMIT, &bytes, &reason)) {
    *errorLine = "Err: cannot read dBAR file '" + path + "': " + reason;
    return false;
  }
  return parseDbar(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), path, pressings, errorLine);
}

// A track number of --tracks that the disc does not have as an audio track;
// 0 when every one it names is there.
uint32_t missingTrack(const RipSettings& settings, const DiscToc& toc) {
  auto isAudio = [&toc](uint32_t number) {
    for (const TocTrack& t : toc.tracks) {
      if (t.number == number) return isAudioTrack(t);
    }
    return false;
  };
  for (const TrackSpan& span : settings.tracks) {
    if (!isAudio(span.first)) return span.first;
    if (span.last != 0 && !isAudio(span.last)) return span.last;
  }
  return 0;
}

// The first sector past the audio: where a data track after the last audio
// track starts (an enhanced CD), or the disc's end.
uint32_t audioEnd(const DiscToc& toc, const std::vector<size_t>& audio) {
  return audio.empty() ? 0 : trackEnd(toc, audio.back());
}

// The audio that the tracks from index first to index last lie in, which
// the drive reads as audio: from the end of a data track before them (a
// mixed-mode disc) or the disc's start, to the end of the last audio track
// before a data track after them (an enhanced CD) or the disc's end.
void readableAround(const DiscToc& toc, size_t first, size_t last, uint32_t* readableFirst, uint32_t* readableEnd) {
  size_t from = first;
  while (from > 0 && isAudioTrack(toc.tracks[from - 1])) --from;
  *readableFirst = from > 0 ? trackEnd(toc, from - 1) : 0;
  size_t to = last;
  while (to + 1 < toc.tracks.size() && isAudioTrack(toc.tracks[to + 1])) ++to;
  *readableEnd = trackEnd(toc, to);
}

// Progress on stderr: the track's share, the disc's share and the time left.
struct Progress {
  bool shown = true;
  uint64_t discBytes = 0;   // of every track ripped
  uint64_t doneBefore = 0;  // of the tracks before this one
  int lastPercent = -1;
  uint32_t lastTrack = 0;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
};

void showProgress(Progress* p, uint32_t number, uint64_t trackDone, uint64_t trackBytes) {
  if (number != p->lastTrack) p->lastPercent = -1;
  p->lastTrack = number;
  if (!p->shown || trackBytes == 0) return;
  const int percent = static_cast<int>(trackDone * 100 / trackBytes);
  if (percent == p->lastPercent) return;
  p->lastPercent = percent;
  const uint64_t done = p->doneBefore + trackDone;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - p->started).count();
  const double left = done > 0 ? seconds * static_cast<double>(p->discBytes - done) / static_cast<double>(done) : 0;
  std::fprintf(stderr, "\rTrack %02u %3d%%   disc %3d%%, %ld:%02ld left ", static_cast<unsigned>(number), percent,
               static_cast<int>(done * 100 / (p->discBytes ? p->discBytes : 1)), static_cast<long>(left) / 60,
               static_cast<long>(left) % 60);
}

// One file of the rip: an audio track of the disc, or the audio before the
// first track's start.
struct RipItem {
  size_t place;       // index into toc.tracks of the track (the first track for the hidden audio)
  size_t audioPlace;  // index into the disc's audio tracks
  bool hidden;        // the audio before track 1's start: 00.flac, no AccurateRip
  uint32_t start;     // its sectors [start, end)
  uint32_t end;
};

// The tags of a track's file from what the disc says: ISRC, the catalogue
// number as BARCODE, and CD-Text.
std::vector<std::pair<std::string, std::string>> discTags(const DiscInfo& info, uint32_t number) {
  const DiscTrackInfo& t = trackInfoOf(info, number);
  return {{"TITLE", t.title},
          {"ARTIST", t.performer.empty() ? info.performer : t.performer},
          {"ALBUM", info.title},
          {"ALBUMARTIST", info.performer},
          {"ISRC", t.isrc},
          {"BARCODE", info.catalog}};
}

// The release's tags of a track, then those of the disc's that the release
// does not give.
std::vector<std::pair<std::string, std::string>> mergedTags(std::vector<TrackTag> release,
                                                            const std::vector<TrackTag>& disc) {
  for (const TrackTag& tag : disc) {
    bool given = false;
    for (const TrackTag& r : release) given = given || r.first == tag.first;
    if (!given) release.push_back(tag);
  }
  return release;
}

// The name of an item's file.
std::string itemFileName(const RipSettings& settings, const DiscToc& toc, const DiscMetadata& metadata,
                         const RipItem& item) {
  const char* extension = settings.format == RipFormat::Flac ? ".flac" : ".wav";
  if (item.hidden) return std::string("00") + extension;
  return trackFileName(settings, metadata, toc.tracks[item.place].number, item.audioPlace);
}

// The file and checksums of one item of the rip.
TrackOutput trackOutput(const RipSettings& settings, const DiscToc& toc, const std::vector<size_t>& audio,
                        const RipItem& item, const DiscMetadata& metadata, const DiscInfo& info,
                        const std::string& fileName) {
  const std::string& musicBrainzId = metadata.discId;
  TrackOutput output;
  output.path = pathIn(settings.outputDir, fileName);  // the folder the run settled on
  output.format = settings.format;
  output.compression = settings.compression;
  output.trackNumber = item.hidden ? 0 : toc.tracks[item.place].number;
  output.trackTotal = static_cast<uint32_t>(audio.size());
  output.musicBrainzId = musicBrainzId;
  output.firstOnDisc = !item.hidden && item.audioPlace == 0;
  output.lastOnDisc = !item.hidden && item.audioPlace + 1 == audio.size();
  output.tags = discTags(info, item.hidden ? 0 : output.trackNumber);
  if (!item.hidden) output.tags = mergedTags(trackTags(metadata, item.audioPlace), output.tags);
  output.picture = coverPicture(metadata);
  return output;
}

// The files a rip of the disc writes, by name.
std::vector<std::string> outputNames(const RipSettings& settings, const DiscToc& toc, const DiscMetadata& metadata) {
  std::vector<std::string> names = {"rip.log", "disc.cue"};
  const char* extension = settings.format == RipFormat::Flac ? ".flac" : ".wav";
  names.push_back(std::string("00") + extension);
  if (hasCover(metadata)) names.push_back(COVER_FILE);
  const std::vector<size_t> audio = audioTrackIndexes(toc);
  for (size_t a = 0; a < audio.size(); ++a)
    names.push_back(trackFileName(settings, metadata, toc.tracks[audio[a]].number, a));
  return names;
}

// The error line when a file the rip would write, or the earlier rip's file
// it would replace, is one the drive reads its disc from (a rip of a disc
// image into its own folder); empty when none is.
std::string outputTheDriveReads(const CdDrive& drive, const RipSettings& settings, const DiscToc& toc,
                                const DiscMetadata& metadata) {
  std::vector<std::string> names = outputNames(settings, toc, metadata);
  std::vector<std::string> present;
  std::string reason;
  if (folderNames(settings.outputDir, &present, &reason)) {
    for (const std::string& name : present) {
      if (isRipFileName(name)) names.push_back(name);
    }
  }
  for (const std::string& name : names) {
    const std::string path = pathIn(settings.outputDir, name);
    char what[512];
    if (driveReadsFile(drive, path.c_str(), what, sizeof what))
      return "Err: output file '" + path + "' is " + what + ": the rip reads the disc from it and would destroy it";
  }
  return std::string();
}

// Writes a whole text file as path.part and renames it to path; false with
// *errorLine naming the file and the reason.
bool writeWholeFile(const std::string& path, const std::string& text, std::string* errorLine) {
  const std::string part = partPath(path);
  int error = 0;
  std::FILE* f = createNewFile(part, &error);
  if (f == nullptr) {
    *errorLine = "Err: cannot create '" + part + "': " + systemReason(error);
    return false;
  }
  errno = 0;
  bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size() && std::fflush(f) == 0;
  error = errno;
  written = std::fclose(f) == 0 && written;
  if (!written) {
    *errorLine = "Err: '" + part + "' could not be written: " + systemReason(error != 0 ? error : errno);
    return false;
  }
  if (!renameFile(part, path, &error)) {
    *errorLine = "Err: '" + path + "': cannot rename '" + part + "' to it: " + systemReason(error);
    return false;
  }
  return true;
}

// The log as the rip writes it, and what a track's line needs that the
// pipeline does not know.
struct LogProgress {
  RipLogFile file;
  size_t logged = 0;  // tracks whose lines are written
  size_t judged = 0;  // tracks given their checksums and verdicts
  size_t settled = 0; // tracks whose copies' verdicts are settled: no test pass is still to read them
  const RipSettings* settings = nullptr;
  const AccurateRipCheck* check = nullptr;
  AccurateRipIds ids;
  const std::vector<RipItem>* items = nullptr;  // what is ripped, in order
  uint64_t stretchesShown = 0;  // the drive's bad stretches reported so far
};

// Gives every track whose file the pipeline has finished whole since the
// last call its checksums and verdict; a track whose file is not whole gets none.
void judgeEndedTracks(LogProgress* log, const std::vector<TrackSums>& sums, std::vector<RipTrackResult>* results) {
  for (; log->judged < sums.size() && log->judged < results->size(); ++log->judged) {
    const TrackSums& s = sums[log->judged];
    if (!s.whole) break;
    RipTrackResult& r = (*results)[log->judged];
    const RipItem& item = (*log->items)[log->judged];
    r.crc32 = s.crc32;
    r.ar1 = item.hidden ? 0 : s.ar1;
    r.ar2 = item.hidden ? 0 : s.ar2;
    r.peak = s.peak;
    if (item.hidden) continue;
    r.verdict = checkedVerdict(*log->check, log->ids, item.audioPlace, r.ar1, r.ar2);
    if (log->check->checked)
      r.arDetail = accurateRipDetail(log->check->pressings, log->ids, item.audioPlace, r.ar1, r.ar2);
  }
}

// The copy's verdict of every judged track that no test pass will read
// again, once the run that read it is over (its counters whole), up to the
// first that one will.
void settleUntested(LogProgress* log, size_t runsOver, std::vector<RipTrackResult>* results) {
  for (; log->settled < log->judged && log->settled < runsOver; ++log->settled) {
    RipTrackResult& r = (*results)[log->settled];
    if (needsTestPass(*log->settings, r)) break;
    r.copy = untestedVerdict(*log->settings, r);
  }
}

// Writes the lines of every track judged and settled since the last call.
// Until the end (final) a track not accurate waits, with every line after
// it: it may prove to be of another pressing once the drive is free to
// look; and so does a track a test pass is still to read.
void logEndedTracks(LogProgress* log, const std::vector<TrackSums>& sums, std::vector<RipTrackResult>* results,
                    bool final) {
  judgeEndedTracks(log, sums, results);
  for (; log->logged < log->judged; ++log->logged) {
    const RipTrackResult& r = (*results)[log->logged];
    if (!final && (r.verdict.verdict == ArVerdict::NotAccurate || log->logged >= log->settled)) break;
    appendToLog(&log->file, ripTrackLine(r) + "\n" + ripTrackDetailLine(r) + "\n");
  }
}

// What the rip takes, in order: the audio before the first track when the
// disc has some there and track 1 is wanted, then each wanted audio track;
// their bytes added to the whole disc's progress.
std::vector<RipItem> ripItems(const RipSettings& settings, const DiscToc& toc, const std::vector<size_t>& audio,
                              Progress* progress) {
  std::vector<RipItem> items;
  for (size_t a = 0; a < audio.size(); ++a) {
    const TocTrack& t = toc.tracks[audio[a]];
    if (!trackWanted(settings, t.number)) continue;
    if (audio[a] == 0 && t.start > 0) items.push_back(RipItem{0, 0, true, 0, t.start});
    items.push_back(RipItem{audio[a], a, false, t.start, trackEnd(toc, audio[a])});
  }
  for (const RipItem& item : items) progress->discBytes += uint64_t{item.end - item.start} * RAW_SECTOR_SIZE;
  return items;
}

// The grab's options for the rip: vostrel2's defaults, but the preread from
// the least that holds the window on a drive that reads where it is asked.
GrabOptions ripGrabOptions() {
  GrabOptions grab;
  grab.prereadPolicy = PrereadPolicy::Measured;
  grab.noProgress = true;
  return grab;
}

// What the runs tell as they go: the progress to show, and each track's
// line once the pipeline has its file whole.
struct RipWatch {
  Progress* progress;
  LogProgress* log;
  RipPipeline* pipeline;
  std::vector<RipTrackResult>* results;
  const std::vector<RipItem>* items;  // what each result is of, in the same order
  const DiscToc* toc;
  const DiscInfo* info;
};

// What a result says beyond the run's counters: whether it is the hidden
// audio, and the disc's pregap, pre-emphasis and ISRC of the track.
void describeResult(const RipItem& item, const DiscToc& toc, const DiscInfo& info, RipTrackResult* result) {
  result->hidden = item.hidden;
  if (item.hidden) return;
  const TocTrack& t = toc.tracks[item.place];
  const DiscTrackInfo& about = trackInfoOf(info, t.number);
  result->pregap = about.pregap;
  result->pregapKnown = about.pregapKnown;
  result->preEmphasis = (t.control & CONTROL_PRE_EMPHASIS) != 0 || about.preEmphasis;
  result->isrc = about.isrc;
}

void trackProgress(void* state, uint32_t number, uint64_t done, uint64_t bytes) {
  showProgress(static_cast<RipWatch*>(state)->progress, number, done, bytes);
}

void trackEnded(void* state) {
  RipWatch* w = static_cast<RipWatch*>(state);
  describeResult((*w->items)[w->results->size() - 1], *w->toc, *w->info, &w->results->back());
  const RipTrackResult& ended = w->results->back();
  const uint64_t bytes = uint64_t{ended.sectors} * RAW_SECTOR_SIZE;
  showProgress(w->progress, ended.number, bytes, bytes);
  w->progress->doneBefore += bytes;
  if (w->progress->shown) std::fputs("\n", stderr);
  judgeEndedTracks(w->log, pipelineEndedTracks(w->pipeline), w->results);
}

// One run of consecutive tracks as the copy read it: its tracks, where its
// results begin, and the CRC-32 of every sector its grab wrote.
struct RunRecord {
  std::vector<RunTrack> tracks;
  size_t firstResult = 0;
  uint32_t grabStart = 0;             // the first sector of its stream
  std::vector<uint32_t> sectorCrcs;   // from grabStart on
  uint32_t readableFirst = 0;         // the audio around it, which every read stays in
  uint32_t readableEnd = 0;
};

// The context of the runs of a rip: the drive, the reads, the pipeline.
RunContext runContext(const RipSettings& settings, RipSession& session, uint8_t* chunkBuffer, RipPipeline* pipeline) {
  RunContext context;
  context.drive = &session.drive;
  context.discSectors = session.discSectors;
  context.offset = settings.offset;
  context.grab = ripGrabOptions();
  context.chunk = chunkBuffer;
  context.pipeline = pipeline;
  return context;
}

// The first sector the stream of the run's tracks reads.
uint32_t streamStart(const RunContext& context, const std::vector<RunTrack>& tracks) {
  std::vector<uint32_t> starts;
  for (const RunTrack& t : tracks) starts.push_back(t.start);
  return planRun(starts, tracks.back().end, context.offset, context.readableEnd, context.readableFirst).stream.grabStart;
}

// Grabs every item into the pipeline, in order, each run of consecutive
// tracks as one stream (the hidden audio before track 1 at the head of the
// first), each with its file; keeps each run's record in runs; once a run is
// over, settles and logs the tracks no test pass will read; stops at the
// first run that does not end with 0, and gives its exit code.
int ripTracks(const RipSettings& settings, RipSession& session, const std::vector<size_t>& audio,
              const std::vector<RipItem>& items, const DiscMetadata& metadata, const DiscInfo& info,
              uint8_t* chunkBuffer, RipPipeline* pipeline, Progress* progress, std::vector<RipTrackResult>* results,
              LogProgress* log, std::vector<RunRecord>* runRecords) {
  const DiscToc& toc = session.toc;
  RipWatch watch{progress, log, pipeline, results, &items, &toc, &info};
  RunContext context = runContext(settings, session, chunkBuffer, pipeline);
  context.events = RunEvents{&watch, trackProgress, trackEnded};
  // Runs of items: a new one where an item does not follow the one before on the disc.
  std::vector<std::vector<const RipItem*>> runs;
  for (const RipItem& item : items) {
    if (runs.empty() || runs.back().back()->end != item.start) runs.emplace_back();
    runs.back().push_back(&item);
  }
  runRecords->reserve(runs.size());
  for (const std::vector<const RipItem*>& run : runs) {
    readableAround(toc, run.front()->place, run.back()->place, &context.readableFirst, &context.readableEnd);
    RunRecord record;
    record.readableFirst = context.readableFirst;
    record.readableEnd = context.readableEnd;
    for (const RipItem* item : run) {
      RunTrack track;
      track.start = item->start;
      track.end = item->end;
      track.output = trackOutput(settings, toc, audio, *item, metadata, info, itemFileName(settings, toc, metadata, *item));
      record.tracks.push_back(track);
    }
    record.firstResult = results->size();
    record.grabStart = streamStart(context, record.tracks);
    runRecords->push_back(record);
    context.sectorCrcs = &runRecords->back().sectorCrcs;
    const int code = ripTrackRun(context, runRecords->back().tracks, results);
    for (const std::string& line : newBadStretchLines(session.drive.failures, toc, &log->stretchesShown)) {
      std::fprintf(stderr, "%s\n", line.c_str());
      appendToLog(&log->file, line + "\n");
    }
    if (code != EXIT_OK) return code;
    // Pointers seen to miss once are not taken at their word again.
    if (!results->empty() && results->back().c2Missed) context.grab.c2SeenToMiss = true;
    settleUntested(log, results->size(), results);
    logEndedTracks(log, pipelineEndedTracks(pipeline), results, false);
    // The pause lets a drive spin up; after the first run it is spinning.
    context.grab.waitTenths = 0;
  }
  return EXIT_OK;
}

// The copy's sectors, by their CRC-32, for a test pass to check against.
struct CopySectors {
  const RunRecord* run;
};

bool isCopySector(void* state, uint32_t sector, const uint8_t* bytes) {
  const RunRecord& run = *static_cast<CopySectors*>(state)->run;
  if (sector < run.grabStart || sector - run.grabStart >= run.sectorCrcs.size()) return false;
  return crc32Update(CRC32_START, bytes, RAW_SECTOR_SIZE) == run.sectorCrcs[sector - run.grabStart];
}

// Sectors between a test pass's first read and one made before it: more
// than a drive's cache holds (commonly 2 to 8 MB).
constexpr uint32_t CACHE_PASSING_SECTORS = 4000;

// Reads a chunk far from sector, inside the audio, so that the drive's
// cache holds nothing of the copy where the test pass begins.
void passTheCache(const RunContext& context, uint32_t sector) {
  uint8_t* chunk = context.chunk;
  const uint32_t end = context.readableEnd;
  const uint32_t first = context.readableFirst;
  uint32_t far = sector + CACHE_PASSING_SECTORS;
  if (far + CHUNK_SECTORS > end) far = sector > first + CACHE_PASSING_SECTORS ? sector - CACHE_PASSING_SECTORS : first;
  if (far + CHUNK_SECTORS > end) return;
  (void)readLong(*context.drive, static_cast<int32_t>(far), CHUNK_SECTORS, chunk);
}

// The name a track's test pass is written under until it replaces the copy or goes.
std::string testPath(const std::string& path) { return path + ".test"; }

// A stretch of a copy's run read again by a test pass.
struct TestRun {
  const RunRecord* copy;
  std::vector<size_t> places;       // places in copy->tracks
  RunRecord record;                 // the test pass's own
};

// Reads again, run by run, every track of the copy that needs a test pass,
// each stretch of consecutive ones as one stream checked against the copy,
// into a pipeline of its own whose files are the tracks' paths with
// ".test". Gives the grab's exit code; fills tests and their results.
int testTracks(const RipSettings& settings, RipSession& session, uint8_t* chunkBuffer, RipPipeline* pipeline, const std::vector<RunRecord>& runs,
               const std::vector<RipTrackResult>& copies, std::vector<TestRun>* tests,
               std::vector<RipTrackResult>* testResults) {
  RunContext context = runContext(settings, session, chunkBuffer, pipeline);
  context.grab.waitTenths = 0;
  for (const RipTrackResult& r : copies) context.grab.c2SeenToMiss = context.grab.c2SeenToMiss || r.c2Missed;
  for (const RunRecord& run : runs) {
    for (size_t i = 0; i < run.tracks.size();) {
      if (!needsTestPass(settings, copies[run.firstResult + i])) {
        ++i;
        continue;
      }
      TestRun test;
      test.copy = &run;
      while (i < run.tracks.size() && needsTestPass(settings, copies[run.firstResult + i])) {
        RunTrack track = run.tracks[i];
        track.output.path = testPath(track.output.path);
        test.record.tracks.push_back(track);
        test.places.push_back(i);
        ++i;
      }
      test.record.firstResult = testResults->size();
      context.readableFirst = run.readableFirst;
      context.readableEnd = run.readableEnd;
      test.record.readableFirst = run.readableFirst;
      test.record.readableEnd = run.readableEnd;
      test.record.grabStart = streamStart(context, test.record.tracks);
      tests->push_back(test);
    }
  }
  for (TestRun& test : *tests) {
    context.readableFirst = test.record.readableFirst;
    context.readableEnd = test.record.readableEnd;
    passTheCache(context, test.record.grabStart);
    CopySectors copy{test.copy};
    const SectorReference reference{&copy, isCopySector};
    context.grab.reference = &reference;
    context.sectorCrcs = &test.record.sectorCrcs;
    const int code = ripTrackRun(context, test.record.tracks, testResults);
    if (code != EXIT_OK) return code;
  }
  return EXIT_OK;
}

// Settles every track of the copy: those a test pass read take what it
// proved (its file in the copy's place where the two differ), the others
// what the copy alone shows. False with *errorLine when a file cannot be
// put in place.
bool settleTracks(const RipSettings& settings, const LogProgress& log, const std::vector<TestRun>& tests,
                  const std::vector<RipTrackResult>& testResults, const std::vector<TrackSums>& testSums,
                  RunContext context, std::vector<RipTrackResult>* results, std::string* errorLine) {
  for (RipTrackResult& r : *results)
    if (!needsTestPass(settings, r)) r.copy = untestedVerdict(settings, r);
  for (const TestRun& test : tests) {
    std::vector<uint32_t> starts;
    for (const RunTrack& t : test.record.tracks) starts.push_back(t.start);
    const RunPlan plan = planRun(starts, test.record.tracks.back().end, context.offset, test.record.readableEnd,
                                 test.record.readableFirst);
    for (size_t k = 0; k < test.places.size(); ++k) {
      const size_t at = test.record.firstResult + k;
      if (at >= testResults.size() || at >= testSums.size() || !testSums[at].whole) {
        *errorLine = "Err: the test pass of track " + trackNumberText(test.record.tracks[k].output.trackNumber) +
                     " did not finish";
        return false;
      }
      RipTrackResult tested = testResults[at];
      tested.crc32 = testSums[at].crc32;
      tested.ar1 = testSums[at].ar1;
      tested.ar2 = testSums[at].ar2;
      const TrackPlan& t = plan.tracks[k];
      PassDifference difference = comparePasses(test.copy->sectorCrcs, test.copy->grabStart, test.record.sectorCrcs,
                                                test.record.grabStart, t.grabStart, t.grabSectors);
      const size_t place = test.copy->firstResult + test.places[k];
      const RipItem& item = (*log.items)[place];
      // AccurateRip proves the test pass's file where the passes do not.
      if (difference.sectors > 0 && !difference.proven && !item.hidden)
        difference.proven =
            checkedVerdict(*log.check, log.ids, item.audioPlace, tested.ar1, tested.ar2).verdict == ArVerdict::Accurate;
      bool replaced = false;
      RipTrackResult settled = testedResult((*results)[place], tested, difference, &replaced);
      if (replaced && !item.hidden) {
        settled.verdict = checkedVerdict(*log.check, log.ids, item.audioPlace, settled.ar1, settled.ar2);
        if (log.check->checked)
          settled.arDetail = accurateRipDetail(log.check->pressings, log.ids, item.audioPlace, settled.ar1, settled.ar2);
      }
      const std::string path = test.copy->tracks[test.places[k]].output.path;
      int error = 0;
      if (replaced ? !renameFile(testPath(path), path, &error) : !removeFile(testPath(path), &error)) {
        *errorLine = "Err: '" + testPath(path) + "': cannot " + (replaced ? "rename it to '" + path + "'" : "remove it") +
                     ": " + systemReason(error);
        return false;
      }
      (*results)[place] = settled;
    }
  }
  return true;
}

// The tracks of the table of contents as the disc-info requests take them.
std::vector<InfoTrack> infoTracks(const DiscToc& toc) {
  std::vector<InfoTrack> tracks;
  for (const TocTrack& t : toc.tracks) tracks.push_back(InfoTrack{t.number, t.start, isAudioTrack(t)});
  return tracks;
}

// "the drive could not tell all of it (RC=N)" for a failed request, else empty.
std::string infoFaultText(uint32_t rc) {
  return rc == 0 ? std::string() : "the drive could not tell all of it (RC=" + std::to_string(rc) + ")";
}

// The sheets of the rip: disc.cue for one run of consecutive tracks, one
// sheet per run else. hiddenFile is the file of the audio before track 1
// when the rip kept one. False with *errorLine when one cannot be written.
bool writeSheets(const RipSettings& settings, const DiscToc& toc, const DiscInfo& info, const DiscMetadata& metadata,
                 const std::vector<RipItem>& items, const std::string& hiddenFile, std::string* errorLine) {
  std::vector<size_t> places;
  std::vector<std::string> names;  // by place in toc.tracks
  names.resize(toc.tracks.size());
  for (const RipItem& item : items) {
    if (item.hidden) continue;
    places.push_back(item.place);
    names[item.place] = itemFileName(settings, toc, metadata, item);
  }
  const std::vector<std::vector<size_t>> runs = sheetRuns(toc, places);
  for (const std::vector<size_t>& run : runs) {
    std::vector<CueEntry> entries;
    for (size_t place : run) entries.push_back(CueEntry{place, names[place]});
    const std::string name =
        cueSheetName(runs.size() == 1, toc.tracks[run.front()].number, toc.tracks[run.back()].number);
    const std::string hidden = run.front() == 0 ? hiddenFile : std::string();
    if (!writeWholeFile(pathIn(settings.outputDir, name), ripCueSheet(toc, info, entries, hidden, PROGRAM), errorLine))
      return false;
  }
  return true;
}

// The disc's own titles and names for the CUE sheet, with the release's
// where the disc gives none.
DiscInfo sheetInfo(const DiscInfo& disc, const DiscMetadata& metadata, const DiscToc& toc) {
  DiscInfo info = disc;
  if (!metadata.known) return info;
  if (info.title.empty()) info.title = metadata.release.title;
  if (info.performer.empty()) info.performer = metadata.release.artist;
  const std::vector<size_t> audio = audioTrackIndexes(toc);
  for (size_t a = 0; a < audio.size(); ++a) {
    DiscTrackInfo& t = trackInfo(&info, toc.tracks[audio[a]].number);
    if (t.title.empty()) t.title = trackTitle(metadata, a);
    if (t.performer.empty()) t.performer = trackArtist(metadata, a);
  }
  return info;
}

// Adds the ReplayGain tags to every whole FLAC file of the rip; false with
// *errorLine for a file that could not take them.
bool tagReplayGain(const RipSettings& settings, const DiscToc& toc, const DiscMetadata& metadata,
                   const std::vector<RipItem>& items, const std::vector<TrackSums>& sums, std::string* errorLine) {
  if (settings.format != RipFormat::Flac) return true;
  for (size_t i = 0; i < sums.size() && i < items.size(); ++i) {
    const TrackSums& s = sums[i];
    if (!s.whole || items[i].hidden) continue;
    std::vector<FlacTag> tags;
    const std::string trackGainText = gainText(s.trackGain.gain), trackPeakText = peakText(s.trackGain.peak);
    const std::string albumGainText = gainText(s.albumGain.gain), albumPeakText = peakText(s.albumGain.peak);
    if (s.trackGain.measured) {
      tags.push_back(FlacTag{"REPLAYGAIN_TRACK_GAIN", trackGainText.c_str()});
      tags.push_back(FlacTag{"REPLAYGAIN_TRACK_PEAK", trackPeakText.c_str()});
    }
    if (s.albumGain.measured) {
      tags.push_back(FlacTag{"REPLAYGAIN_ALBUM_GAIN", albumGainText.c_str()});
      tags.push_back(FlacTag{"REPLAYGAIN_ALBUM_PEAK", albumPeakText.c_str()});
    }
    if (tags.empty()) continue;
    const std::string path = pathIn(settings.outputDir, itemFileName(settings, toc, metadata, items[i]));
    const char* fault = "";
    if (!addFlacTags(path.c_str(), tags.data(), tags.size(), &fault)) {
      *errorLine = "Err: '" + path + "': ReplayGain tags: " + fault;
      return false;
    }
  }
  return true;
}

// --find-offset: the search on the disc, its line, and 0 when found, 252 when not.
int findOffsetOfDrive(const RipSettings& settings, const OnlineSettings& online, RipSession& session,
                      const std::vector<DbarPressing>& filePressings) {
  const DiscToc& toc = session.toc;
  const std::vector<size_t> audio = audioTrackIndexes(toc);
  if (settings.offline && settings.accurateRipFile.empty())
    return fail("Err: --find-offset needs the disc's dBAR file: --accuraterip FILE, or no --offline",
                EXIT_COMMAND_LINE);
  const AccurateRipIds ids = accurateRipIds(toc);
  std::fprintf(stderr, "%s\nAccurateRip disc ID %s\n", PROGRAM, accurateRipDiscName(ids).c_str());
  const AccurateRipCheck check = accurateRipCheck(settings, online, ids, filePressings);
  if (!check.warning.empty()) std::fprintf(stderr, "%s\n", check.warning.c_str());
  OffsetFinding finding;
  if (check.checked) {
    catchGrabInterrupts();
    uint8_t* chunkBuffer = static_cast<uint8_t*>(std::malloc(CHUNK_BYTES));
    if (chunkBuffer == nullptr) return fail("Err: buffer memory could not be alloced!", EXIT_SYSTEM_FAILURE);
    const DiscReader reader{&session.drive, session.discSectors, audioEnd(toc, audio), chunkBuffer};
    const int code = findReadOffset(reader, toc, ids, check.pressings, &finding);
    std::free(chunkBuffer);
    if (code != EXIT_OK) return fail("Err: the search for the read offset stopped", code);
  }
  std::printf("%s\n", readOffsetLine(finding).c_str());
  const uint32_t closeRc = closeDrive(session.drive);
  if (closeRc != 0) return fail("Err: DosClose failed! rc=" + std::to_string(closeRc), EXIT_SYSTEM_FAILURE);
  return finding.found ? EXIT_OK : EXIT_RIP_NOT_IN_DATABASE;
}

// Tracks not accurate at the offset ripped with that match at another: a
// pressing of the disc with its audio shifted.
int checkOtherPressings(const RipSettings& settings, const AccurateRipCheck& check, const DiscReader& reader,
                        const DiscToc& toc, const AccurateRipIds& ids, const std::vector<RipItem>& items,
                        size_t judged, std::vector<RipTrackResult>* results) {
  for (size_t i = 0; i < judged && i < results->size() && i < items.size(); ++i) {
    RipTrackResult& r = (*results)[i];
    if (items[i].hidden || r.verdict.verdict != ArVerdict::NotAccurate) continue;
    const int code =
        findPressingOffset(reader, toc, ids, check.pressings, items[i].audioPlace, settings.offset, &r.verdict);
    if (code != EXIT_OK) return code;
  }
  return EXIT_OK;
}

// How the tracks are proven, for the log.
std::string verifyText(const RipSettings& settings) {
  std::string text = settings.verify == VerifyPolicy::Test   ? "test (a test pass for every track)"
                     : settings.verify == VerifyPolicy::None ? "none (no proof: the tracks are unverified)"
                                                             : "auto (a test pass for every track AccurateRip does not "
                                                               "find accurate)";
  return text + (settings.trustC2 ? "; the drive's C2 pointers trusted (--trust-c2)" : "; C2 pointers not trusted alone");
}

// The date and time now, for the log.
std::string nowText() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  char text[40];
  if (gmtime_r(&now, &parts) == nullptr || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts) == 0)
    return "unknown";
  return text;
}

// The largest log --check-log reads.
constexpr uint64_t LOG_FILE_LIMIT = 16 << 20;

// --check-log: one line, and 0 when the log is as written.
int checkLog(const std::string& path) {
  std::string text;
  std::string reason;
  if (!readRegularFile(path, LOG_FILE_LIMIT, &text, &reason))
    return fail("Err: cannot read log '" + path + "': " + reason, EXIT_COMMAND_LINE);
  std::string digest;
  switch (checkLogDigest(text, &digest)) {
    case LogCheck::Matches:
      std::fprintf(stderr, "%s: as written (SHA-256 %s)\n", path.c_str(), digest.c_str());
      return EXIT_OK;
    case LogCheck::Changed:
      return fail(path + ": changed since it was written: its text does not give the SHA-256 it ends with",
                  EXIT_LOG_CHANGED);
    default:
      return fail(path + ": no SHA-256 line at its end: not a whole log of vostrel2-rip", EXIT_LOG_CHANGED);
  }
}

// What runRip does when the command line asks for no rip.
constexpr int RIP_GOES_ON = -1;

// Reads the command line and the dBAR file it names; gives RIP_GOES_ON, or
// the exit code of a run that ends here (help, version, a fault).
int readRequest(int argc, const char* const* argv, RipSettings* settings, std::vector<DbarPressing>* pressings) {
  std::string error;
  const RipRequest request = parseRipCommandLine(argc, argv, settings, &error);
  if (request == RipRequest::Help) {
    std::fputs(ripUsage(), stderr);
    return EXIT_OK;
  }
  if (request == RipRequest::Version) {
    std::fprintf(stderr, "%s\n", PROGRAM);
    return EXIT_OK;
  }
  if (request == RipRequest::Error) {
    std::fprintf(stderr, "%s\n%s", error.c_str(), ripUsage());
    return EXIT_COMMAND_LINE;
  }
  if (request == RipRequest::CheckLog) return checkLog(settings->checkLogFile);
  if (!settings->accurateRipFile.empty() && !readDbarFile(settings->accurateRipFile, pressings, &error))
    return fail(error, EXIT_COMMAND_LINE);
  return RIP_GOES_ON;
}

// The folder the rip writes to: --output, or a new one named for the disc.
std::string ripFolder(const RipSettings& settings, const RipLogHeader& header, const AccurateRipIds& ids,
                      const DiscMetadata& metadata) {
  if (!settings.outputDir.empty()) return settings.outputDir;
  DiscNames names;
  names.albumArtist = metadata.known ? metadata.release.artist : header.info.performer;
  names.albumTitle = metadata.known ? metadata.release.title : header.info.title;
  names.musicBrainzId = header.musicBrainzId;
  names.accurateRipId = accurateRipDiscName(ids);
  return discFolderName(names);
}

}  // namespace

int runRip(int argc, const char* const* argv) {
  RipSettings settings;
  std::vector<DbarPressing> pressings;
  const int asked = readRequest(argc, argv, &settings, &pressings);
  if (asked != RIP_GOES_ON) return asked;
  // A file size limit shows as a write that fails with EFBIG, named like any other.
  ignoreFileSizeSignal();
  std::string error;
  OnlineSettings online;
  if (!onlineSettingsFromEnvironment(VOSTREL2_VERSION, &online, &error)) return fail(error, EXIT_COMMAND_LINE);

  RipSession session;
  const int opened = openRipSession(&session, settings.driveLetter, &error);
  if (opened != EXIT_OK) return fail(error, opened);
  const DiscToc& toc = session.toc;
  const std::vector<size_t> audio = audioTrackIndexes(toc);
  if (audio.empty()) return fail("Err: the disc has no audio track", EXIT_OUT_OF_DISC);
  if (settings.findOffset) return findOffsetOfDrive(settings, online, session, pressings);
  const uint32_t missing = missingTrack(settings, toc);
  if (missing != 0)
    return fail("Err: track " + std::to_string(missing) + " is not an audio track of the disc", EXIT_OUT_OF_DISC);

  RipLogHeader header;
  header.program = PROGRAM;
  header.drive = describeDrive(settings.driveLetter);
  header.offset = settings.offset;
  header.toc = toc;
  header.startedAt = nowText();
  header.verify = verifyText(settings);
  header.format = settings.format == RipFormat::Flac ? "FLAC, compression " + std::to_string(settings.compression)
                                                     : std::string("WAV");
  // The disc's texts come with its table of contents; they name the folder.
  const std::vector<InfoTrack> tracks = infoTracks(toc);
  header.infoFault = infoFaultText(readDiscText(session.drive, tracks.data(), tracks.size(), &header.info));
  std::string idError;
  if (!musicBrainzDiscId(toc, &header.musicBrainzId, &idError))
    std::fprintf(stderr, "Warn: no MusicBrainz disc ID: %s\n", idError.c_str());
  const AccurateRipIds ids = accurateRipIds(toc);

  // What the services know of the disc, before the folder is named and anything read.
  DiscMetadata metadata;
  Pacer pacer = steadyPacer();
  if (!lookUpMetadata(settings, online, header.musicBrainzId, &pacer, &metadata, &error))
    return fail(error, EXIT_COMMAND_LINE);
  if (metadata.known) std::fprintf(stderr, "MusicBrainz:%s\n", releaseLine(metadata.release).c_str());
  lookUpFrontCover(settings, online, &metadata);
  header.lookupLines = metadata.logLines;
  const AccurateRipCheck check = accurateRipCheck(settings, online, ids, pressings);
  header.accurateRipUrl = accurateRipUrl(ids, online.accurateRipBase);
  header.accurateRipCheck = check.logLine;

  // The folder is settled, checked and made before anything is read: a rip
  // never mixes with an earlier one, and a folder that cannot take the files
  // fails at once.
  settings.outputDir = ripFolder(settings, header, ids, metadata);
  const std::string clash = outputTheDriveReads(session.drive, settings, toc, metadata);
  if (!clash.empty()) return fail(clash, EXIT_WRITE_FAILED);
  if (!prepareRipFolder(settings.outputDir, outputNames(settings, toc, metadata), settings.overwrite, &error))
    return fail(error, EXIT_WRITE_FAILED);
  // The Q sub-channel reads sectors: only once the folder can take the rip.
  const std::string qFault =
      infoFaultText(readDiscQ(session.drive, tracks.data(), tracks.size(), &header.info, &header.qReads));
  if (header.infoFault.empty()) header.infoFault = qFault;
  if (!header.infoFault.empty()) std::fprintf(stderr, "Warn: sub-channel and CD-Text: %s\n", header.infoFault.c_str());

  LogProgress log;
  log.settings = &settings;
  log.check = &check;
  log.ids = ids;
  if (!openRipLog(&log.file, pathIn(settings.outputDir, "rip.log"), &error)) return fail(error, EXIT_WRITE_FAILED);
  appendToLog(&log.file, ripLogHeaderText(header));
  // What ends the rip from here on goes into the log, with the summary.
  std::vector<RipTrackResult> results;
  const auto endRip = [&log, &results](const std::string& line, int exitCode) {
    if (!line.empty()) {
      appendToLog(&log.file, line + "\n");
      std::fprintf(stderr, "%s\n", line.c_str());
    }
    std::vector<RipTrackResult> logged(results.begin(), results.begin() + static_cast<long>(log.logged));
    const std::string summary = ripSummaryLine(logged, exitCode);
    appendToLog(&log.file, "\n" + summary + "\n\n");
    appendToLog(&log.file, logDigestLine(log.file.text));
    std::string logError;
    if (!closeRipLog(&log.file, &logError)) return fail(logError, EXIT_WRITE_FAILED);
    if (exitCode == EXIT_OK || exitCode >= EXIT_RIP_UNCLEAN) std::fprintf(stderr, "%s\n", summary.c_str());
    return exitCode;
  };
  if (!check.warning.empty()) {
    appendToLog(&log.file, check.warning + "\n\n");
    std::fprintf(stderr, "%s\n", check.warning.c_str());
  }

  std::fprintf(stderr, "%s\nAccurateRip disc ID %s\n", PROGRAM, accurateRipDiscName(ids).c_str());

  Progress progress;
  progress.shown = !settings.noProgress;
  const std::vector<RipItem> items = ripItems(settings, toc, audio, &progress);
  log.items = &items;

  catchGrabInterrupts();
  // The chunk buffer first: once the pipeline's thread runs, every way out ends it.
  uint8_t* chunkBuffer = static_cast<uint8_t*>(std::malloc(CHUNK_BYTES));
  if (chunkBuffer == nullptr) return endRip("Err: buffer memory could not be alloced!", EXIT_SYSTEM_FAILURE);
  RipPipeline* pipeline = startPipeline();
  if (pipeline == nullptr) {
    std::free(chunkBuffer);
    return endRip("Err: out of memory", EXIT_SYSTEM_FAILURE);
  }

  std::vector<RunRecord> runs;
  const int grabExit = ripTracks(settings, session, audio, items, metadata, header.info, chunkBuffer, pipeline,
                                 &progress, &results, &log, &runs);
  std::vector<TrackSums> sums;
  std::string fault;
  // The test passes write through the same pipeline: its memory is taken once.
  const bool written = finishPipelinePass(pipeline, &sums, &fault);
  judgeEndedTracks(&log, sums, &results);
  int pressingExit = EXIT_OK;
  if (written && grabExit == EXIT_OK) {
    const DiscReader reader{&session.drive, session.discSectors, audioEnd(toc, audio), chunkBuffer};
    pressingExit = checkOtherPressings(settings, check, reader, toc, ids, items, log.judged, &results);
  }
  // What ends the rip before every track is settled logs the tracks whose
  // files are whole, with what their copies alone show.
  const auto endUnsettled = [&](const std::string& line, int exitCode) {
    for (size_t i = 0; i < log.judged; ++i) results[i].copy = untestedVerdict(settings, results[i]);
    log.settled = log.judged;
    logEndedTracks(&log, sums, &results, true);
    return endRip(line, exitCode);
  };
  // A file that failed is the cause, whatever the grab made of it.
  if (!written || grabExit != EXIT_OK || pressingExit != EXIT_OK) {
    std::free(chunkBuffer);
    freePipeline(pipeline);
    if (!written) return endUnsettled(fault, EXIT_WRITE_FAILED);
    if (grabExit != EXIT_OK)
      return endUnsettled("Err: the rip stopped in track " + trackNumberText(results.back().number), grabExit);
    return endUnsettled("Err: the rip stopped looking for another pressing", pressingExit);
  }

  // The test passes, into files of their own beside the copies.
  if (!resumePipeline(pipeline)) {
    std::free(chunkBuffer);
    freePipeline(pipeline);
    return endUnsettled("Err: out of memory", EXIT_SYSTEM_FAILURE);
  }
  std::vector<TestRun> tests;
  std::vector<RipTrackResult> testResults;
  const int testExit = testTracks(settings, session, chunkBuffer, pipeline, runs, results, &tests, &testResults);
  std::vector<TrackSums> testSums;
  const bool testWritten = finishPipeline(pipeline, &testSums, &fault);
  std::free(chunkBuffer);
  // A test pass that did not finish leaves no file of its own.
  if (!testWritten || testExit != EXIT_OK) {
    for (const TestRun& test : tests) {
      for (const RunTrack& t : test.record.tracks) {
        int ignored = 0;
        (void)removeFile(t.output.path, &ignored);
        (void)removeFile(partPath(t.output.path), &ignored);
      }
    }
  }
  if (!testWritten) return endUnsettled(fault, EXIT_WRITE_FAILED);
  if (testExit != EXIT_OK)
    return endUnsettled("Err: the rip stopped in the test pass of track " + trackNumberText(testResults.back().number),
                        testExit);
  if (!settleTracks(settings, log, tests, testResults, testSums, runContext(settings, session, nullptr, nullptr),
                    &results, &error))
    return endUnsettled(error, EXIT_WRITE_FAILED);
  log.settled = results.size();
  logEndedTracks(&log, sums, &results, true);
  if (!tagReplayGain(settings, toc, metadata, items, sums, &error)) return endRip(error, EXIT_WRITE_FAILED);
  for (const RipTrackResult& r : results) std::fprintf(stderr, "%s\n", ripTrackLine(r).c_str());
  if (hasCover(metadata) && !writeWholeFile(pathIn(settings.outputDir, COVER_FILE), metadata.cover, &error))
    return endRip(error, EXIT_WRITE_FAILED);
  // Silence before the first track is no hidden track: the sheet says PREGAP.
  std::string hiddenFile;
  if (!results.empty() && results.front().hidden) {
    const std::string name = std::string("00") + (settings.format == RipFormat::Flac ? ".flac" : ".wav");
    int removeError = 0;
    if (results.front().peak > 0) hiddenFile = name;
    else if (!removeFile(pathIn(settings.outputDir, name), &removeError))
      return endRip("Err: '" + pathIn(settings.outputDir, name) + "' cannot be removed: " + systemReason(removeError),
                    EXIT_WRITE_FAILED);
  }
  if (!writeSheets(settings, toc, sheetInfo(header.info, metadata, toc), metadata, items, hiddenFile, &error))
    return endRip(error, EXIT_WRITE_FAILED);
  const uint32_t closeRc = closeDrive(session.drive);
  if (closeRc != 0) return endRip("Err: DosClose failed! rc=" + std::to_string(closeRc), EXIT_SYSTEM_FAILURE);
  return endRip(std::string(), ripExitCode(results));
}
