// The grab into a sink is the grab into a file: the same reads, placement
// and counters give the same bytes and statistics, and the drive stays
// open for the next range, as a rip of several tracks needs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/sectors.h"
#include "dejitter/grab_run.h"
#include "platform/virtual/disc_content.h"
#include "platform_test_support.h"
#include "test_files.h"
#include "virtual_cd_drive.h"

using namespace platform_test;

namespace {

struct Collected {
  std::vector<uint8_t> bytes;
  uint32_t refuseAfter = UINT32_MAX;  // blocks taken before the sink says no
  uint32_t blocks = 0;
};

bool collect(void* state, const uint8_t* data, uint32_t length) {
  Collected* c = static_cast<Collected*>(state);
  if (c->blocks++ >= c->refuseAfter) return false;
  c->bytes.insert(c->bytes.end(), data, data + length);
  return true;
}

GrabOptions rangeSettings(int32_t start, uint32_t sectors) {
  GrabOptions s;
  s.startSector = start;
  s.sectorCount = sectors;
  s.prereadPolicy = PrereadPolicy::Fitted;
  s.noProgress = true;
  s.waitTenths = 0;
  return s;
}

TEST(GrabSink, TheSameGrabAsIntoAFileAndTheDriveStaysOpen) {
  const std::string text = "tracks = 3000\nseed = 5\njitter = 300\njitter_rate = 0.5\nmodel_seed = 9\n";
  const VirtualDriveConfig config = parsed(text);
  std::vector<uint8_t> chunk(CHUNK_BYTES);
  TempFolder dir;
  // Into a file, on a drive of its own.
  CdDrive fileDrive;
  ASSERT_TRUE(openVirtualCdDrive(config, &fileDrive));
  GrabOptions toFile = rangeSettings(100, 700);
  const std::string path = dir.at("g.raw");
  toFile.outputName = path.c_str();
  toFile.rawOutput = true;
  GrabStatistics fileStats;
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(grabRange(toFile, fileDrive, config.discSectors, chunk.data(), &fileStats), 0);
  ::testing::internal::GetCapturedStderr();
  const std::string file = readFile(path);
  // Into a sink, on a drive of the same model seed: the same draws.
  CdDrive drive;
  ASSERT_TRUE(openVirtualCdDrive(config, &drive));
  Collected c;
  GrabStatistics stats;
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(grabRangeInto(rangeSettings(100, 700), drive, config.discSectors, chunk.data(),
                          AudioSink{&c, collect}, &stats),
            0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(std::string(c.bytes.begin(), c.bytes.end()), file);
  EXPECT_EQ(stats.rereads, fileStats.rereads);
  EXPECT_EQ(stats.syncErrors, fileStats.syncErrors);
  EXPECT_GT(stats.alignedChunks, 0u);
  std::vector<uint8_t> disc(700 * RAW_SECTOR_SIZE);
  readDiscBytes(config, 100 * int64_t{RAW_SECTOR_SIZE}, disc.data(), disc.size());
  EXPECT_TRUE(c.bytes == disc);
  // The drive is still open: a second range follows on it.
  Collected next;
  ASSERT_EQ(grabRangeInto(rangeSettings(800, 300), drive, config.discSectors, chunk.data(),
                          AudioSink{&next, collect}, nullptr),
            0);
  EXPECT_EQ(next.bytes.size(), 300u * RAW_SECTOR_SIZE);
  EXPECT_EQ(closeDrive(drive), 0u);
}

TEST(GrabSink, ASinkThatRefusesEndsTheGrabAsAFailedWrite) {
  const VirtualDriveConfig config = parsed("tracks = 1000\n");
  CdDrive drive;
  ASSERT_TRUE(openVirtualCdDrive(config, &drive));
  std::vector<uint8_t> chunk(CHUNK_BYTES);
  Collected c;
  c.refuseAfter = 3;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(grabRangeInto(rangeSettings(0, 500), drive, config.discSectors, chunk.data(), AudioSink{&c, collect},
                          nullptr),
            244);
  // The sink knows which file failed and why: the grab says nothing of it.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(c.blocks, 4u);
  closeDrive(drive);
}

}  // namespace
