// The overlap matcher against the plain reference search, side by side in one
// run, on a music-like chunk of 27 sectors searched as the grab run searches it
// with a preread of thirteen sectors (expectedOffset 30576, searchLimit 61664:
// 61152 candidates). After the usual table it prints, for each case, the
// nanoseconds per call and how many times faster findOverlap is than the
// reference.
//
//   build/bench/benchmarks                       all cases
//   build/bench/benchmarks --benchmark_filter=b_ one case
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "audio_patterns.h"
#include "base/sectors.h"
#include "dejitter/overlap.h"
#include "dejitter/overlap_kernels.h"
#include "reference_overlap.h"

namespace {

constexpr uint32_t WINDOW = MATCH_WINDOW;
constexpr uint32_t PREREAD = 13;
constexpr uint32_t EXPECTED = PREREAD * RAW_SECTOR_SIZE;                               // 30576
constexpr uint32_t SEARCH_LIMIT = PREREAD * 2 * RAW_SECTOR_SIZE + WINDOW;              // 61664
constexpr uint32_t DEFAULT_TOLERANCE = 76;                                             // 15 % of 512
constexpr uint32_t DEVIATION = 300;  // how far from the expected place the aligned chunk continues

struct Scenario {
  const char* name;
  const char* what;
  uint32_t searchLimit;
  uint32_t mismatchLimit;
  std::vector<uint8_t> chunk;
  std::vector<uint8_t> window;
  int32_t expectedResult;
};

// A chunk of the song, and a window that is either in it (at expected +
// DEVIATION, with `differing` bytes changed) or from a part of the song far away.
Scenario makeScenario(const char* name, const char* what, uint32_t searchLimit, uint32_t mismatchLimit,
                      bool aligned, uint32_t differing) {
  Scenario s{name, what, searchLimit, mismatchLimit, std::vector<uint8_t>(CHUNK_BYTES), std::vector<uint8_t>(WINDOW), -1};
  fillMusic(s.chunk.data(), CHUNK_BYTES, 5 * 44100, 1);
  if (aligned) {
    std::memcpy(s.window.data(), s.chunk.data() + EXPECTED + DEVIATION, WINDOW);
    for (uint32_t i = 0; i < differing; ++i) s.window[i * (WINDOW / differing)] ^= 0x21;
    s.expectedResult = static_cast<int32_t>(EXPECTED + DEVIATION);
  } else {
    fillMusic(s.window.data(), WINDOW, 95 * 44100, 2);
  }
  const int32_t reference =
      referenceFindOverlap(s.window.data(), WINDOW, s.chunk.data(), searchLimit, EXPECTED, mismatchLimit);
  const int32_t production = findOverlap(s.window.data(), WINDOW, s.chunk.data(), searchLimit, EXPECTED, mismatchLimit);
  if (reference != s.expectedResult || production != s.expectedResult) {
    std::fprintf(stderr, "%s: expected %d, reference gave %d, findOverlap %d\n", name, s.expectedResult, reference,
                 production);
    std::exit(1);
  }
  return s;
}

std::vector<Scenario>& scenarios() {
  static std::vector<Scenario> all = [] {
    std::vector<Scenario> v;
    v.push_back(makeScenario("a_exact_miss", "exact search, no match", SEARCH_LIMIT, 0, false, 0));
    v.push_back(makeScenario("b_tolerant_miss", "limit 76, no match (worst case)", SEARCH_LIMIT, DEFAULT_TOLERANCE,
                             false, 0));
    v.push_back(makeScenario("c_aligned_exact", "exact copy 300 bytes off", SEARCH_LIMIT, 0, true, 0));
    v.push_back(makeScenario("c_aligned_10_differ", "limit 76, copy with 10 differing bytes 300 off", SEARCH_LIMIT,
                             DEFAULT_TOLERANCE, true, 10));
    // The drive analysis searches a whole chunk with limits up to 510.
    v.push_back(makeScenario("d_analysis_miss", "whole chunk, limit 256, no match", CHUNK_BYTES, 256, false, 0));
    return v;
  }();
  return all;
}

using Matcher = int32_t (*)(const uint8_t*, uint32_t, const uint8_t*, uint32_t, uint32_t, uint32_t);

int32_t sse2Kernel(const uint8_t* w, uint32_t n, const uint8_t* b, uint32_t limit, uint32_t e, uint32_t m) {
  return findOverlapWith(OverlapKernel::Sse2, w, n, b, limit, e, m);
}

void runMatcher(benchmark::State& state, const Scenario& s, Matcher matcher) {
  for (auto _ : state) {
    int32_t r = matcher(s.window.data(), WINDOW, s.chunk.data(), s.searchLimit, EXPECTED, s.mismatchLimit);
    benchmark::DoNotOptimize(r);
  }
}

// Remembers the fastest time per call of each benchmark and prints the
// comparison at the end.
class ComparingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0) continue;
      const double ns = run.real_accumulated_time * 1e9 / static_cast<double>(run.iterations);
      const std::string name = run.run_name.function_name;
      auto found = best_.find(name);
      if (found == best_.end() || ns < found->second) best_[name] = ns;
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nfindOverlap uses the %s kernel here.\n", overlapKernelName(overlapKernelInUse()));
    std::printf("%-20s %-48s %12s %12s %12s %8s\n", "case", "", "reference", "findOverlap", "sse2", "ratio");
    for (const Scenario& s : scenarios()) {
      const double ref = lookup(std::string(s.name) + "/reference");
      const double prod = lookup(std::string(s.name) + "/findOverlap");
      const double sse2 = lookup(std::string(s.name) + "/sse2");
      if (ref < 0 && prod < 0 && sse2 < 0) continue;
      std::printf("%-20s %-48s %12s %12s %12s %8s\n", s.name, s.what, nanoseconds(ref).c_str(),
                  nanoseconds(prod).c_str(), nanoseconds(sse2).c_str(), ratio(ref, prod).c_str());
    }
  }

 private:
  static std::string nanoseconds(double ns) {
    char text[32];
    if (ns < 0) return "-";
    std::snprintf(text, sizeof text, "%.0f ns", ns);
    return text;
  }
  static std::string ratio(double reference, double production) {
    char text[32];
    if (reference < 0 || production <= 0) return "-";
    std::snprintf(text, sizeof text, "%.1fx", reference / production);
    return text;
  }
  double lookup(const std::string& name) const {
    auto found = best_.find(name);
    return found == best_.end() ? -1.0 : found->second;
  }
  std::map<std::string, double> best_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  for (const Scenario& s : scenarios()) {
    const Scenario* p = &s;
    benchmark::RegisterBenchmark((std::string(s.name) + "/reference").c_str(),
                                 [p](benchmark::State& st) { runMatcher(st, *p, referenceFindOverlap); });
    benchmark::RegisterBenchmark((std::string(s.name) + "/findOverlap").c_str(),
                                 [p](benchmark::State& st) { runMatcher(st, *p, findOverlap); });
    benchmark::RegisterBenchmark((std::string(s.name) + "/sse2").c_str(),
                                 [p](benchmark::State& st) { runMatcher(st, *p, sse2Kernel); });
  }
  ComparingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
