// Where the tracks of a run lie in its stream, which tracks a block of the
// run's sectors belongs to, and how the wanted tracks fall into runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rip/rip_session.h"
#include "rip/track_plan.h"

namespace {

TEST(RunPlan, TheStreamIsTheRunAsOneTrackAndEachTrackKeepsItsOwnSectors) {
  // Tracks of 100, 50 and 200 sectors from sector 10; the audio ends at 360.
  const RunPlan plan = planRun({10, 110, 160}, 360, 300, 360);
  const TrackPlan whole = planTrack(10, 360, 300, 360);
  EXPECT_EQ(plan.stream.grabStart, whole.grabStart);
  EXPECT_EQ(plan.stream.grabSectors, whole.grabSectors);
  EXPECT_EQ(plan.stream.skipBytes, 300u * 4);
  EXPECT_EQ(plan.stream.zerosAfter, 300u);
  ASSERT_EQ(plan.tracks.size(), 3u);
  uint64_t samples = 0;
  for (const TrackPlan& t : plan.tracks) samples += t.samples;
  EXPECT_EQ(samples, plan.stream.samples);
  // An offset of part of a sector: each track reads the sector it shares with the next.
  EXPECT_EQ(plan.tracks[0].grabStart, 10u);
  EXPECT_EQ(plan.tracks[0].grabSectors, 101u);
  EXPECT_EQ(plan.tracks[1].grabStart, 110u);
  EXPECT_EQ(plan.tracks[1].grabSectors, 51u);
  EXPECT_EQ(plan.tracks[2].grabSectors, 200u);
  EXPECT_TRUE(planRun({}, 0, 0, 0).tracks.empty());
}

TEST(RunPlan, ABlockBelongsToEveryTrackThatReadsItsSectors) {
  const RunPlan plan = planRun({10, 110, 160}, 360, 300, 360);
  const struct {
    const char* name;
    uint32_t first, count;
    size_t from, to;
  } cases[] = {
      {"inside the first track", 20, 27, 0, 1},
      {"the sector two tracks share", 110, 1, 0, 2},
      {"from the first track to the third", 100, 70, 0, 3},
      {"the last sector of the run", 359, 1, 2, 3},
      {"past the run", 360, 5, 0, 0},
      {"before the run", 0, 10, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TrackSpanOfRun span = tracksReading(plan, c.first, c.count);
    EXPECT_EQ(span.first, c.from);
    EXPECT_EQ(span.last, c.to);
  }
}

TEST(RunPlan, WantedTracksFallIntoRunsOfConsecutiveTracks) {
  using Runs = std::vector<std::vector<size_t>>;
  EXPECT_EQ(consecutiveRuns({0, 1, 2, 3}), (Runs{{0, 1, 2, 3}}));
  EXPECT_EQ(consecutiveRuns({0, 2, 3, 7}), (Runs{{0}, {2, 3}, {7}}));
  EXPECT_EQ(consecutiveRuns({5}), (Runs{{5}}));
  EXPECT_EQ(consecutiveRuns({}), Runs{});
}

}  // namespace
