// The grab loop on an in-memory drive whose every read is scripted: where it
// starts relative to the sector asked for, or that it delivers bytes found
// nowhere on the disc. Checks the reads made, the bytes written, the
// counters and the exact messages.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cdrom/cd_drive.h"
#include "base/sectors.h"
#include "base/settings.h"
#include "dejitter/grab_run.h"
#include "base/random.h"
#include "grab_output.h"
#include "scripted_system.h"
#include "test_files.h"
#include "output/output_stream.h"
#include "platform/virtual/disc_content.h"
#include "platform/virtual/vdrive_config.h"

namespace {

constexpr int32_t SECTOR = RAW_SECTOR_SIZE;
constexpr int32_t NOISE = 0x7FFFFFFF;  // a read shift that delivers bytes from nowhere on the disc

// Bytes that differ from every stretch of the disc: a stream drawn from the read index.
void fillNoise(size_t readIndex, uint8_t* out, size_t length) {
  uint64_t state = 0x9E3779B97F4A7C15ull * (readIndex + 1);
  for (size_t i = 0; i < length; ++i) out[i] = static_cast<uint8_t>(splitmix64(&state) >> 24);
}

// The scripted drive: the system calls answer raw reads from the disc, read
// i of the run (spin-up reads included) starting shifts[i] bytes later than
// asked (negative: earlier); reads past the script are exact.
struct ScriptedDrive {
  VirtualDriveConfig disc;
  std::vector<int32_t> shifts;
  ScriptedSystem system;

  ScriptedDrive() {
    system.respond = [this](const SystemRequest& request, uint8_t* data) -> uint32_t {
      if (!request.isReadLong()) return 1;
      const ReadLongPacket packet = request.read();
      const size_t index = readStarts().size() - 1;
      const int32_t shift = index < shifts.size() ? shifts[index] : 0;
      const size_t length = size_t{packet.sectorCount} * RAW_SECTOR_SIZE;
      if (shift == NOISE)
        fillNoise(index, data, length);
      else
        readDiscBytes(disc, int64_t{packet.startSector} * SECTOR + shift, data, length);
      return 0;
    };
  }

  // The sector asked for by each read so far.
  std::vector<int32_t> readStarts() const {
    std::vector<int32_t> starts;
    for (const SystemRequest& r : system.requests)
      if (r.isReadLong()) starts.push_back(r.read().startSector);
    return starts;
  }
};

// What one grab gave.
struct Grab {
  int exitCode;
  std::string err;  // stderr with the speed figure replaced by "S"
  std::vector<uint8_t> output;
  GrabStatistics stats;
  std::vector<int32_t> readStarts;
};

class GrabLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string text = "tracks = 3000\nseed = 9\n";
    std::string error;
    ASSERT_TRUE(parseVirtualDrive(text, "memory.vdrive", &drive_.disc, &error)) << error;
    settings.startSector = 100;
    settings.sectorCount = 28;
    settings.preread = 5;
    settings.prereadPolicy = PrereadPolicy::Fitted;
    settings.spinupReads = 0;
    settings.noProgress = true;
    outputPath_ = folder_.at("out.raw");
    settings.outputName = outputPath_.c_str();
    settings.rawOutput = true;
  }
  void TearDown() override { stopScriptedSystem(); }

  Grab grab(const std::vector<int32_t>& shifts) {
    drive_.shifts = shifts;
    drive_.system.requests.clear();
    drive_.system.calls.clear();
    CdDrive drive;
    useScriptedSystem(&drive, &drive_.system);
    EXPECT_EQ(openDrive(drive, 'd'), 0u);
    std::vector<uint8_t> buffer(CHUNK_BYTES);
    Grab g;
    testing::internal::CaptureStderr();
    g.exitCode = grabRange(settings, drive, drive_.disc.discSectors, buffer.data(), &g.stats);
    std::fflush(nullptr);
    g.err = withSpeed(testing::internal::GetCapturedStderr(), "S");
    g.output = readGrabOutput(settings.outputName);
    g.readStarts = drive_.readStarts();
    return g;
  }

  // The disc's bytes for sectors [first, first + count).
  std::vector<uint8_t> disc(int64_t first, int64_t count) const {
    std::vector<uint8_t> bytes(static_cast<size_t>(count * SECTOR));
    readDiscBytes(drive_.disc, first * SECTOR, bytes.data(), bytes.size());
    return bytes;
  }

  std::string report(const std::string& counters) const {
    return std::string("File '") + settings.outputName + "' saved. Speed S k/s.\nSynchronization errors/rereadings: " +
           counters + "\n";
  }

  GrabOptions settings;
  ScriptedDrive drive_;
  TempFolder folder_;
  std::string outputPath_;
};

