#include "rip/rip_run.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/exit_codes.h"
#include "base/sectors.h"
#include "base/settings.h"
#include "cdrom/cd_drive.h"
#include "dejitter/grab_run.h"
#include "platform/device/drive_letters.h"
#include "platform/os/open_device.h"
#include "platform/os/output_files.h"
#include "platform/virtual/plain_file.h"
#include "rip/cue_writer.h"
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

// The file and checksums of the audio track at place a of the disc.
TrackOutput trackOutput(const RipSettings& settings, const DiscToc& toc, const std::vector<size_t>& audio, size_t a,
                        const std::string& musicBrainzId, const std::string& fileName) {
  TrackOutput output;
  output.path = pathIn(settings.outputDir, fileName);  // the folder the run settled on
  output.format = settings.format;
  output.compression = settings.compression;
  output.trackNumber = toc.tracks[audio[a]].number;
  output.trackTotal = static_cast<uint32_t>(audio.size());
  output.musicBrainzId = musicBrainzId;
  output.firstOnDisc = a == 0;
  output.lastOnDisc = a + 1 == audio.size();
  return output;
}

// The files a rip of the disc writes, by name.
std::vector<std::string> outputNames(const RipSettings& settings, const DiscToc& toc) {
  std::vector<std::string> names = {"rip.log", "disc.cue"};
  const char* extension = settings.format == RipFormat::Flac ? ".flac" : ".wav";
  for (const TocTrack& t : toc.tracks) {
    if (isAudioTrack(t)) names.push_back(trackNumberText(t.number) + extension);
  }
  return names;
}

// The error line when a file the rip would write, or the earlier rip's file
// it would replace, is one the drive reads its disc from (a rip of a disc
// image into its own folder); empty when none is.
std::string outputTheDriveReads(const CdDrive& drive, const RipSettings& settings, const DiscToc& toc) {
  std::vector<std::string> names = outputNames(settings, toc);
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
  bool written = std::fputs(text.c_str(), f) >= 0 && std::fflush(f) == 0;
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
  size_t summed = 0;  // tracks whose checksums and verdict are in their results
  size_t logged = 0;  // tracks whose lines are written
  const RipSettings* settings = nullptr;
  const std::vector<DbarPressing>* pressings = nullptr;
  AccurateRipIds ids;
  const std::vector<size_t>* wanted = nullptr;  // places in audio of the tracks ripped
};

// The AccurateRip verdict of the result's checksums.
void judge(const LogProgress& log, size_t result, RipTrackResult* r) {
  if (!log.settings->accurateRipFile.empty())
    r->verdict = judgeTrack(*log.pressings, log.ids, (*log.wanted)[result], r->ar1, r->ar2);
}

// Takes the checksums and the verdict of every track whose file the
// pipeline has finished whole since the last call; a track whose file is
// not whole gets none.
void takeEndedSums(LogProgress* log, const std::vector<TrackSums>& sums, std::vector<RipTrackResult>* results) {
  for (; log->summed < sums.size() && log->summed < results->size(); ++log->summed) {
    const TrackSums& s = sums[log->summed];
    if (!s.whole) break;
    RipTrackResult& r = (*results)[log->summed];
    r.crc32 = s.crc32;
    r.ar1 = s.ar1;
    r.ar2 = s.ar2;
    judge(*log, log->summed, &r);
  }
}

// Writes the lines of the tracks whose verdicts are settled, up to `settled`.
void logTrackLines(LogProgress* log, const std::vector<RipTrackResult>& results, size_t settled) {
  for (; log->logged < settled && log->logged < results.size(); ++log->logged)
    appendToLog(&log->file, ripTrackLine(results[log->logged]) + "\n");
}

