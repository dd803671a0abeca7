// The track table as the audio requests report it: lowest and highest track,
// lead-out, each start as a disc time and the data-track bit.
#include <gtest/gtest.h>

#include "platform_test_support.h"

using namespace platform_test;

namespace {

// The expected answer for one track number. In rows with an error code the start and control are
// placeholders, since the loop compares them only after NO_ERROR.
struct TrackAnswer {
  uint8_t track;
  ApiRet rc;
  uint32_t startMsf;
  uint8_t control;
};

// One disc description with the answers expected from it. Times are packed as minute, second and
// frame from the third byte down to the lowest, in plain binary: 74 frames is 0x4A.
struct TocCase {
  const char* what;
  std::string text;
  uint8_t lowest;
  uint8_t highest;
  uint32_t leadOutMsf;
  std::vector<TrackAnswer> tracks;
};

// Builds a description of equal tracks: a count of 2 and a length of 300 give "tracks = 300 300"
// and a newline.
std::string manyTracks(int count, int length) {
  std::string s = "tracks =";
  for (int i = 0; i < count; ++i) s += " " + std::to_string(length);
  return s + "\n";
}

// Each expected time is the sector plus 150, split at 75 frames a second. Sector 4424 gives 4574
// frames, which is one minute (4500) and 74 frames, so 0x01004A. In the last case sector 1151849
// gives 1151999 frames, or 255:59:74, the last time whose minute fits a byte; the lead-out one
// frame later wraps to 0.
TEST(TableOfContents, AnswersMatchTheDescription) {
  const TocCase cases[] = {
      {"four tracks, one of data",
       "tracks = 2250 1800 300:data 2250\n",
       1, 4, 0x011E00,  // 6600 + 150 frames = 01:30:00
       {{1, NO_ERROR, 0x000200, 0x00},
        {2, NO_ERROR, 0x002000, 0x00},  // 2250 + 150 = 00:32:00
        {3, NO_ERROR, 0x003800, 0x40},  // 4050 + 150 = 00:56:00
        {4, NO_ERROR, 0x010000, 0x00},  // 4350 + 150 = 01:00:00
        {0, ERROR_INVALID_PARAMETER, 0, 0},
        {5, ERROR_INVALID_PARAMETER, 0, 0}}},
      {"starts that go backwards and odd frames",
       "tracks = 10 10 10\nstarts = 0 4424 1\ndisc_sectors = 333000\n",
       1, 3, 0x4A0200,  // 333150 frames = 74:02:00
       {{2, NO_ERROR, 0x01004A, 0x00},  // 4574 frames = 01:00:74
        {3, NO_ERROR, 0x000201, 0x00}}},
      {"first track not 1",
       "first_track = 3\ntracks = 100:data 200\n",
       3, 4, 0x000600,  // 450 frames = 00:06:00
       {{2, ERROR_INVALID_PARAMETER, 0, 0},
        {3, NO_ERROR, 0x000200, 0x40},
        {4, NO_ERROR, 0x000319, 0x00},  // 250 frames = 00:03:25
        {5, ERROR_INVALID_PARAMETER, 0, 0}}},
      {"no tracks",
       "tracks =\n",
       1, 0, 0x000200,
       {{0, ERROR_INVALID_PARAMETER, 0, 0}, {1, ERROR_INVALID_PARAMETER, 0, 0}}},
      {"255 tracks",
       manyTracks(255, 300),
       1, 255, 0x110200,  // 76500 + 150 frames = 17:02:00
       {{255, NO_ERROR, 0x103A00, 0x00}}},  // 76200 + 150 = 16:58:00
      {"the latest start there is",
       "tracks = 1 1\nstarts = 0 1151849\ndisc_sectors = 1151850\n",
       1, 2, 0x000000,  // 1152000 frames: minute 256 keeps only its low byte
       {{2, NO_ERROR, 0xFF3B4A, 0x00}}},
  };
  for (const TocCase& c : cases) {
    HFile h = installVirtualDrive(parsed(c.text));
    ASSERT_NE(h, 0u) << c.what;
    uint8_t disk[8];
    // A filler that the answer must overwrite, so that bytes left untouched can be told from bytes
    // written as zero.
    std::memset(disk, 0xEE, sizeof disk);
    ASSERT_EQ(audioDisk(h, disk), NO_ERROR) << c.what;
    EXPECT_EQ(disk[0], c.lowest) << c.what;
    EXPECT_EQ(disk[1], c.highest) << c.what;
    // The lead-out starts at offset 2, right after the two track numbers, with the frame in its
    // lowest byte.
    EXPECT_EQ(readLe32(disk + 2), c.leadOutMsf) << c.what;
    // The answer proper ends after six bytes; the last two of the eight must keep the filler.
    EXPECT_EQ(disk[6], 0xEE) << c.what;
    EXPECT_EQ(disk[7], 0xEE) << c.what;
    for (const TrackAnswer& t : c.tracks) {
      uint32_t msf = 0;
      uint8_t control = 0;
      // The unary plus turns the uint8_t into an int, so that a failure message prints the track's
      // number and not a character.
      EXPECT_EQ(audioTrack(h, t.track, &msf, &control), t.rc) << c.what << ", track " << +t.track;
      if (t.rc == NO_ERROR) {
        EXPECT_EQ(msf, t.startMsf) << c.what << ", track " << +t.track;
        EXPECT_EQ(control, t.control) << c.what << ", track " << +t.track;
      }
    }
    EXPECT_EQ(DosClose(h), NO_ERROR);
  }
}

}  // namespace