const std::string AUTO_LINE = "Auto preread mode. Accepted jitter 76 (of 512).\n";

TEST_F(GrabLoop, FixedPrereadFiveOn28SectorsWritesOneSectorOfTheSecondChunk) {
  settings.prereadPolicy = PrereadPolicy::Fixed;
  settings.debug = true;
  const Grab g = grab({});
  EXPECT_EQ(g.exitCode, 0);
  EXPECT_EQ(g.readStarts, (std::vector<int32_t>{100, 122}));
  EXPECT_EQ(g.output, disc(100, 28));
  EXPECT_EQ(g.err, "Preread 5 sectors. Accepted jitter 76 (of 512).\n"
                   "matched offset at      0 with preread 5, true blocks 1 (recom. preread 1)\n" +
                       report("0/0. Avg deviation 0 (1 sectors)."));
}

TEST_F(GrabLoop, ExactDriveWithAutomaticPrereadSettlesOnTwoSectors) {
  settings.sectorCount = 27 + 22 + 25 + 25 + 3;
  settings.debug = true;
  const Grab g = grab({});
  EXPECT_EQ(g.readStarts, (std::vector<int32_t>{100, 122, 147, 172, 197}));
  EXPECT_EQ(g.output, disc(100, settings.sectorCount));
  EXPECT_EQ(g.err, AUTO_LINE +
                       "matched offset at      0 with preread 5, true blocks 22 (recom. preread 1)\n"
                       "matched offset at      0 with preread 2, true blocks 25 (recom. preread 1)\n"
                       "matched offset at      0 with preread 2, true blocks 25 (recom. preread 1)\n"
                       "matched offset at      0 with preread 2, true blocks 3 (recom. preread 1)\n" +
                       report("0/0. Avg deviation 0 (1 sectors)."));
  EXPECT_EQ(g.stats.alignedChunks, 4u);
}