// The places in audio of the tracks the rip takes, their bytes added to the
// whole disc's progress.
std::vector<size_t> wantedTracks(const RipSettings& settings, const DiscToc& toc, const std::vector<size_t>& audio,
                                 Progress* progress) {
  std::vector<size_t> wanted;
  for (size_t a = 0; a < audio.size(); ++a) {
    if (!trackWanted(settings, toc.tracks[audio[a]].number)) continue;
    wanted.push_back(a);
    progress->discBytes += uint64_t{trackEnd(toc, audio[a]) - toc.tracks[audio[a]].start} * RAW_SECTOR_SIZE;
  }
  return wanted;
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
};

void trackProgress(void* state, uint32_t number, uint64_t done, uint64_t bytes) {
  showProgress(static_cast<RipWatch*>(state)->progress, number, done, bytes);
}

void trackEnded(void* state) {
  RipWatch* w = static_cast<RipWatch*>(state);
  const RipTrackResult& ended = w->results->back();
  const uint64_t bytes = uint64_t{ended.sectors} * RAW_SECTOR_SIZE;
  showProgress(w->progress, ended.number, bytes, bytes);
  w->progress->doneBefore += bytes;
  if (w->progress->shown) std::fputs("\n", stderr);
  takeEndedSums(w->log, pipelineEndedTracks(w->pipeline), w->results);
}

// One run of consecutive tracks as the copy read it: its tracks, where its
// results begin, and the CRC-32 of every sector its grab wrote.
struct RunRecord {
  std::vector<RunTrack> tracks;
  size_t firstResult = 0;
  uint32_t grabStart = 0;             // the first sector of its stream
  std::vector<uint32_t> sectorCrcs;   // from grabStart on
};

// The context of the runs of a rip: the drive, the reads, the pipeline.
RunContext runContext(const RipSettings& settings, RipSession& session, const std::vector<size_t>& audio,
                      uint8_t* chunkBuffer, RipPipeline* pipeline) {
  RunContext context;
  context.drive = &session.drive;
  context.discSectors = session.discSectors;
  context.readableEnd = audioEnd(session.toc, audio);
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
  return planRun(starts, tracks.back().end, context.offset, context.readableEnd).stream.grabStart;
}

