#include "rip/rip_run.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "base/exit_codes.h"
#include "base/sectors.h"
#include "base/settings.h"
#include "cdrom/cd_drive.h"
#include "dejitter/grab_run.h"
#include "platform/os/drive_letters.h"
#include "platform/os/open_device.h"
#include "platform/virtual/plain_file.h"
#include "online/online_settings.h"
#include "rip/accuraterip_check.h"
#include "rip/cue_writer.h"
#include "rip/disc_metadata.h"
#include "rip/offset_search.h"
#include "rip/rip_command_line.h"
#include "rip/rip_log.h"
#include "rip/rip_pipeline.h"
#include "rip/track_plan.h"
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

// The table of contents as the drive reports it.
DiscToc readToc(CdDrive& drive, uint32_t discSectors) {
  DiscToc toc;
  const uint32_t highest = queryAudioDisk(drive);
  for (uint32_t track = 1; track <= highest; ++track) {
    uint8_t control = 0;
    const int32_t start = queryAudioTrack(drive, static_cast<uint8_t>(track), &control);
    toc.tracks.push_back(TocTrack{track, static_cast<uint32_t>(start), control});
  }
  toc.leadOut = discSectors;
  return toc;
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
  uint64_t trackBytes = 0;
  uint64_t trackDone = 0;
  uint32_t number = 0;
  int lastPercent = -1;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
};

void showProgress(Progress* p, bool force) {
  if (!p->shown || p->trackBytes == 0) return;
  const int percent = static_cast<int>(p->trackDone * 100 / p->trackBytes);
  if (percent == p->lastPercent && !force) return;
  p->lastPercent = percent;
  const uint64_t done = p->doneBefore + p->trackDone;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - p->started).count();
  const double left = done > 0 ? seconds * static_cast<double>(p->discBytes - done) / static_cast<double>(done) : 0;
  std::fprintf(stderr, "\rTrack %02u %3d%%   disc %3d%%, %ld:%02ld left ", static_cast<unsigned>(p->number), percent,
               static_cast<int>(done * 100 / (p->discBytes ? p->discBytes : 1)), static_cast<long>(left) / 60,
               static_cast<long>(left) % 60);
}

// What the grab's sink needs: the bytes of the grab that are the track's,
// where they go, and the progress to show.
struct TrackSink {
  RipPipeline* pipeline;
  uint64_t skip;   // bytes still to drop before the track's first
  uint64_t keep;   // bytes of the track still to come
  Progress* progress;
};

bool takeAudio(void* state, const uint8_t* data, uint32_t length) {
  TrackSink* s = static_cast<TrackSink*>(state);
  const uint64_t dropped = s->skip < length ? s->skip : length;
  s->skip -= dropped;
  data += dropped;
  length -= static_cast<uint32_t>(dropped);
  const uint32_t n = static_cast<uint32_t>(s->keep < length ? s->keep : length);
  s->keep -= n;
  s->progress->trackDone += n;
  showProgress(s->progress, false);
  return n == 0 || pipelineWrite(s->pipeline, data, n);
}

bool writeZeros(RipPipeline* pipeline, uint64_t samples, Progress* progress) {
  static const uint8_t zeros[PIPELINE_BLOCK] = {};
  for (uint64_t bytes = samples * 4; bytes > 0;) {
    const size_t n = bytes < sizeof zeros ? static_cast<size_t>(bytes) : sizeof zeros;
    if (!pipelineWrite(pipeline, zeros, n)) return false;
    progress->trackDone += n;
    bytes -= n;
  }
  return true;
}

