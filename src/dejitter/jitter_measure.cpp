#include "dejitter/jitter_measure.h"

#include "dejitter/overlap.h"

namespace {

constexpr uint32_t FIRST_LIMIT = PROBE_WINDOW / 2;  // 256
constexpr uint32_t FIRST_STEP = PROBE_WINDOW / 4;   // 128, halved down to 1: eight searches
constexpr uint32_t TWO_SECTORS = 2 * RAW_SECTOR_SIZE;
constexpr uint32_t BIG_JITTER_PERCENT = 50;

int32_t search(const uint8_t* reference, const uint8_t* comparison, uint32_t mismatchLimit) {
  return findOverlap(reference + PROBE_OFFSET, PROBE_WINDOW, comparison, CHUNK_BYTES, PROBE_OFFSET, mismatchLimit);
}

}  // namespace

PassMeasure measurePass(const uint8_t* reference, const uint8_t* comparison) {
  PassMeasure pass;
  pass.found = search(reference, comparison, 0);
  pass.searches = 1;
  if (pass.found != -1) {
    pass.jitterErrors = 0;
    return pass;
  }
  // The limit ends at the smallest even value the window is found within;
  // every success lowers it, so the last success is the one kept.
  uint32_t limit = FIRST_LIMIT;
  for (uint32_t step = FIRST_STEP; step != 0; step /= 2) {
    const int32_t found = search(reference, comparison, limit);
    ++pass.searches;
    if (found == -1) {
      limit += step;
    } else {
      pass.jitterErrors = limit;
      pass.found = found;
      limit -= step;
    }
  }
  return pass;
}

uint32_t passDeviation(int32_t found) {
  const int64_t distance = int64_t{PROBE_OFFSET} - found;
  return static_cast<uint32_t>(distance < 0 ? -distance : distance);
}

void addPass(JitterStatistics* stats, uint32_t deviation, uint32_t jitterErrors) {
  stats->deviationSum += deviation;
  if (deviation > stats->deviationMax) stats->deviationMax = deviation;
  if (deviation < stats->deviationMin) stats->deviationMin = deviation;
  stats->errorSum += jitterErrors;
  if (jitterErrors > stats->errorMax) stats->errorMax = jitterErrors;
  if (jitterErrors < stats->errorMin) stats->errorMin = jitterErrors;
}

JitterSummary summariseJitter(const JitterStatistics& stats, uint32_t passes) {
  JitterSummary summary;
  summary.deviationAverage = stats.deviationSum / passes;
  summary.errorAverage = stats.errorSum / passes;
  summary.errorMinPercent = stats.errorMin * 100 / PROBE_WINDOW;
  summary.errorMaxPercent = stats.errorMax * 100 / PROBE_WINDOW;
  summary.errorAveragePercent = stats.errorSum * 100 / passes / PROBE_WINDOW;
  summary.recommend = stats.deviationSum > 0 || stats.errorSum > 0;
  // A deviation of d bytes needs d / 2352 sectors of preread; halving the sum
  // of the average and the largest deviation gives their mean.
  summary.recommendedPreread = (summary.deviationAverage + stats.deviationMax) / TWO_SECTORS + 1;
  summary.recommendedAccurate = summary.errorAveragePercent;
  summary.synchronisationAbsent = stats.deviationMax == 0;
  summary.bigJitter = summary.errorAveragePercent > BIG_JITTER_PERCENT;
  return summary;
}
