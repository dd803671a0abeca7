// The jitter measurement of -info on planted chunks: the binary search over
// the mismatch limit, the deviation, and the figures summed over the passes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "audio_patterns.h"
#include "dejitter/jitter_measure.h"
#include "reference_overlap.h"

namespace {

constexpr uint32_t LAST_POSITION = CHUNK_BYTES - PROBE_WINDOW - 1;  // 62991, the last one searched

// Differing bytes between the window and the comparison at position p.
uint32_t mismatchesAt(const uint8_t* window, const uint8_t* comparison, uint32_t p) {
  uint32_t differing = 0;
  for (uint32_t i = 0; i < PROBE_WINDOW; ++i) differing += window[i] != comparison[p + i];
  return differing;
}

// Flips `count` bytes of the comparison, spread over the window's place at p.
void spoil(std::vector<uint8_t>* comparison, uint32_t p, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) (*comparison)[p + i * PROBE_WINDOW / count] ^= 0x5A;
}

struct Planted {
  const char* name;
  std::vector<uint8_t> reference;
  std::vector<uint8_t> comparison;
  uint32_t jitterErrors;  // what the pass must give
  int32_t found;
};

// A music chunk and a second read of it that starts `shift` bytes later
// (negative: earlier), so that the window lies at PROBE_OFFSET - shift.
Planted shiftedMusic(const char* name, int32_t shift, uint32_t spoiled, uint32_t jitterErrors) {
  const uint32_t margin = 8000;
  std::vector<uint8_t> disc(CHUNK_BYTES + 2 * margin);
  fillMusic(disc.data(), disc.size(), 44100, 9);
  Planted c{name, {}, {}, jitterErrors, static_cast<int32_t>(PROBE_OFFSET) - shift};
  c.reference.assign(disc.begin() + margin, disc.begin() + margin + CHUNK_BYTES);
  c.comparison.assign(disc.begin() + margin + shift, disc.begin() + margin + shift + CHUNK_BYTES);
  spoil(&c.comparison, static_cast<uint32_t>(c.found), spoiled);
  return c;
}

// A reference of 0xAA bytes against zeros holding `kept` 0xAA bytes at the
// window's expected place: every position differs in 512 - kept bytes or more.
Planted sparse(const char* name, uint32_t kept, uint32_t jitterErrors, int32_t found) {
  Planted c{name, std::vector<uint8_t>(CHUNK_BYTES, 0xAA), std::vector<uint8_t>(CHUNK_BYTES, 0), jitterErrors, found};
  for (uint32_t i = 0; i < kept; ++i) c.comparison[PROBE_OFFSET + i] = 0xAA;
  return c;
}

}  // namespace

TEST(MeasurePass, FindsTheSmallestEvenLimitThatHoldsTheWindow) {
  std::vector<Planted> cases = {
      shiftedMusic("two identical reads", 0, 0, 0),
      shiftedMusic("one differing byte", 0, 1, 2),
      shiftedMusic("75 differing bytes", 0, 75, 76),
      shiftedMusic("76 differing bytes", 0, 76, 76),
      shiftedMusic("77 differing bytes", 0, 77, 78),
      shiftedMusic("exact, 3000 bytes early", -3000, 0, 0),
      shiftedMusic("40 differing bytes, 7777 bytes late", 7777, 40, 40),
      sparse("two equal bytes at best", 2, 510, static_cast<int32_t>(PROBE_OFFSET)),
      sparse("one equal byte at best", 1, 512, -1),
      sparse("no equal byte anywhere", 0, 512, -1),
  };
  // A near candidate with 100 differing bytes loses to a far one with 10 once
  // the limit falls below 100: the result is the far one, at limit 10.
  Planted nearAndFar = shiftedMusic("a better match farther away", 0, 100, 10);
  std::memcpy(nearAndFar.comparison.data() + PROBE_OFFSET + 3000, nearAndFar.reference.data() + PROBE_OFFSET,
              PROBE_WINDOW);
  spoil(&nearAndFar.comparison, PROBE_OFFSET + 3000, 10);
  nearAndFar.found = static_cast<int32_t>(PROBE_OFFSET) + 3000;
  cases.push_back(nearAndFar);

  for (const Planted& c : cases) {
    SCOPED_TRACE(c.name);
    const PassMeasure pass = measurePass(c.reference.data(), c.comparison.data());
    EXPECT_EQ(pass.jitterErrors, c.jitterErrors);
    EXPECT_EQ(pass.found, c.found);
    EXPECT_EQ(pass.searches, c.jitterErrors == 0 ? 1u : 9u);

    // The same answer from the plain definition: the fewest differing bytes
    // at any position searched, rounded up to even (512 past 510), and the
    // nearest position within that many.
    const uint8_t* window = c.reference.data() + PROBE_OFFSET;
    uint32_t best = PROBE_WINDOW;
    for (uint32_t p = 0; p <= LAST_POSITION; ++p) best = std::min(best, mismatchesAt(window, c.comparison.data(), p));
    const uint32_t even = best + best % 2;
    EXPECT_EQ(pass.jitterErrors, even > PROBE_WINDOW - 2 ? PROBE_WINDOW : even);
    const int32_t nearest = pass.jitterErrors == PROBE_WINDOW
                                ? -1
                                : referenceFindOverlap(window, PROBE_WINDOW, c.comparison.data(), CHUNK_BYTES,
                                                       PROBE_OFFSET, pass.jitterErrors);
    EXPECT_EQ(pass.found, nearest);
  }
}

