#include <gtest/gtest.h>

#include "cli/range.h"

TEST(ClampRange, ChecksInOrderInExactArithmetic) {
  struct Case {
    const char* name;
    uint32_t discSectors;
    int32_t start;
    uint32_t count;
    RangeStatus status;
    bool truncated;
    uint32_t resultCount;
  };
  const Case cases[] = {
      {"inside", 1000, 0, 100, RangeStatus::Resolved, false, 100},
      {"ends exactly 27 before the end", 1000, 900, 73, RangeStatus::Resolved, false, 73},
      {"ends inside the last 27", 1000, 900, 100, RangeStatus::Resolved, false, 100},
      {"ends at the last sector", 1000, 0, 1000, RangeStatus::Resolved, false, 1000},
      {"past the end", 1000, 900, 500, RangeStatus::Resolved, true, 100},
      {"a start in the last chunk", 1000, 973, 5, RangeStatus::Resolved, false, 5},
      {"the last sector", 1000, 999, 1, RangeStatus::Resolved, false, 1},
      {"the last sector, asked long", 1000, 999, 30, RangeStatus::Resolved, true, 1},
      {"a start at the end", 1000, 1000, 1, RangeStatus::StartOutOfDisc, false, 1},
      {"negative start is huge", 1000, -2, 10, RangeStatus::StartOutOfDisc, false, 10},
      {"negative length is huge", 1000, 10, 0xFFFFFFFB, RangeStatus::Resolved, true, 990},
      {"start + length would wrap in 32 bits", 0xFFFFFFF0, 0x7FFFFFFF, 0xFFFFFFFF, RangeStatus::Resolved, true,
       0xFFFFFFF0u - 0x7FFFFFFF},
      {"disc shorter than a chunk", 20, 0, 1, RangeStatus::StartOutOfDisc, false, 1},
      {"empty disc", 0, 0, 1, RangeStatus::StartOutOfDisc, false, 1},
      {"disc of exactly a chunk", 27, 0, 5, RangeStatus::Resolved, false, 5},
      {"disc of exactly a chunk, to its end", 27, 20, 50, RangeStatus::Resolved, true, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GrabSettings s;
    s.startSector = c.start;
    s.sectorCount = c.count;
    const RangeOutcome outcome = clampRange(c.discSectors, &s);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.lengthTruncated, c.truncated);
    EXPECT_EQ(s.sectorCount, c.resultCount);
    EXPECT_EQ(s.startSector, c.start);
  }
}
