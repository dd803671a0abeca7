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
#include "platform/os/drive_letters.h"
#include "platform/os/open_device.h"
#include "platform/virtual/plain_file.h"
#include "rip/cue_writer.h"
#include "rip/rip_command_line.h"
#include "rip/rip_log.h"
#include "rip/rip_pipeline.h"
#include "rip/rip_session.h"
#include "rip/track_run.h"
#include "verify/accuraterip.h"
#include "verify/musicbrainz.h"

namespace {

const char* const PROGRAM = "vostrel2-rip " VOSTREL2_VERSION;

int fail(const std::string& line, int exitCode) {
  std::fprintf(stderr, "%s\n", line.c_str());
  return exitCode;
}

std::string pathIn(const std::string& folder, const std::string& name) {
  return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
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

void showProgress(void* state, uint32_t number, uint64_t trackDone, uint64_t trackBytes, bool ended) {
  Progress* p = static_cast<Progress*>(state);
  if (number != p->lastTrack) p->lastPercent = -1;
  p->lastTrack = number;
  if (!p->shown || trackBytes == 0) return;
  const int percent = static_cast<int>(trackDone * 100 / trackBytes);
  if (percent != p->lastPercent || ended) {
    p->lastPercent = percent;
    const uint64_t done = p->doneBefore + trackDone;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - p->started).count();
    const double left =
        done > 0 ? seconds * static_cast<double>(p->discBytes - done) / static_cast<double>(done) : 0;
    std::fprintf(stderr, "\rTrack %02u %3d%%   disc %3d%%, %ld:%02ld left ", static_cast<unsigned>(number), percent,
                 static_cast<int>(done * 100 / (p->discBytes ? p->discBytes : 1)), static_cast<long>(left) / 60,
                 static_cast<long>(left) % 60);
  }
  if (ended) {
    p->doneBefore += trackBytes;
    std::fputs("\n", stderr);
  }
}

// The file and checksums of the audio track at place a of the disc.
TrackOutput trackOutput(const RipSettings& settings, const DiscToc& toc, const std::vector<size_t>& audio, size_t a,
                        const std::string& musicBrainzId, const std::string& fileName) {
  TrackOutput output;
  output.path = pathIn(settings.outputDir, fileName);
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

// The error line when a file the rip would write is one the drive reads its
// disc from (a rip of a disc image into its own folder); empty when none is.
std::string outputTheDriveReads(const CdDrive& drive, const RipSettings& settings, const DiscToc& toc) {
  for (const std::string& name : outputNames(settings, toc)) {
    const std::string path = pathIn(settings.outputDir, name);
    char what[512];
    if (driveReadsFile(drive, path.c_str(), what, sizeof what))
      return "Err: output file '" + path + "' is " + what + ": the rip reads the disc from it and would destroy it";
  }
  return std::string();
}

bool writeTextFile(const std::string& path, const std::string& text) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) return false;
  const bool written = std::fputs(text.c_str(), f) >= 0;
  return std::fclose(f) == 0 && written;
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

// The grab's options for the rip: vostrel2's defaults, the preread from the
// least that holds the window on a drive that reads where it is asked.
GrabOptions ripGrabOptions() {
  GrabOptions grab;
  grab.prereadPolicy = PrereadPolicy::Measured;
  grab.noProgress = true;
  return grab;
}

// Grabs every wanted track into the pipeline, in order, each run of
// consecutive tracks as one stream, each track with its file and cue entry;
// stops at the first run that does not end with 0, and gives its exit code.
int ripTracks(const RipSettings& settings, RipSession& session, const std::vector<size_t>& audio,
              const std::vector<size_t>& wanted, const std::string& musicBrainzId, uint8_t* chunkBuffer,
              RipPipeline* pipeline, Progress* progress, std::vector<RipTrackResult>* results,
              std::vector<CueEntry>* cue) {
  const DiscToc& toc = session.toc;
  const char* extension = settings.format == RipFormat::Flac ? ".flac" : ".wav";
  RunContext context;
  context.drive = &session.drive;
  context.discSectors = session.discSectors;
  context.readableEnd = audioEnd(toc, audio);
  context.offset = settings.offset;
  context.grab = ripGrabOptions();
  context.chunk = chunkBuffer;
  context.pipeline = pipeline;
  context.progress = RunProgress{progress, showProgress};
  for (const std::vector<size_t>& run : consecutiveRuns(wanted)) {
    std::vector<RunTrack> tracks;
    for (size_t a : run) {
      const size_t index = audio[a];
      const std::string fileName = trackNumberText(toc.tracks[index].number) + extension;
      RunTrack track;
      track.start = toc.tracks[index].start;
      track.end = trackEnd(toc, index);
      track.output = trackOutput(settings, toc, audio, a, musicBrainzId, fileName);
      tracks.push_back(track);
      cue->push_back(CueEntry{index, fileName});
    }
    const int code = ripTrackRun(context, tracks, results);
    if (code != EXIT_OK) return code;
    // The pause lets a drive spin up; after the first run it is spinning.
    context.grab.waitTenths = 0;
  }
  return EXIT_OK;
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

// Gives each ripped track its checksums and, with a dBAR file, its verdict,
// and prints its line.
void judgeTracks(const RipSettings& settings, const std::vector<DbarPressing>& pressings, const AccurateRipIds& ids,
                 const std::vector<size_t>& wanted, const std::vector<TrackSums>& sums,
                 std::vector<RipTrackResult>* results) {
  for (size_t i = 0; i < results->size(); ++i) {
    RipTrackResult& r = (*results)[i];
    r.crc32 = sums[i].crc32;
    r.ar1 = sums[i].ar1;
    r.ar2 = sums[i].ar2;
    if (!settings.accurateRipFile.empty()) r.verdict = judgeTrack(pressings, ids, wanted[i], r.ar1, r.ar2);
    std::fprintf(stderr, "%s\n", ripTrackLine(r).c_str());
  }
}

}  // namespace

int runRip(int argc, const char* const* argv) {
  RipSettings settings;
  std::vector<DbarPressing> pressings;
  const int asked = readRequest(argc, argv, &settings, &pressings);
  if (asked != RIP_GOES_ON) return asked;
  std::string error;

  RipSession session;
  const int opened = openRipSession(&session, settings.driveLetter, &error);
  if (opened != EXIT_OK) return fail(error, opened);
  const DiscToc& toc = session.toc;
  const std::string clash = outputTheDriveReads(session.drive, settings, toc);
  if (!clash.empty()) return fail(clash, EXIT_WRITE_FAILED);

  // The log is made before anything is read: a folder that cannot take the
  // files fails at once. A rip that fails from here on leaves its error line in it.
  const std::string logPath = pathIn(settings.outputDir, "rip.log");
  std::FILE* log = std::fopen(logPath.c_str(), "w");
  if (log == nullptr) return fail("Err: cannot create '" + logPath + "': " + std::strerror(errno), EXIT_WRITE_FAILED);
  const auto failInLog = [log](const std::string& line, int exitCode) {
    std::fprintf(log, "%s\n", line.c_str());
    std::fclose(log);
    return fail(line, exitCode);
  };

  RipLogHeader header;
  header.program = PROGRAM;
  header.drive = describeDrive(settings.driveLetter);
  header.offset = settings.offset;
  header.toc = toc;
  header.accurateRipFile = settings.accurateRipFile;
  const std::vector<size_t> audio = audioTrackIndexes(toc);
  if (audio.empty()) return failInLog("Err: the disc has no audio track", EXIT_OUT_OF_DISC);
  const uint32_t missing = missingTrack(settings, toc);
  if (missing != 0)
    return failInLog("Err: track " + std::to_string(missing) + " is not an audio track of the disc", EXIT_OUT_OF_DISC);
  std::string idError;
  if (!musicBrainzDiscId(toc, &header.musicBrainzId, &idError))
    std::fprintf(stderr, "Warn: no MusicBrainz disc ID: %s\n", idError.c_str());
  const AccurateRipIds ids = accurateRipIds(toc);
  if (!settings.accurateRipFile.empty() && !dbarHoldsDisc(pressings, ids))
    std::fprintf(stderr, "Warn: '%s' holds no pressing of this disc (%s)\n", settings.accurateRipFile.c_str(),
                 accurateRipDiscName(ids).c_str());

  std::fprintf(stderr, "%s\nAccurateRip disc ID %s\n", PROGRAM, accurateRipDiscName(ids).c_str());

  Progress progress;
  progress.shown = !settings.noProgress;
  const std::vector<size_t> wanted = wantedTracks(settings, toc, audio, &progress);

  catchGrabInterrupts();
  // The chunk buffer first: once the pipeline's thread runs, every way out ends it.
  uint8_t* chunkBuffer = static_cast<uint8_t*>(std::malloc(CHUNK_BYTES));
  if (chunkBuffer == nullptr) return failInLog("Err: buffer memory could not be alloced!", EXIT_SYSTEM_FAILURE);
  RipPipeline* pipeline = startPipeline();
  if (pipeline == nullptr) {
    std::free(chunkBuffer);
    return failInLog("Err: out of memory", EXIT_SYSTEM_FAILURE);
  }

  std::vector<RipTrackResult> results;
  std::vector<CueEntry> cue;
  const int grabExit = ripTracks(settings, session, audio, wanted, header.musicBrainzId, chunkBuffer, pipeline,
                                 &progress, &results, &cue);
  std::vector<TrackSums> sums;
  std::string fault;
  const bool written = finishPipeline(pipeline, &sums, &fault);
  std::free(chunkBuffer);
  // A grab that stopped leaves its track's file short: that is no failure of the file.
  if (grabExit != EXIT_OK)
    return failInLog("Err: the rip stopped in track " + trackNumberText(results.back().number), grabExit);
  if (!written) return failInLog(fault, EXIT_WRITE_FAILED);
  judgeTracks(settings, pressings, ids, wanted, sums, &results);
  const int exitCode = ripExitCode(results);
  const std::string text = ripLogText(header, results);
  const bool logged = std::fputs(text.c_str(), log) >= 0;
  if (std::fclose(log) != 0 || !logged)
    return fail("Err: '" + logPath + "' could not be written (disk full?)", EXIT_WRITE_FAILED);
  const std::string cuePath = pathIn(settings.outputDir, "disc.cue");
  if (!writeTextFile(cuePath, ripCueSheet(toc, cue, PROGRAM)))
    return fail("Err: '" + cuePath + "' could not be written", EXIT_WRITE_FAILED);
  const uint32_t closeRc = closeDrive(session.drive);
  if (closeRc != 0) return fail("Err: DosClose failed! rc=" + std::to_string(closeRc), EXIT_SYSTEM_FAILURE);
  std::fprintf(stderr, "%s\n", ripSummaryLine(results, exitCode).c_str());
  return exitCode;
}