TEST(MeasurePass, SearchesEveryPositionOfTheSecondRead) {
  // The window planted exactly at each end of the search and nowhere else.
  const uint32_t ends[] = {0, LAST_POSITION};
  for (uint32_t end : ends) {
    SCOPED_TRACE(end);
    std::vector<uint8_t> reference(CHUNK_BYTES);
    fillMusic(reference.data(), reference.size(), 0, 3);
    std::vector<uint8_t> comparison(CHUNK_BYTES, 0);
    std::memcpy(comparison.data() + end, reference.data() + PROBE_OFFSET, PROBE_WINDOW);
    const PassMeasure pass = measurePass(reference.data(), comparison.data());
    EXPECT_EQ(pass.found, static_cast<int32_t>(end));
    EXPECT_EQ(pass.jitterErrors, 0u);
    EXPECT_EQ(passDeviation(pass.found), end == 0 ? PROBE_OFFSET : LAST_POSITION - PROBE_OFFSET);
  }
}

TEST(PassDeviation, IsTheDistanceFromTheExpectedPlace) {
  const std::pair<int32_t, uint32_t> cases[] = {
      {31496, 0}, {31495, 1}, {31497, 1}, {0, 31496}, {62991, 31495}, {-1, 31497}};
  for (const auto& [found, deviation] : cases) EXPECT_EQ(passDeviation(found), deviation) << found;
}

TEST(SummariseJitter, FiguresAndAdvice) {
  struct Pass {
    uint32_t deviation, jitterErrors;
  };
  struct Case {
    const char* name;
    std::vector<Pass> passes;
    JitterStatistics stats;  // expected after the passes
    JitterSummary summary;   // expected
  };
  auto summary = [](uint32_t deviationAverage, uint32_t errorAverage, uint32_t minPercent, uint32_t maxPercent,
                    uint32_t averagePercent, bool recommend, uint32_t preread, bool absent, bool big) {
    JitterSummary s;
    s.deviationAverage = deviationAverage;
    s.errorAverage = errorAverage;
    s.errorMinPercent = minPercent;
    s.errorMaxPercent = maxPercent;
    s.errorAveragePercent = averagePercent;
    s.recommend = recommend;
    s.recommendedPreread = preread;
    s.recommendedAccurate = averagePercent;
    s.synchronisationAbsent = absent;
    s.bigJitter = big;
    return s;
  };
  const Case cases[] = {
      {"every pass exact", {{0, 0}, {0, 0}}, {0, 0, 0, 0, 0, 0}, summary(0, 0, 0, 0, 0, false, 1, true, false)},
      {"differing bytes in place", {{0, 2}, {0, 0}, {0, 10}}, {0, 0, 0, 12, 0, 10},
       summary(0, 4, 0, 1, 0, true, 1, true, false)},
      // The average share is taken from the sum, not from the rounded average:
      // 16 bytes over 3 passes is 5 on average, yet (1600 / 3) / 512 = 1 %.
      {"percent from the sum", {{0, 6}, {0, 6}, {0, 4}}, {0, 0, 0, 16, 4, 6},
       summary(0, 5, 0, 1, 1, true, 1, true, false)},
      {"deviations just under a sector", {{2351, 0}}, {2351, 2351, 2351, 0, 0, 0},
       summary(2351, 0, 0, 0, 0, true, 1, false, false)},
      {"deviations of a sector", {{2352, 0}}, {2352, 2352, 2352, 0, 0, 0},
       summary(2352, 0, 0, 0, 0, true, 2, false, false)},
      {"preread from the mean of average and largest", {{0, 0}, {4704, 0}, {9408, 0}}, {14112, 0, 9408, 0, 0, 0},
       summary(4704, 0, 0, 0, 0, true, 4, false, false)},
      {"half the window differs", {{0, 256}, {0, 256}}, {0, 0, 0, 512, 256, 256},
       summary(0, 256, 50, 50, 50, true, 1, true, false)},
      {"just over half", {{0, 262}}, {0, 0, 0, 262, 262, 262}, summary(0, 262, 51, 51, 51, true, 1, true, true)},
      {"never matched", {{31497, 512}, {31497, 512}}, {62994, 31497, 31497, 1024, 512, 512},
       summary(31497, 512, 100, 100, 100, true, 14, false, true)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JitterStatistics stats;
    for (const Pass& p : c.passes) addPass(&stats, p.deviation, p.jitterErrors);
    EXPECT_EQ(stats.deviationSum, c.stats.deviationSum);
    EXPECT_EQ(stats.deviationMin, c.stats.deviationMin);
    EXPECT_EQ(stats.deviationMax, c.stats.deviationMax);
    EXPECT_EQ(stats.errorSum, c.stats.errorSum);
    EXPECT_EQ(stats.errorMin, c.stats.errorMin);
    EXPECT_EQ(stats.errorMax, c.stats.errorMax);
    const JitterSummary s = summariseJitter(stats, static_cast<uint32_t>(c.passes.size()));
    EXPECT_EQ(s.deviationAverage, c.summary.deviationAverage);
    EXPECT_EQ(s.errorAverage, c.summary.errorAverage);
    EXPECT_EQ(s.errorMinPercent, c.summary.errorMinPercent);
    EXPECT_EQ(s.errorMaxPercent, c.summary.errorMaxPercent);
    EXPECT_EQ(s.errorAveragePercent, c.summary.errorAveragePercent);
    EXPECT_EQ(s.recommend, c.summary.recommend);
    EXPECT_EQ(s.recommendedPreread, c.summary.recommendedPreread);
    EXPECT_EQ(s.recommendedAccurate, c.summary.recommendedAccurate);
    EXPECT_EQ(s.synchronisationAbsent, c.summary.synchronisationAbsent);
    EXPECT_EQ(s.bigJitter, c.summary.bigJitter);
  }
}