TEST_F(GrabLoop, ContinuationsLaterAndEarlierThanExpected) {
  struct Case {
    const char* name;
    int32_t shift;        // where the second read starts, in bytes from the sector asked for
    uint16_t written;     // sectors written from it
    const char* debug;    // its debug line
    int32_t thirdRead;    // where the next read starts (preread from the deviation)
  };
  const Case cases[] = {
      {"3000 bytes later: the drive started early", -3000, 20,
       "matched offset at   3000 with preread 5, true blocks 20 (recom. preread 2)\n", 100 + 47 - 3},
      {"1000 bytes earlier: the drive started late", 1000, 22,
       "matched offset at  -1000 with preread 5, true blocks 22 (recom. preread 1)\n", 100 + 49 - 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings.sectorCount = 27 + c.written + 1;
    settings.debug = true;
    const Grab g = grab({0, c.shift});
    ASSERT_EQ(g.readStarts.size(), 3u);
    EXPECT_EQ(g.readStarts[1], 122);
    EXPECT_EQ(g.readStarts[2], c.thirdRead);
    EXPECT_EQ(g.output, disc(100, settings.sectorCount));
    EXPECT_EQ(g.stats.totalDeviation, static_cast<uint32_t>(std::abs(c.shift)));
    EXPECT_EQ(g.stats.alignedChunks, 2u);
    EXPECT_EQ(g.err.substr(0, AUTO_LINE.size() + std::strlen(c.debug)), AUTO_LINE + c.debug);
  }
}

TEST_F(GrabLoop, RetryLimitThreeRereadsFiveSixAndSevenSectorsEarlyThenWritesAsIs) {
  settings.sectorCount = 27 + 20;
  settings.retryLimit = 3;
  settings.debug = true;
  const Grab g = grab({0, NOISE, NOISE, NOISE});
  EXPECT_EQ(g.exitCode, 0);
  EXPECT_EQ(g.readStarts, (std::vector<int32_t>{100, 122, 121, 120}));
  std::vector<uint8_t> expected = disc(100, 27);
  std::vector<uint8_t> third(CHUNK_BYTES);
  fillNoise(3, third.data(), third.size());
  expected.insert(expected.end(), third.begin() + 16464, third.begin() + 16464 + 20 * SECTOR);
  EXPECT_EQ(g.output, expected);
  EXPECT_EQ(g.err, AUTO_LINE + "Rereading: 1 Rereading: 2 Rereading: 3 Cannot synchronize data, writing as is...\n" +
                       report("1/3. Avg deviation 0 (1 sectors)."));
  EXPECT_EQ(g.stats.rereads, 3u);
  EXPECT_EQ(g.stats.syncErrors, 1u);
}

TEST_F(GrabLoop, ExitOnSyncErrorStopsAfterTheLastFailedAlignmentKeepingEarlierChunks) {
  settings.sectorCount = 27 + 20;
  settings.retryLimit = 3;
  settings.exitOnSyncError = true;
  const Grab g = grab({0, NOISE, NOISE, NOISE});
  EXPECT_EQ(g.exitCode, 245);
  EXPECT_EQ(g.readStarts.size(), 4u);
  EXPECT_EQ(g.err, AUTO_LINE + "Cannot synchronize data, aborting...\n");
  EXPECT_EQ(g.output, disc(100, 27));  // the process end flushes; here the test did
}

TEST_F(GrabLoop, RetryLimitsZeroAndOneGiveUpAtTheFirstFailure) {
  for (uint32_t limit : {0u, 1u}) {
    SCOPED_TRACE(limit);
    settings.retryLimit = limit;
    settings.sectorCount = 27 + 22;
    const Grab g = grab({0, NOISE});
    EXPECT_EQ(g.readStarts, (std::vector<int32_t>{100, 122}));
    EXPECT_EQ(g.stats.rereads, 1u);
    EXPECT_EQ(g.stats.syncErrors, 1u);
    EXPECT_EQ(g.output.size(), size_t{49} * SECTOR);
  }
}

TEST_F(GrabLoop, MatchLeavingNoWholeSectorCountsTowardsTheRetryLimit) {
  // Preread 13: a chunk that began 30580 bytes earlier than asked matches so
  // late that no whole sector follows the window.
  settings.prereadPolicy = PrereadPolicy::Fixed;
  settings.preread = 13;
  settings.debug = true;
  settings.sectorCount = 27 + 14;
  const std::string late = "matched offset at  30580 with preread 13, true blocks 0 (recom. preread 14)\n";

  settings.retryLimit = 3;
  Grab g = grab({0, -30580, 0});
  EXPECT_EQ(g.readStarts, (std::vector<int32_t>{100, 114, 114}));
  EXPECT_EQ(g.output, disc(100, 41));
  EXPECT_EQ(g.err, "Preread 13 sectors. Accepted jitter 76 (of 512).\n" + late + "Rereading: 1 " +
                       "matched offset at      0 with preread 13, true blocks 14 (recom. preread 1)\n" +
                       report("0/1. Avg deviation 15290 (7 sectors)."));

  // A drive that always does so reaches the retry limit and is written as is,
  // rather than holding the grab at one place.
  g = grab({0, -30580, -30580, -30580, -30580});
  EXPECT_EQ(g.exitCode, 0);
  EXPECT_EQ(g.readStarts.size(), 4u);
  EXPECT_EQ(g.stats.rereads, 3u);
  EXPECT_EQ(g.stats.syncErrors, 1u);
  EXPECT_EQ(g.err, "Preread 13 sectors. Accepted jitter 76 (of 512).\n" + late + "Rereading: 1 " + late +
                       "Rereading: 2 " + late + "Rereading: 3 Cannot synchronize data, writing as is...\n" +
                       report("1/3. Avg deviation 30580 (14 sectors)."));
  std::vector<uint8_t> expected = disc(100, 27);
  // Written as is: 13 sectors into the last read, which began 30580 bytes early.
  std::vector<uint8_t> shifted(14 * SECTOR);
  readDiscBytes(drive_.disc, int64_t{114} * SECTOR - 30580 + 13 * SECTOR, shifted.data(), shifted.size());
  expected.insert(expected.end(), shifted.begin(), shifted.end());
  EXPECT_EQ(g.output, expected);
}

// Three spin-up reads from an exact drive, each after the first with a read
// as far past the chunk as the 3000-sector disc allows before it, and each
// made again at once (an exact drive reads the same again, which shows no
// more than a cache would): the three agree, so the first chunk is the
// agreed read and is not read again.
TEST_F(GrabLoop, ShortRangesNeedNoAlignment) {
  for (const uint32_t sectors : {0u, 10u, 27u}) {
    SCOPED_TRACE(sectors);
    settings.sectorCount = sectors;
    settings.rawOutput = false;
    settings.spinupReads = 3;
    settings.waitTenths = 0;
    drive_.system.sleeps.clear();
    const Grab g = grab({});
    EXPECT_EQ(g.exitCode, 0);
    EXPECT_EQ(g.readStarts, (std::vector<int32_t>{100, 100, 2946, 100, 100, 2946, 100, 100}));
    EXPECT_EQ(drive_.system.sleeps, std::vector<uint32_t>{0});
    uint8_t header[WAV_HEADER_SIZE];
    makeWavHeader(sectors, header);
    std::vector<uint8_t> expected(header, header + WAV_HEADER_SIZE);
    const std::vector<uint8_t> audio = disc(100, sectors);
    expected.insert(expected.end(), audio.begin(), audio.end());
    EXPECT_EQ(g.output, expected);
    EXPECT_EQ(g.err, AUTO_LINE + report("0/0. Avg deviation 0 (1 sectors)."));
  }
}

// The reread begins 6 sectors early and so leaves one sector for a last
// read; the line never shows 100%.
// Sound after 60 sectors of silence, from an exact drive: nothing written
// places it, so the grab reads it again until three reads agree. One read
// far away empties the drive's cache; each reread after it begins a sector
// earlier than the one before, which no cache holds, so it needs no other.
TEST_F(GrabLoop, AnAgreementMovesTheDriveAwayOnceAndRereadsASectorEarlierEachTime) {
  std::string error;
  ASSERT_TRUE(parseVirtualDrive("tracks = 3000\nseed = 9\nsilence = 130-189\n", "memory.vdrive", &drive_.disc, &error))
      << error;
  settings.sectorCount = 150;
  const Grab g = grab({});
  EXPECT_EQ(g.exitCode, 0);
  EXPECT_EQ(g.output, disc(100, 150));
  std::vector<size_t> far;
  for (size_t i = 0; i < g.readStarts.size(); ++i)
    if (g.readStarts[i] > 1000) far.push_back(i);
  ASSERT_EQ(far.size(), 1u);
  const size_t f = far[0];
  ASSERT_GE(f, 1u);
  ASSERT_GE(g.readStarts.size(), f + 3);
  const int32_t stretch = g.readStarts[f - 1];
  EXPECT_LT(stretch, 190);
  EXPECT_GT(stretch + CHUNK_SECTORS, 190);
  EXPECT_EQ(g.readStarts[f + 1], stretch - 1);
  EXPECT_EQ(g.readStarts[f + 2], stretch - 2);
  EXPECT_EQ(g.stats.rereads, 2u);
  EXPECT_EQ(g.stats.syncErrors, 0u);
}

// A spin-up read made again at once that begins elsewhere shows a drive
// that reads the disc again: the agreement's rereads are of the stretch
// itself, with no far read between them.
TEST_F(GrabLoop, ADriveThatReadsTheDiscAgainIsReadAgainInPlace) {
  std::string error;
  ASSERT_TRUE(parseVirtualDrive("tracks = 3000\nseed = 9\nsilence = 130-189\n", "memory.vdrive", &drive_.disc, &error))
      << error;
  settings.sectorCount = 150;
  settings.spinupReads = 3;
  settings.waitTenths = 0;
  // Read 1, the first spin-up read made again at once, begins a sample late.
  const Grab g = grab({0, 4});
  EXPECT_EQ(g.exitCode, 0);
  EXPECT_EQ(g.output, disc(100, 150));
  // The spin-up: 100 twice, then a far read before each of the two others.
  ASSERT_GE(g.readStarts.size(), 6u);
  EXPECT_EQ(std::vector<int32_t>(g.readStarts.begin(), g.readStarts.begin() + 6),
            (std::vector<int32_t>{100, 100, 2946, 100, 2946, 100}));
  for (size_t i = 6; i < g.readStarts.size(); ++i) EXPECT_LT(g.readStarts[i], 1000) << i;
  // The stretch after the silence, read three times where it lies.
  size_t stretch = 0;
  for (size_t i = 7; i < g.readStarts.size() && stretch == 0; ++i)
    if (g.readStarts[i] == g.readStarts[i - 1]) stretch = i - 1;
  ASSERT_GT(stretch, 0u);
  ASSERT_GT(g.readStarts.size(), stretch + 3);
  EXPECT_LT(g.readStarts[stretch], 190);
  EXPECT_GT(g.readStarts[stretch] + CHUNK_SECTORS, 190);
  EXPECT_EQ(g.readStarts[stretch + 1], g.readStarts[stretch]);
  EXPECT_EQ(g.readStarts[stretch + 2], g.readStarts[stretch]);
  EXPECT_GT(g.readStarts[stretch + 3], g.readStarts[stretch]);
  EXPECT_EQ(g.stats.rereads, 2u);
  EXPECT_EQ(g.stats.syncErrors, 0u);
}

TEST_F(GrabLoop, ProgressLineBeforeEveryReadRereadsIncluded) {
  settings.noProgress = false;
  settings.sectorCount = 27 + 22;
  settings.retryLimit = 5;
  settings.waitTenths = 7;
  const Grab g = grab({0, NOISE});
  EXPECT_EQ(drive_.system.sleeps, std::vector<uint32_t>{700});
  EXPECT_EQ(g.err, AUTO_LINE + "Reading:  0.0% (0 of 49)\rReading: 55.1% (27 of 49)\rReading: 55.1% (27 of 49)\r"
                       "Reading: 98.0% (48 of 49)\r" +
                       report("0/1. Avg deviation 0 (1 sectors)."));
}

TEST_F(GrabLoop, FailedDriveCloseEndsWithoutTheReport) {
  drive_.system.closeCode = 6;
  const Grab g = grab({});
  EXPECT_EQ(g.exitCode, 241);
  EXPECT_EQ(g.err, AUTO_LINE + "Err: DosClose failed! rc=6\n");
  drive_.system.closeCode = 0;
}

}  // namespace
