// Whole rips to FLAC through vostrel2-rip's own run: a 74-minute virtual
// disc of 20 tracks at speed 0 and a 10-minute one, every read of the drive
// aligned by the grab and every track encoded by the workers. Each rip runs in a
// child process of its own, so that its peak memory is its own: flat memory
// shows as the same peak for both lengths.
//
//   build/bench/benchmarks --benchmark_filter=rip
//
// Counters: realtime_x (audio seconds per second of wall time; 200 or more
// is the target) and peak_kib (the child's maximum resident set).
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "rip/rip_run.h"

namespace {

constexpr uint32_t MINUTE = 60 * 75;  // sectors

// Makes a folder with the drive and an output folder; gives its path.
std::string makeFolder(uint32_t minutes) {
  char pattern[] = "/tmp/vostrel2-rip-bench-XXXXXX";
  const char* made = mkdtemp(pattern);
  if (made == nullptr) return std::string();
  const std::string folder = made;
  std::string tracks;
  const uint32_t sectors = minutes * MINUTE;
  for (uint32_t i = 0; i < 20; ++i) tracks += " " + std::to_string(sectors / 20);
  std::FILE* f = std::fopen((folder + "/bench.vdrive").c_str(), "w");
  if (f == nullptr) return std::string();
  std::fprintf(f, "tracks =%s\ncontent = loop\nspeed = 0\nread_offset = 48\n", tracks.c_str());
  std::fclose(f);
  return folder;
}

void removeFolder(const std::string& folder) {
  const std::string command = "rm -rf '" + folder + "'";
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", folder.c_str());
}

void rip(benchmark::State& state, uint32_t minutes) {
  const std::string folder = makeFolder(minutes);
  if (folder.empty()) {
    state.SkipWithError("no folder");
    return;
  }
  double seconds = 0;
  long peakKib = 0;
  int exitCode = -1;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
      if (setenv("VOSTREL2_DRIVE_V", (folder + "/bench.vdrive").c_str(), 1) != 0 ||
          std::freopen("/dev/null", "w", stderr) == nullptr)
        _exit(127);
      const std::string out = folder;
      // One pass: the test pass of --verify auto would read every track again, none being proven here.
      const char* argv[] = {"vostrel2-rip", "v",         "--offset", "48", "--no-progress", "--offline",
                            "--verify",     "none",      "-o",       out.c_str()};
      _exit(runRip(10, argv));
    }
    int status = 0;
    rusage usage{};
    if (child < 0 || wait4(child, &status, 0, &usage) != child) {
      state.SkipWithError("no child");
      break;
    }
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    peakKib = usage.ru_maxrss;
  }
  removeFolder(folder);
  if (exitCode != 0) state.SkipWithError(("the rip ended with " + std::to_string(exitCode)).c_str());
  state.counters["realtime_x"] = seconds > 0 ? minutes * 60.0 / seconds : 0;
  state.counters["peak_kib"] = static_cast<double>(peakKib);
}

void rip_74_minutes_flac(benchmark::State& state) { rip(state, 74); }
void rip_10_minutes_flac(benchmark::State& state) { rip(state, 10); }

}  // namespace

BENCHMARK(rip_74_minutes_flac)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(rip_10_minutes_flac)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