// Grabs every wanted track into the pipeline, in order, each run of
// consecutive tracks as one stream, each track with its file and cue entry;
// keeps each run's record in runs; stops at the first run that does not end
// with 0, and gives its exit code.
int ripTracks(const RipSettings& settings, RipSession& session, const std::vector<size_t>& audio,
              const std::vector<size_t>& wanted, const std::string& musicBrainzId, uint8_t* chunkBuffer,
              RipPipeline* pipeline, Progress* progress, std::vector<RipTrackResult>* results,
              std::vector<CueEntry>* cue, LogProgress* log, std::vector<RunRecord>* runs) {
  const DiscToc& toc = session.toc;
  const char* extension = settings.format == RipFormat::Flac ? ".flac" : ".wav";
  RipWatch watch{progress, log, pipeline, results};
  RunContext context = runContext(settings, session, audio, chunkBuffer, pipeline);
  context.events = RunEvents{&watch, trackProgress, trackEnded};
  for (const std::vector<size_t>& run : consecutiveRuns(wanted)) {
    RunRecord record;
    for (size_t a : run) {
      const size_t index = audio[a];
      const std::string fileName = trackNumberText(toc.tracks[index].number) + extension;
      RunTrack track;
      track.start = toc.tracks[index].start;
      track.end = trackEnd(toc, index);
      track.output = trackOutput(settings, toc, audio, a, musicBrainzId, fileName);
      record.tracks.push_back(track);
      cue->push_back(CueEntry{index, fileName});
    }
    record.firstResult = results->size();
    record.grabStart = streamStart(context, record.tracks);
    runs->push_back(record);
    context.sectorCrcs = &runs->back().sectorCrcs;
    const int code = ripTrackRun(context, runs->back().tracks, results);
    if (code != EXIT_OK) return code;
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
  uint32_t far = sector + CACHE_PASSING_SECTORS;
  if (far + CHUNK_SECTORS > end) far = sector > CACHE_PASSING_SECTORS ? sector - CACHE_PASSING_SECTORS : 0;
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
int testTracks(const RipSettings& settings, RipSession& session, const std::vector<size_t>& audio,
               uint8_t* chunkBuffer, RipPipeline* pipeline, const std::vector<RunRecord>& runs,
               const std::vector<RipTrackResult>& copies, std::vector<TestRun>* tests,
               std::vector<RipTrackResult>* testResults) {
  RunContext context = runContext(settings, session, audio, chunkBuffer, pipeline);
  context.grab.waitTenths = 0;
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
      test.record.grabStart = streamStart(context, test.record.tracks);
      tests->push_back(test);
    }
  }
  for (TestRun& test : *tests) {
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
  for (RipTrackResult& r : *results) r.copy = untestedVerdict(settings, r);
  for (const TestRun& test : tests) {
    std::vector<uint32_t> starts;
    for (const RunTrack& t : test.record.tracks) starts.push_back(t.start);
    const RunPlan plan = planRun(starts, test.record.tracks.back().end, context.offset, context.readableEnd);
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
      const uint32_t differing = differingSectors(test.copy->sectorCrcs, test.copy->grabStart,
                                                  test.record.sectorCrcs, test.record.grabStart, t.grabStart,
                                                  t.grabSectors);
      const size_t place = test.copy->firstResult + test.places[k];
      bool replaced = false;
      RipTrackResult settled = testedResult((*results)[place], tested, differing, &replaced);
      judge(log, place, &settled);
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
  if (!settings->accurateRipFile.empty() && !readDbarFile(settings->accurateRipFile, pressings, &error))
    return fail(error, EXIT_COMMAND_LINE);
  return RIP_GOES_ON;
}

// The folder the rip writes to: --output, or a new one named for the disc.
std::string ripFolder(const RipSettings& settings, const RipLogHeader& header, const AccurateRipIds& ids) {
  if (!settings.outputDir.empty()) return settings.outputDir;
  DiscNames names;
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

  RipSession session;
  const int opened = openRipSession(&session, settings.driveLetter, &error);
  if (opened != EXIT_OK) return fail(error, opened);
  const DiscToc& toc = session.toc;
  const std::vector<size_t> audio = audioTrackIndexes(toc);
  if (audio.empty()) return fail("Err: the disc has no audio track", EXIT_OUT_OF_DISC);
  const uint32_t missing = missingTrack(settings, toc);
  if (missing != 0)
    return fail("Err: track " + std::to_string(missing) + " is not an audio track of the disc", EXIT_OUT_OF_DISC);

  RipLogHeader header;
  header.program = PROGRAM;
  header.drive = describeDrive(settings.driveLetter);
  header.offset = settings.offset;
  header.toc = toc;
  header.accurateRipFile = settings.accurateRipFile;
  std::string idError;
  if (!musicBrainzDiscId(toc, &header.musicBrainzId, &idError))
    std::fprintf(stderr, "Warn: no MusicBrainz disc ID: %s\n", idError.c_str());
  const AccurateRipIds ids = accurateRipIds(toc);

  // The folder is settled, checked and made before anything is read: a rip
  // never mixes with an earlier one, and a folder that cannot take the files
  // fails at once.
  settings.outputDir = ripFolder(settings, header, ids);
  const std::string clash = outputTheDriveReads(session.drive, settings, toc);
  if (!clash.empty()) return fail(clash, EXIT_WRITE_FAILED);
  if (!prepareRipFolder(settings.outputDir, outputNames(settings, toc), settings.overwrite, &error))
    return fail(error, EXIT_WRITE_FAILED);

  LogProgress log;
  log.settings = &settings;
  log.pressings = &pressings;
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
    appendToLog(&log.file, "\n" + summary + "\n");
    std::string logError;
    if (!closeRipLog(&log.file, &logError)) return fail(logError, EXIT_WRITE_FAILED);
    if (exitCode == EXIT_OK || exitCode >= EXIT_RIP_UNCLEAN) std::fprintf(stderr, "%s\n", summary.c_str());
    return exitCode;
  };
  if (!settings.accurateRipFile.empty() && !dbarHoldsDisc(pressings, ids)) {
    const std::string warning = "Warn: '" + settings.accurateRipFile + "' holds no pressing of this disc (" +
                                accurateRipDiscName(ids) + ")";
    appendToLog(&log.file, warning + "\n\n");
    std::fprintf(stderr, "%s\n", warning.c_str());
  }

  std::fprintf(stderr, "%s\nAccurateRip disc ID %s\n", PROGRAM, accurateRipDiscName(ids).c_str());

  Progress progress;
  progress.shown = !settings.noProgress;
  const std::vector<size_t> wanted = wantedTracks(settings, toc, audio, &progress);
  log.wanted = &wanted;

  catchGrabInterrupts();
  // The chunk buffer first: once the pipeline's thread runs, every way out ends it.
  uint8_t* chunkBuffer = static_cast<uint8_t*>(std::malloc(CHUNK_BYTES));
  if (chunkBuffer == nullptr) return endRip("Err: buffer memory could not be alloced!", EXIT_SYSTEM_FAILURE);
  RipPipeline* pipeline = startPipeline();
  if (pipeline == nullptr) {
    std::free(chunkBuffer);
    return endRip("Err: out of memory", EXIT_SYSTEM_FAILURE);
  }

  std::vector<CueEntry> cue;
  std::vector<RunRecord> runs;
  const int grabExit = ripTracks(settings, session, audio, wanted, header.musicBrainzId, chunkBuffer, pipeline,
                                 &progress, &results, &cue, &log, &runs);
  std::vector<TrackSums> sums;
  std::string fault;
  const bool written = finishPipeline(pipeline, &sums, &fault);
  takeEndedSums(&log, sums, &results);
  // What ends the rip before every track is settled logs the tracks whose
  // files are whole, with what their copies alone show.
  const auto endUnsettled = [&](const std::string& line, int exitCode) {
    for (size_t i = 0; i < log.summed; ++i) results[i].copy = untestedVerdict(settings, results[i]);
    logTrackLines(&log, results, log.summed);
    return endRip(line, exitCode);
  };
  // A file that failed is the cause, whatever the grab made of it.
  if (!written) {
    std::free(chunkBuffer);
    return endUnsettled(fault, EXIT_WRITE_FAILED);
  }
  if (grabExit != EXIT_OK) {
    std::free(chunkBuffer);
    return endUnsettled("Err: the rip stopped in track " + trackNumberText(results.back().number), grabExit);
  }

  // The test passes, into files of their own beside the copies.
  RipPipeline* testPipeline = startPipeline();
  if (testPipeline == nullptr) {
    std::free(chunkBuffer);
    return endUnsettled("Err: out of memory", EXIT_SYSTEM_FAILURE);
  }
  std::vector<TestRun> tests;
  std::vector<RipTrackResult> testResults;
  const int testExit =
      testTracks(settings, session, audio, chunkBuffer, testPipeline, runs, results, &tests, &testResults);
  std::vector<TrackSums> testSums;
  const bool testWritten = finishPipeline(testPipeline, &testSums, &fault);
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
  if (!settleTracks(settings, log, tests, testResults, testSums, runContext(settings, session, audio, nullptr, nullptr),
                    &results, &error))
    return endUnsettled(error, EXIT_WRITE_FAILED);
  logTrackLines(&log, results, results.size());
  for (const RipTrackResult& r : results) std::fprintf(stderr, "%s\n", ripTrackLine(r).c_str());
  if (!writeWholeFile(pathIn(settings.outputDir, "disc.cue"), ripCueSheet(toc, cue, PROGRAM), &error))
    return endRip(error, EXIT_WRITE_FAILED);
  const uint32_t closeRc = closeDrive(session.drive);
  if (closeRc != 0) return endRip("Err: DosClose failed! rc=" + std::to_string(closeRc), EXIT_SYSTEM_FAILURE);
  return endRip(std::string(), ripExitCode(results));
}
