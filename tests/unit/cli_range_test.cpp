/*
 * Checks how the asked sectors become the range to read. The first test gives clampRange bare
 * numbers and looks at the limits of the disc. The second opens a virtual drive and calls
 * resolveRange, which takes start, length and file name from a track where one is given and then
 * applies the same kind of clamping. Both functions change the GrabSettings in place, so the tests
 * compare the returned outcome and the settings afterwards.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "cli/range.h"
#include "platform/virtual/vdrive_config.h"
#include "virtual_cd_drive.h"

// The start is checked first, as an unsigned number: -2 becomes 4294967294 and lies past the disc.
// A disc below 27 sectors refuses even sector 0. A refused start leaves the count as asked, while
// a length past the end is cut: from 900 on a disc of 1000, 500 becomes 100. In the wrap row a
// 32-bit sum would come out as 0x7FFFFFFE, below the disc's size, and the excess would go
// unnoticed.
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
    // The start is never moved to make a range fit, neither when the length is cut nor when the
    // start is refused.
    EXPECT_EQ(s.startSector, c.start);
  }
}

namespace {

// A virtual drive of three tracks starting at sectors 0, 1000 and 3000, on a
// disc of 6000 sectors, open as a CdDrive until the end of the test.
class ResolveRange : public ::testing::Test {
 protected:
  // The description is parsed from a string, so no file is needed. A failed assertion here skips
  // the test body, but TearDown still runs.
  void SetUp() override {
    VirtualDriveConfig config;
    std::string error;
    ASSERT_TRUE(parseVirtualDrive("tracks = 1000 2000 3000\n", "memory.vdrive", &config, &error)) << error;
    ASSERT_TRUE(openVirtualCdDrive(config, &drive));
  }
  void TearDown() override { EXPECT_EQ(closeDrive(drive), 0u); }

  // Equals the sum of the track lengths in SetUp, 1000 + 2000 + 3000, and has to change with them:
  // the last track is counted up to this value, 6000 - 3000 = 3000 sectors.
  static constexpr uint32_t DISC_SECTORS = 6000;
  CdDrive drive;
};

// A track supplies the start even over a given -start, but -len and -file win over its length and
// name. The length is then bounded by the disc, not by the track: track 1 with 99999 sectors is
// cut to 6000, across the later tracks. An invalid track leaves start, count and name as they
// were.
TEST_F(ResolveRange, TrackGivesItsSectorsAndNameThenTheRangeIsClamped) {
  struct Case {
    const char* name;
    uint16_t track;
    int32_t start;   // -start, -1 when not given
    uint32_t count;  // -len, 0 when not given
    const char* file;  // -file, nullptr when not given
    RangeStatus status;
    bool truncated;
    int32_t resultStart;
    uint32_t resultCount;
    const char* resultName;
  };
  const Case cases[] = {
      {"a middle track: up to the next track's start", 2, -1, 0, nullptr, RangeStatus::Resolved, false, 1000, 2000,
       "Track02.wav"},
      {"the last track: up to the disc's end", 3, -1, 0, nullptr, RangeStatus::Resolved, false, 3000, 3000,
       "Track03.wav"},
      {"a track above the highest", 4, -1, 0, nullptr, RangeStatus::InvalidTrack, false, -1, 0, "Output.wav"},
      {"a track with -len", 1, -1, 500, nullptr, RangeStatus::Resolved, false, 0, 500, "Track01.wav"},
      {"a track with -len past the disc", 1, -1, 99999, nullptr, RangeStatus::Resolved, true, 0, 6000,
       "Track01.wav"},
      {"a track with -file keeps the name", 2, -1, 0, "mine.wav", RangeStatus::Resolved, false, 1000, 2000,
       "mine.wav"},
      {"a track's start replaces -start", 2, 77, 0, nullptr, RangeStatus::Resolved, false, 1000, 2000, "Track02.wav"},
      {"no track: the range as given, in the last chunk", 0, 5990, 5, nullptr, RangeStatus::Resolved, false, 5990, 5,
       "Output.wav"},
      {"no track: a start past the disc", 0, 6000, 5, nullptr, RangeStatus::StartOutOfDisc, false, 6000, 5,
       "Output.wav"},
      {"no track, inside", 0, 10, 20, nullptr, RangeStatus::Resolved, false, 10, 20, "Output.wav"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GrabSettings s;
    s.track = c.track;
    s.startSector = c.start;
    s.sectorCount = c.count;
    if (c.file != nullptr) {
      std::snprintf(s.outputName, sizeof s.outputName, "%s", c.file);
      // The flag has to be set along with the name, as the parser does for -file, to mark the name
      // as the user's choice rather than the default that a track replaces.
      s.outputNamed = true;
    }
    const RangeOutcome outcome = resolveRange(drive, DISC_SECTORS, &s);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.lengthTruncated, c.truncated);
    EXPECT_EQ(s.startSector, c.resultStart);
    EXPECT_EQ(s.sectorCount, c.resultCount);
    EXPECT_STREQ(s.outputName, c.resultName);
  }
}

}  // namespace
