#include <gtest/gtest.h>

#include "cli/range.h"

TEST(ClampRange, ChecksInOrderInExactArithmetic) {
  struct Case {
    const char* name;
    uint32_t discSectors;
    int32_t start;
    uint32_t count;
    RangeStatus status;
    bool truncated, cut;
    uint32_t resultCount;
  };
  const Case cases[] = {
      {"inside", 1000, 0, 100, RangeStatus::Resolved, false, false, 100},
      {"ends exactly 27 before the end", 1000, 900, 73, RangeStatus::Resolved, false, false, 73},
      {"ends inside the last 27", 1000, 900, 100, RangeStatus::Resolved, false, true, 73},
      {"past the end", 1000, 900, 500, RangeStatus::Resolved, true, true, 73},
      {"latest start", 1000, 973, 5, RangeStatus::Resolved, false, true, 0},
      {"one past the latest start", 1000, 974, 1, RangeStatus::StartOutOfDisc, false, false, 1},
      {"negative start is huge", 1000, -2, 10, RangeStatus::StartOutOfDisc, false, false, 10},
      {"negative length is huge", 1000, 10, 0xFFFFFFFB, RangeStatus::Resolved, true, true, 963},
      {"start + length would wrap in 32 bits", 0xFFFFFFF0, 0x7FFFFFFF, 0xFFFFFFFF, RangeStatus::Resolved, true, true,
       0xFFFFFFF0u - 27 - 0x7FFFFFFF},
      {"disc shorter than a chunk", 20, 0, 1, RangeStatus::StartOutOfDisc, false, false, 1},
      {"empty disc", 0, 0, 1, RangeStatus::StartOutOfDisc, false, false, 1},
      {"disc of exactly a chunk", 27, 0, 5, RangeStatus::Resolved, false, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GrabSettings s;
    s.startSector = c.start;
    s.sectorCount = c.count;
    const RangeOutcome outcome = clampRange(c.discSectors, &s);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.lengthTruncated, c.truncated);
    EXPECT_EQ(outcome.lastSectorsCut, c.cut);
    EXPECT_EQ(s.sectorCount, c.resultCount);
    EXPECT_EQ(s.startSector, c.start);
  }
}
