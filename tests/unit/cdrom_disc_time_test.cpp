#include <gtest/gtest.h>

#include "base/disc_time.h"

TEST(DiscTime, MsfToSector) {
  struct Case {
    uint32_t msf;
    int32_t sector;
  };
  const Case cases[] = {
      {0x00000200, 0},      {0x00000000, -150},   {0x00000001, -149}, {0x00010000, 4350},
      {0x00010203, 4503},   {0x004F3B4A, 359849}, {0xFF000200, 0},  // bits 24-31 are ignored
  };
  for (const Case& c : cases) EXPECT_EQ(msfToSector(c.msf), c.sector) << std::hex << c.msf;
}

TEST(DiscTime, SectorToMsf) {
  struct Case {
    uint32_t count;
    uint32_t msf;
  };
  const Case cases[] = {
      {0, 0x00000000},       {74, 0x0000004A},      {75, 0x00000100},      {150, 0x00000200},
      {4499, 0x00003B4A},    {4500, 0x00010000},    {270000, 0x003C0000},  {1151999, 0x00FF3B4A},
      {1152000, 0x01000000},  // 256 minutes spill into bits 24-31; the minute byte reads 0
      {359849, 0x004F394A},   // two seconds short of the disc time that gave 359849
  };
  for (const Case& c : cases) EXPECT_EQ(sectorToMsf(c.count), c.msf) << c.count;
}
