// The audio around a sector, from a drive's track table: where a grab's
// reads must stop short of a data track.
#include <gtest/gtest.h>

#include <string>

#include "cdrom/audio_span.h"
#include "virtual_cd_drive.h"

// Tracks lie end to end from sector 0, and end is one past the last audio sector. With data on
// both sides the tracks start at 0, 10, 110, 120 and 220, so sector 150 gets 120 to 220. A sector
// inside a data track is not bounded by that track: 120 gets 0 to 250.
TEST(AudioSpan, DataTracksBoundTheAudioAroundASector) {
  const struct {
    const char* name;
    const char* disc;
    uint32_t sector;
    uint32_t first;
    uint32_t end;
  } cases[] = {
      {"audio only", "tracks = 100 200\n", 150, 0, 300},
      {"a data track after", "tracks = 100 200 50:data\n", 20, 0, 300},
      {"a data track before", "tracks = 50:data 100 200\n", 60, 50, 350},
      {"the first sector after a data track", "tracks = 50:data 100\n", 50, 50, 150},
      {"data on both sides", "tracks = 10:data 100 10:data 100 10:data\n", 150, 120, 220},
      {"room after the last track", "tracks = 100 50:data\ndisc_sectors = 400\n", 10, 0, 100},
      {"a sector in a data track", "tracks = 100 50:data 100\n", 120, 0, 250},
      {"no tracks", "tracks =\ndisc_sectors = 500\n", 10, 0, 500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualDriveConfig config;
    std::string error;
    ASSERT_TRUE(parseVirtualDrive(c.disc, "d.vdrive", &config, &error)) << error;
    CdDrive drive;
    ASSERT_TRUE(openVirtualCdDrive(config, &drive));
    const AudioSpan span = audioSpanAround(drive, c.sector, config.discSectors);
    EXPECT_EQ(span.first, c.first);
    EXPECT_EQ(span.end, c.end);
    // The checks on the span do not end the test when they fail, so the drive is closed before the
    // next case either way.
    closeDrive(drive);
  }
}