// Grabs one track's audio as planned into the pipeline: zeros where no drive
// reads, vostrel2's grab for the rest. Returns the grab's exit code.
int ripTrackAudio(const RipSettings& rip, CdDrive& drive, uint32_t discSectors, const TrackPlan& plan,
                  bool firstGrab, uint8_t* chunkBuffer, RipPipeline* pipeline, Progress* progress,
                  RipTrackResult* result) {
  if (!writeZeros(pipeline, plan.zerosBefore, progress)) return EXIT_WRITE_FAILED;
  if (plan.grabSectors > 0) {
    GrabSettings grab;
    grab.driveLetter = rip.driveLetter;
    grab.startSector = static_cast<int32_t>(plan.grabStart);
    grab.sectorCount = plan.grabSectors;
    grab.autoPreread = true;
    grab.noProgress = true;
    // The pause lets a drive spin up; after the first track it is spinning.
    if (!firstGrab) grab.waitTenths = 0;
    TrackSink sink{pipeline, plan.skipBytes, plan.keepBytes, progress};
    GrabStatistics stats;
    const int code = grabRangeInto(grab, drive, discSectors, chunkBuffer, AudioSink{&sink, takeAudio}, &stats);
    result->syncErrors = stats.syncErrors;
    result->rereads = stats.rereads;
    result->unreadable = stats.unreadSectors;
    if (code != EXIT_OK) return code;
    // A disc's end the drive cannot deliver is cut from the grab: silence,
    // counted as unreadable.
    result->unreadable += plan.grabSectors - stats.writtenSectors;
    if (!writeZeros(pipeline, sink.keep / 4, progress)) return EXIT_WRITE_FAILED;
  }
  if (!writeZeros(pipeline, plan.zerosAfter, progress)) return EXIT_WRITE_FAILED;
  showProgress(progress, true);
  return EXIT_OK;
}

// Opens the drive and finds the disc; 0, or the exit code after the message.
int openDiscDrive(CdDrive& drive, char letter, uint32_t* discSectors, std::string* message) {
  if (openDrive(drive, letter) != 0) {
    *message = "Err: couldn't open a handle for your Drive!";
    return EXIT_SYSTEM_FAILURE;
  }
  if (identifyDriver(drive) != 0) {
    *message = "Err: couldn't get valid driver!";
    return EXIT_SYSTEM_FAILURE;
  }
  uint32_t status = 0;
  queryDeviceStatus(drive, &status);
  if (status & STATUS_NO_DISC) {
    *message = "Err: no disk in CD drive!";
    return EXIT_SYSTEM_FAILURE;
  }
  const uint32_t sizeRc = queryVolumeSize(drive, discSectors);
  if (sizeRc != 0) {
    *message = "Err: couldn't determin CD size. RC=" + std::to_string(sizeRc);
    return EXIT_SYSTEM_FAILURE;
  }
  return EXIT_OK;
}

// The file and checksums of the audio track at place a of the disc.
TrackOutput trackOutput(const RipSettings& settings, const DiscToc& toc, const std::vector<size_t>& audio, size_t a,
                        const TrackPlan& plan, const DiscMetadata& metadata, const std::string& fileName) {
  TrackOutput output;
  output.path = pathIn(settings.outputDir, fileName);
  output.format = settings.format;
  output.compression = settings.compression;
  output.samples = plan.samples;
  output.trackNumber = toc.tracks[audio[a]].number;
  output.trackTotal = static_cast<uint32_t>(audio.size());
  output.musicBrainzId = metadata.discId;
  output.tags = trackTags(metadata, a);
  output.picture = coverPicture(metadata);
  output.firstOnDisc = a == 0;
  output.lastOnDisc = a + 1 == audio.size();
  return output;
}

// The files a rip of the disc writes, by name.
std::vector<std::string> outputNames(const RipSettings& settings, const DiscToc& toc, const DiscMetadata& metadata) {
  std::vector<std::string> names = {"rip.log", "disc.cue"};
  if (hasCover(metadata)) names.push_back(COVER_FILE);
  const std::vector<size_t> audio = audioTrackIndexes(toc);
  for (size_t a = 0; a < audio.size(); ++a)
    names.push_back(trackFileName(settings, metadata, toc.tracks[audio[a]].number, a));
  return names;
}

