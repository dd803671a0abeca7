// Whole grabs through the virtual drive to /dev/null at speed 0: a 74-minute
// disc and a 1-minute one, from an exact drive and from one that jitters by
// up to 400 samples. Each grab runs in a child process of its own, so that
// its peak memory is its own.
//
//   build/bench/benchmarks --benchmark_filter=grab
//
// Counters: realtime_x (audio seconds per second of wall time), cpu_us_per_read
// (CPU time of the child per chunk read, spin-up reads included),
// read_per_written (sectors read per sector written) and peak_kib (the
// child's maximum resident set).
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cdrom/cd_drive.h"
#include "base/disc_time.h"
#include "base/sectors.h"
#include "base/settings.h"
#include "dejitter/grab_run.h"
#include "platform/virtual/disc_image.h"
#include "platform/virtual/disc_content.h"
#include "platform/virtual/virtual_drive.h"
#include "test_files.h"
#include "tone_image.h"
#include "virtual_cd_drive.h"

namespace {

constexpr uint32_t MINUTE = FRAMES_PER_MINUTE;  // sectors

uint64_t rawReads = 0;

ApiRet countingIOCtl(HFile handle, uint32_t category, uint32_t function, void* parameters,
                     uint32_t parameterMaxLength, uint32_t* parameterLength, void* data, uint32_t dataMaxLength,
                     uint32_t* dataLength) {
  if (category == IOCTL_CDROMDISK && function == CDROMDISK_READLONG) ++rawReads;
  return DosDevIOCtl(handle, category, function, parameters, parameterMaxLength, parameterLength, data,
                     dataMaxLength, dataLength);
}

const CdSystemCalls COUNTING_CALLS = {DosOpen, countingIOCtl, DosClose, DosSleep};

struct ChildResult {
  double wallSeconds;
  double cpuSeconds;
  uint64_t reads;
  int exitCode;
};

double cpuSecondsOf(const rusage& u) {
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The grab in the child: the drive, the settings of a default run, the output
// to /dev/null and the messages dropped.
ChildResult grabInChild(const std::string& description, uint32_t sectors) {
  ChildResult result{0, 0, 0, -1};
  VirtualDriveConfig config;
  std::string error;
  CdDrive drive;
  if (!parseVirtualDrive(description, "bench.vdrive", &config, &error) || openConfiguredDisc(&config, &error) != 0 ||
      !openVirtualCdDrive(config, &drive, &COUNTING_CALLS))
    return result;
  if (std::freopen("/dev/null", "w", stderr) == nullptr) return result;
  GrabOptions settings;
  settings.startSector = 0;
  settings.sectorCount = sectors;
  settings.preread = 5;
  settings.prereadPolicy = PrereadPolicy::Fitted;
  settings.noProgress = true;
  settings.waitTenths = 0;
  settings.outputName = "/dev/null";
  std::vector<uint8_t> buffer(CHUNK_BYTES);
  // The looped music is made at the first read: make it before the clock starts.
  readDiscBytes(config, 0, buffer.data(), buffer.size());
  rusage before;
  getrusage(RUSAGE_SELF, &before);
  const auto start = std::chrono::steady_clock::now();
  result.exitCode = grabRange(settings, drive, config.discSectors, buffer.data());
  result.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  rusage after;
  getrusage(RUSAGE_SELF, &after);
  result.cpuSeconds = cpuSecondsOf(after) - cpuSecondsOf(before);
  result.reads = rawReads;
  return result;
}

void grabDescription(benchmark::State& state, const std::string& description, uint32_t sectors);

void grab(benchmark::State& state, const char* drive, uint32_t minutes) {
  grabDescription(state, "tracks = " + std::to_string(minutes * MINUTE + 100) + "\n" + drive, minutes * MINUTE);
}

void grabDescription(benchmark::State& state, const std::string& description, uint32_t sectors) {
  ChildResult last{0, 0, 0, -1};
  long peakKib = 0;
  for (auto _ : state) {
    int channel[2];
    if (pipe(channel) != 0) {
      state.SkipWithError("no pipe");
      return;
    }
    const pid_t child = fork();
    if (child == 0) {
      close(channel[0]);
      const ChildResult r = grabInChild(description, sectors);
      _exit(write(channel[1], &r, sizeof r) == sizeof r ? 0 : 1);
    }
    close(channel[1]);
    ChildResult r{0, 0, 0, -1};
    const bool got = read(channel[0], &r, sizeof r) == sizeof r;
    close(channel[0]);
    int status = 0;
    rusage usage;
    wait4(child, &status, 0, &usage);
    if (!got || r.exitCode != 0) {
      state.SkipWithError("the grab failed");
      return;
    }
    state.SetIterationTime(r.wallSeconds);
    last = r;
    peakKib = usage.ru_maxrss;
  }
  const double audioSeconds = sectors / double{FRAMES_PER_SECOND};
  state.counters["realtime_x"] = audioSeconds / last.wallSeconds;
  state.counters["cpu_us_per_read"] = last.cpuSeconds * 1e6 / static_cast<double>(last.reads);
  state.counters["read_per_written"] = static_cast<double>(last.reads) * CHUNK_SECTORS / sectors;
  state.counters["peak_kib"] = static_cast<double>(peakKib);
}

// Silence of 1, 5, 10, 20, 30 and 150 sectors, one every 1000 sectors, over
// 20 minutes of the looped music.
std::string silences() {
  const uint32_t lengths[] = {1, 5, 10, 20, 30, 150};
  std::string text = "content = loop\nsilence =";
  for (uint32_t at = 500, i = 0; at < 20 * MINUTE; at += 1000, ++i) {
    const uint32_t n = lengths[i % 6];
    text += " " + std::to_string(at) + "-" + std::to_string(at + n - 1);
  }
  return text + "\n";
}

// The tone image (tones and near-silence between silences), written once
// into a scratch folder that goes at the end of the run; gives the
// description of a drive holding it.
std::string toneDisc() {
  static TempFolder folder;
  static const std::string sheet = [] {
    folder.write("tones.wav", toneImage());
    return folder.write("tones.cue", TONE_SHEET);
  }();
  return "disc = " + sheet + "\n";
}

const char* const EXACT = "content = loop\n";
const char* const JITTER_400 = "content = loop\njitter = 400\n";
const char* const EXACT_MUSIC = "";  // the full synthesis on every read

BENCHMARK_CAPTURE(grab, exact_74min, EXACT, 74)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(grab, jitter400_74min, JITTER_400, 74)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(grab, exact_1min, EXACT, 1)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(grab, jitter400_1min, JITTER_400, 1)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(grab, exact_74min_synthesised, EXACT_MUSIC, 74)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Hard content: reads per sector written where windows carry no position.
void grab_hard(benchmark::State& state, const char* jitter, bool tones) {
  const std::string disc = tones ? toneDisc() : "tracks = " + std::to_string(20 * MINUTE + 100) + "\n" + silences();
  grabDescription(state, disc + jitter, tones ? 1100 : 20 * MINUTE);
}
BENCHMARK_CAPTURE(grab_hard, silences_jitter400_rate03, "jitter = 400\njitter_rate = 0.3\n", false)
    ->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(grab_hard, silences_jitter400_rate1, "jitter = 400\n", false)
    ->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(grab_hard, tones_jitter400_rate03, "jitter = 400\njitter_rate = 0.3\n", true)
    ->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(grab_hard, tones_jitter400_rate1, "jitter = 400\n", true)
    ->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// What the disc model costs for one chunk: synthesised, and copied from the loop.
void grab_disc_model_per_read(benchmark::State& state, const char* description) {
  VirtualDriveConfig config;
  std::string error;
  if (!parseVirtualDrive(std::string("tracks = 400000\n") + description, "bench.vdrive", &config, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  std::vector<uint8_t> chunk(CHUNK_BYTES);
  int64_t position = 0;
  for (auto _ : state) {
    readDiscBytes(config, position, chunk.data(), chunk.size());
    benchmark::DoNotOptimize(chunk.data());
    position += 25 * RAW_SECTOR_SIZE;
  }
}
BENCHMARK_CAPTURE(grab_disc_model_per_read, synthesised, "")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(grab_disc_model_per_read, looped, "content = loop\n")->Unit(benchmark::kMicrosecond);

}  // namespace