// The error line when a file the rip would write is one the drive reads its
// disc from (a rip of a disc image into its own folder); empty when none is.
std::string outputTheDriveReads(const CdDrive& drive, const RipSettings& settings, const DiscToc& toc,
                                const DiscMetadata& metadata) {
  for (const std::string& name : outputNames(settings, toc, metadata)) {
    const std::string path = pathIn(settings.outputDir, name);
    char what[512];
    if (driveReadsFile(drive, path.c_str(), what, sizeof what))
      return "Err: output file '" + path + "' is " + what + ": the rip reads the disc from it and would destroy it";
  }
  return std::string();
}

bool writeTextFile(const std::string& path, const std::string& text, const char* mode = "w") {
  std::FILE* f = std::fopen(path.c_str(), mode);
  if (f == nullptr) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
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

// Grabs every wanted track into the pipeline, in order, each with its file
// and cue entry; stops at the first grab that does not end with 0, and gives
// its exit code.
int ripTracks(const RipSettings& settings, CdDrive& drive, uint32_t discSectors, const DiscToc& toc,
              const std::vector<size_t>& audio, const std::vector<size_t>& wanted, const DiscMetadata& metadata,
              uint8_t* chunkBuffer, RipPipeline* pipeline, Progress* progress, std::vector<RipTrackResult>* results,
              std::vector<CueEntry>* cue) {
  int grabExit = EXIT_OK;
  for (size_t a : wanted) {
    const size_t index = audio[a];
    const TocTrack& t = toc.tracks[index];
    const uint32_t end = trackEnd(toc, index);
    const TrackPlan plan = planTrack(t.start, end, settings.offset, audioEnd(toc, audio));
    const std::string fileName = trackFileName(settings, metadata, t.number, a);
    pipelineBeginTrack(pipeline, trackOutput(settings, toc, audio, a, plan, metadata, fileName));
    cue->push_back(CueEntry{index, fileName, trackTitle(metadata, a), trackArtist(metadata, a)});

    progress->number = t.number;
    progress->trackBytes = plan.samples * 4;
    progress->trackDone = 0;
    progress->lastPercent = -1;
    RipTrackResult result;
    result.number = t.number;
    result.sectors = end - t.start;
    grabExit = ripTrackAudio(settings, drive, discSectors, plan, results->empty(), chunkBuffer, pipeline, progress,
                             &result);
    pipelineEndTrack(pipeline);
    progress->doneBefore += progress->trackBytes;
    if (progress->shown) std::fputs("\n", stderr);
    results->push_back(result);
    if (grabExit != EXIT_OK) break;
  }
  return grabExit;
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

// Gives each ripped track its checksums and its verdict.
void judgeTracks(const AccurateRipCheck& check, const AccurateRipIds& ids, const std::vector<size_t>& wanted,
                 const std::vector<TrackSums>& sums, std::vector<RipTrackResult>* results) {
  for (size_t i = 0; i < results->size(); ++i) {
    RipTrackResult& r = (*results)[i];
    r.crc32 = sums[i].crc32;
    r.ar1 = sums[i].ar1;
    r.ar2 = sums[i].ar2;
    r.verdict = checkedVerdict(check, ids, wanted[i], r.ar1, r.ar2);
  }
}

// --find-offset: the search on the disc, its line, and 0 when found, 252 when not.
int findOffsetOfDrive(const RipSettings& settings, const OnlineSettings& online, CdDrive& drive,
                      uint32_t discSectors, const DiscToc& toc) {
  const std::vector<size_t> audio = audioTrackIndexes(toc);
  if (audio.empty()) return fail("Err: the disc has no audio track", EXIT_OUT_OF_DISC);
  if (settings.offline && settings.accurateRipFile.empty())
    return fail("Err: --find-offset needs the disc's dBAR file: --accuraterip FILE, or no --offline",
                EXIT_COMMAND_LINE);
  std::vector<DbarPressing> pressings;
  std::string error;
  if (!settings.accurateRipFile.empty() && !readDbarFile(settings.accurateRipFile, &pressings, &error))
    return fail(error, EXIT_COMMAND_LINE);
  const AccurateRipIds ids = accurateRipIds(toc);
  std::fprintf(stderr, "%s\nAccurateRip disc ID %s\n", PROGRAM, accurateRipDiscName(ids).c_str());
  const AccurateRipCheck check = accurateRipCheck(settings, online, ids, pressings);
  if (!check.warning.empty()) std::fprintf(stderr, "%s\n", check.warning.c_str());
  OffsetFinding finding;
  if (check.checked) {
    catchGrabInterrupts();
    uint8_t* chunkBuffer = static_cast<uint8_t*>(std::malloc(CHUNK_BYTES));
    if (chunkBuffer == nullptr) return fail("Err: buffer memory could not be alloced!", EXIT_SYSTEM_FAILURE);
    const DiscReader reader{settings.driveLetter, &drive, discSectors, audioEnd(toc, audio), chunkBuffer};
    const int code = findReadOffset(reader, toc, ids, check.pressings, &finding);
    std::free(chunkBuffer);
    if (code != EXIT_OK) return fail("Err: the search for the read offset stopped", code);
  }
  std::printf("%s\n", readOffsetLine(finding).c_str());
  const uint32_t closeRc = closeDrive(drive);
  if (closeRc != 0) return fail("Err: DosClose failed! rc=" + std::to_string(closeRc), EXIT_SYSTEM_FAILURE);
  return finding.found ? EXIT_OK : EXIT_RIP_NOT_IN_DATABASE;
}

// Tracks not accurate at the offset ripped with that match at another: a
// pressing of the disc with its audio shifted.
int checkOtherPressings(const RipSettings& settings, const AccurateRipCheck& check, const DiscReader& reader,
                        const DiscToc& toc, const AccurateRipIds& ids, const std::vector<size_t>& wanted,
                        std::vector<RipTrackResult>* results) {
  for (size_t i = 0; i < results->size(); ++i) {
    RipTrackResult& r = (*results)[i];
    if (r.verdict.verdict != ArVerdict::NotAccurate) continue;
    const int code = findPressingOffset(reader, toc, ids, check.pressings, wanted[i], settings.offset, &r.verdict);
    if (code != EXIT_OK) return code;
  }
  return EXIT_OK;
}

}  // namespace

int runRip(int argc, const char* const* argv) {
  RipSettings settings;
  std::vector<DbarPressing> pressings;
  const int asked = readRequest(argc, argv, &settings, &pressings);
  if (asked != RIP_GOES_ON) return asked;
  std::string error;
  OnlineSettings online;
  if (!onlineSettingsFromEnvironment(VOSTREL2_VERSION, &online, &error)) return fail(error, EXIT_COMMAND_LINE);

  static CdDrive drive;
  uint32_t discSectors = 0;
  const int opened = openDiscDrive(drive, settings.driveLetter, &discSectors, &error);
  if (opened != EXIT_OK) return fail(error, opened);
  const DiscToc toc = readToc(drive, discSectors);
  if (settings.findOffset) return findOffsetOfDrive(settings, online, drive, discSectors, toc);
  std::string discId;
  std::string idError;
  if (!musicBrainzDiscId(toc, &discId, &idError))
    std::fprintf(stderr, "Warn: no MusicBrainz disc ID: %s\n", idError.c_str());
  DiscMetadata metadata;
  Pacer pacer = steadyPacer();
  if (!lookUpMetadata(settings, online, discId, &pacer, &metadata, &error)) return fail(error, EXIT_COMMAND_LINE);
  if (metadata.known) std::fprintf(stderr, "MusicBrainz:%s\n", releaseLine(metadata.release).c_str());
  lookUpFrontCover(settings, online, &metadata);
  // The album's folder goes inside the output folder, which must be there.
  settings.outputDir = ripFolder(settings, metadata);
  std::error_code folderError;
  if (metadata.known && settings.naming == RipNaming::Album)
    std::filesystem::create_directory(settings.outputDir, folderError);
  const std::string clash = outputTheDriveReads(drive, settings, toc, metadata);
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
  const std::vector<size_t> audio = audioTrackIndexes(toc);
  if (audio.empty()) return failInLog("Err: the disc has no audio track", EXIT_OUT_OF_DISC);
  const uint32_t missing = missingTrack(settings, toc);
  if (missing != 0)
    return failInLog("Err: track " + std::to_string(missing) + " is not an audio track of the disc", EXIT_OUT_OF_DISC);
  header.musicBrainzId = discId;
  header.lookupLines = metadata.logLines;
  const AccurateRipIds ids = accurateRipIds(toc);
  const AccurateRipCheck check = accurateRipCheck(settings, online, ids, pressings);
  if (!check.warning.empty()) std::fprintf(stderr, "%s\n", check.warning.c_str());
  header.accurateRipUrl = accurateRipUrl(ids, online.accurateRipBase);
  header.accurateRipCheck = check.logLine;

  std::fprintf(stderr, "%s\nAccurateRip disc ID %s\n", PROGRAM, accurateRipDiscName(ids).c_str());

  Progress progress;
  progress.shown = !settings.noProgress;
  const std::vector<size_t> wanted = wantedTracks(settings, toc, audio, &progress);

  catchGrabInterrupts();
  RipPipeline* pipeline = startPipeline();
  if (pipeline == nullptr) return failInLog("Err: out of memory", EXIT_SYSTEM_FAILURE);
  uint8_t* chunkBuffer = static_cast<uint8_t*>(std::malloc(CHUNK_BYTES));
  if (chunkBuffer == nullptr) return failInLog("Err: buffer memory could not be alloced!", EXIT_SYSTEM_FAILURE);

  std::vector<RipTrackResult> results;
  std::vector<CueEntry> cue;
  const int grabExit = ripTracks(settings, drive, discSectors, toc, audio, wanted, metadata, chunkBuffer,
                                 pipeline, &progress, &results, &cue);
  std::vector<TrackSums> sums;
  std::string fault;
  const bool written = finishPipeline(pipeline, &sums, &fault);
  if (grabExit != EXIT_OK || !written) std::free(chunkBuffer);
  // A grab that stopped leaves its track's file short: that is no failure of the file.
  if (grabExit != EXIT_OK)
    return failInLog("Err: the rip stopped in track " + trackNumberText(results.back().number), grabExit);
  if (!written) return failInLog(fault, EXIT_WRITE_FAILED);
  judgeTracks(check, ids, wanted, sums, &results);
  const DiscReader reader{settings.driveLetter, &drive, discSectors, audioEnd(toc, audio), chunkBuffer};
  const int pressingExit = checkOtherPressings(settings, check, reader, toc, ids, wanted, &results);
  std::free(chunkBuffer);
  if (pressingExit != EXIT_OK) return failInLog("Err: the rip stopped looking for another pressing", pressingExit);
  for (const RipTrackResult& r : results) std::fprintf(stderr, "%s\n", ripTrackLine(r).c_str());
  const int exitCode = ripExitCode(results);
  const std::string text = ripLogText(header, results);
  const bool logged = std::fputs(text.c_str(), log) >= 0;
  if (std::fclose(log) != 0 || !logged)
    return fail("Err: '" + logPath + "' could not be written (disk full?)", EXIT_WRITE_FAILED);
  const std::string coverPath = pathIn(settings.outputDir, COVER_FILE);
  if (hasCover(metadata) && !writeTextFile(coverPath, metadata.cover, "wb"))
    return fail("Err: '" + coverPath + "' could not be written", EXIT_WRITE_FAILED);
  const std::string cuePath = pathIn(settings.outputDir, "disc.cue");
  if (!writeTextFile(cuePath, ripCueSheet(toc, cue, PROGRAM, metadata.known ? metadata.release.title : "",
                                          metadata.known ? metadata.release.artist : "")))
    return fail("Err: '" + cuePath + "' could not be written", EXIT_WRITE_FAILED);
  const uint32_t closeRc = closeDrive(drive);
  if (closeRc != 0) return fail("Err: DosClose failed! rc=" + std::to_string(closeRc), EXIT_SYSTEM_FAILURE);
  std::fprintf(stderr, "%s\n", ripSummaryLine(results, exitCode).c_str());
  return exitCode;
}
