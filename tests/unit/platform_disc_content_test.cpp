// The computed disc: the same bytes for the same description however they
// are asked for, never a repeated window, zeros where the disc is silent or
// absent, and data tracks that are not audio.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "base/little_endian.h"
#include "base/random.h"
#include "base/sectors.h"
#include "platform/virtual/disc_content.h"
#include "platform_test_support.h"

using namespace platform_test;

namespace {

constexpr int64_t SECTOR = RAW_SECTOR_SIZE;

std::vector<uint8_t> discBytes(const VirtualDriveConfig& c, int64_t position, size_t length) {
  std::vector<uint8_t> out(length, 0xEE);
  readDiscBytes(c, position, out.data(), length);
  return out;
}

TEST(DiscContent, PiecesAtAnyByteEqualTheWhole) {
  VirtualDriveConfig c =
      parsed("tracks = 300 40:data 300\nsilence = 100-101\nseed = 9\ntones = 200-230:441 231-260:1000~2\n");
  const int64_t from = 90 * SECTOR + 3;
  std::vector<uint8_t> whole = discBytes(c, from, 260 * SECTOR);
  // Odd starts and lengths that cut samples, sectors and generated blocks.
  const size_t cuts[] = {1, 2, 3, 4097, 2351, 2353, 4095, 7, 100000, 13, 99999};
  size_t at = 0;
  for (size_t i = 0; at < whole.size(); ++i) {
    size_t n = std::min(cuts[i % (sizeof cuts / sizeof cuts[0])], whole.size() - at);
    std::vector<uint8_t> piece = discBytes(c, from + static_cast<int64_t>(at), n);
    ASSERT_TRUE(std::equal(piece.begin(), piece.end(), whole.begin() + at)) << "at " << at;
    at += n;
  }
}

int16_t sampleAt(const std::vector<uint8_t>& bytes, size_t index, int channel) {
  return static_cast<int16_t>(bytes[4 * index + 2 * channel] | bytes[4 * index + 2 * channel + 1] << 8);
}

TEST(DiscContent, TonesRepeatExactlyAtTheirPeriodAndDitherBreaksTheRepeat) {
  const VirtualDriveConfig c =
      parsed("tracks = 2000\nsilence = 150\ntones = 100-199:441 300-399:1000 500-599:441~1 700-799:0~1\n");
  struct Case {
    const char* name;
    int64_t sector;
    size_t period;      // samples after which a pure tone repeats
    bool repeats;       // whether it repeats exactly
    int largest;        // the largest sample
  };
  const Case cases[] = {{"441 Hz", 100, 100, true, 8000},
                        {"1 kHz", 300, 441, true, 8000},
                        {"441 Hz with dither of 1", 500, 100, false, 8001},
                        {"near-silence of +-1", 700, 100, false, 1}};
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    const std::vector<uint8_t> bytes = discBytes(c, t.sector * SECTOR, 20 * SECTOR);
    const size_t samples = bytes.size() / 4;
    size_t repeated = 0;
    int largest = 0;
    for (size_t i = 0; i + t.period < samples; ++i) {
      for (int ch = 0; ch < 2; ++ch) {
        repeated += sampleAt(bytes, i, ch) == sampleAt(bytes, i + t.period, ch);
        largest = std::max(largest, std::abs(int{sampleAt(bytes, i, ch)}));
      }
    }
    const size_t compared = 2 * (samples - t.period);
    if (t.repeats) {
      EXPECT_EQ(repeated, compared);
    } else {
      EXPECT_LT(repeated, compared * 2 / 3);
    }
    EXPECT_EQ(largest, t.largest);
  }
  // Silence wins over a tone, and the music goes on around them.
  EXPECT_EQ(discBytes(c, 150 * SECTOR, SECTOR), std::vector<uint8_t>(SECTOR, 0));
  const VirtualDriveConfig music = parsed("tracks = 2000\nsilence = 150\n");
  EXPECT_EQ(discBytes(c, 200 * SECTOR, 100 * SECTOR), discBytes(music, 200 * SECTOR, 100 * SECTOR));
  EXPECT_NE(discBytes(c, 100 * SECTOR, SECTOR), discBytes(music, 100 * SECTOR, SECTOR));
}

TEST(DiscContent, AudioIsTheSynthesisedMusicOfTheSeed) {
  VirtualDriveConfig c = parsed("seed = 5\n");
  const uint64_t samples[] = {0, 1, 587, 588, 1023, 1024, 9799, 9800, 13230, 17639, 4144139};
  for (uint64_t n : samples) {
    int16_t left = 0;
    int16_t right = 0;
    synthSample(5, n, &left, &right);
    std::vector<uint8_t> b = discBytes(c, static_cast<int64_t>(n) * 4, 4);
    if (n * 4 >= uint64_t{c.discSectors} * SECTOR) {
      EXPECT_EQ(b, std::vector<uint8_t>(4, 0)) << n;
      continue;
    }
    EXPECT_EQ(readSample(&b[0]), left) << n;
    EXPECT_EQ(readSample(&b[2]), right) << n;
  }
  // Another seed is another disc.
  VirtualDriveConfig other = parsed("seed = 6\n");
  EXPECT_NE(discBytes(c, 1000 * SECTOR, SECTOR), discBytes(other, 1000 * SECTOR, SECTOR));
}

TEST(DiscContent, LoopedMusicRepeatsTheFirstMillionSamples) {
  const VirtualDriveConfig music = parsed("tracks = 10000\nseed = 3\n");
  const VirtualDriveConfig looped = parsed("tracks = 10000\nseed = 3\ncontent = loop\nsilence = 5000\n");
  const int64_t loopBytes = int64_t{1} << 22;
  EXPECT_EQ(discBytes(looped, 0, 4 * SECTOR), discBytes(music, 0, 4 * SECTOR));
  std::vector<uint8_t> across = discBytes(looped, loopBytes - 100, 200);
  std::vector<uint8_t> expected = discBytes(music, loopBytes - 100, 100);
  const std::vector<uint8_t> head = discBytes(music, 0, 100);
  expected.insert(expected.end(), head.begin(), head.end());
  EXPECT_EQ(across, expected);
  EXPECT_EQ(discBytes(looped, 5000 * SECTOR, SECTOR), std::vector<uint8_t>(SECTOR, 0));  // silence still silent
  EXPECT_EQ(discBytes(looped, 5001 * SECTOR, SECTOR), discBytes(music, 5001 * SECTOR % loopBytes, SECTOR));
}

TEST(DiscContent, SoundsLikeMusicNotNoise) {
  VirtualDriveConfig c = parsed("");
  std::vector<uint8_t> b = discBytes(c, 500 * SECTOR, 75 * SECTOR);  // one second
  int64_t level = 0;
  int64_t change = 0;
  int previous = 0;
  for (size_t i = 0; i + 4 <= b.size(); i += 4) {
    int left = readSample(&b[i]);
    level += std::abs(left);
    if (i > 0) change += std::abs(left - previous);
    previous = left;
  }
  const int64_t samples = static_cast<int64_t>(b.size() / 4);
  EXPECT_GT(level / samples, 1000);       // clearly audible
  EXPECT_LT(change * 4, level);           // neighbouring samples are close: tones, not hiss
}

// A 64-bit digest of the 32 bytes at p.
uint64_t digest(const uint8_t* p) {
  uint64_t h = 0x243F6A8885A308D3ull;
  for (int i = 0; i < 32; i += 8) {
    uint64_t w = 0;
    std::memcpy(&w, p + i, 8);
    h = mix64(h ^ w);
  }
  return h;
}

TEST(DiscContent, NoWindowRepeatsAtAnyByteOffset) {
  // Two stretches of the default disc, one across a track change and one far
  // away. If no 32 bytes repeat anywhere, no 512-byte window can.
  VirtualDriveConfig c = parsed("tracks = 2250 300:data 100000\n");
  std::vector<uint8_t> near = discBytes(c, 1800 * SECTOR, 900 * SECTOR);
  std::vector<uint8_t> far = discBytes(c, 90000 * SECTOR, 100 * SECTOR);
  std::vector<uint64_t> keys;
  for (const std::vector<uint8_t>* part : {&near, &far}) {
    for (size_t i = 0; i + 32 <= part->size(); ++i) keys.push_back(digest(part->data() + i));
  }
  std::sort(keys.begin(), keys.end());
  // Equal digests are almost surely equal bytes; look at the bytes to be sure.
  std::vector<uint64_t> doubled;
  for (size_t i = 1; i < keys.size(); ++i) {
    if (keys[i] == keys[i - 1]) doubled.push_back(keys[i]);
  }
  int repeats = 0;
  for (uint64_t d : doubled) {
    std::vector<const uint8_t*> same;
    for (const std::vector<uint8_t>* part : {&near, &far}) {
      for (size_t i = 0; i + 32 <= part->size(); ++i) {
        if (digest(part->data() + i) == d) same.push_back(part->data() + i);
      }
    }
    for (size_t i = 1; i < same.size(); ++i) {
      if (std::memcmp(same[0], same[i], 32) == 0) ++repeats;
    }
  }
  EXPECT_EQ(repeats, 0);
}

TEST(DiscContent, SilenceAndOutsideTheDiscAreZero) {
  VirtualDriveConfig c = parsed("tracks = 500 500:data\nsilence = 10-12 600\n");
  auto allZero = [](const std::vector<uint8_t>& v) {
    return std::all_of(v.begin(), v.end(), [](uint8_t b) { return b == 0; });
  };
  EXPECT_TRUE(allZero(discBytes(c, 10 * SECTOR, 3 * SECTOR)));
  EXPECT_TRUE(allZero(discBytes(c, 600 * SECTOR, SECTOR)));  // silence beats data
  EXPECT_TRUE(allZero(discBytes(c, -5 * SECTOR, 5 * SECTOR)));
  EXPECT_TRUE(allZero(discBytes(c, 1000 * SECTOR, 5 * SECTOR)));
  // The sectors next to the silence are not.
  EXPECT_FALSE(allZero(discBytes(c, 9 * SECTOR + SECTOR - 8, 8)));
  EXPECT_FALSE(allZero(discBytes(c, 13 * SECTOR, 8)));
  // A stretch across the start of the disc: zeros, then sector 0.
  std::vector<uint8_t> across = discBytes(c, -100, 200);
  EXPECT_TRUE(allZero(std::vector<uint8_t>(across.begin(), across.begin() + 100)));
  EXPECT_EQ(std::vector<uint8_t>(across.begin() + 100, across.end()), discBytes(c, 0, 100));
  // And across the end.
  std::vector<uint8_t> end = discBytes(c, 1000 * SECTOR - 100, 200);
  EXPECT_EQ(std::vector<uint8_t>(end.begin(), end.begin() + 100),
            discBytes(c, 1000 * SECTOR - 100, 100));
  EXPECT_TRUE(allZero(std::vector<uint8_t>(end.begin() + 100, end.end())));
}

TEST(DiscContent, DataTrackSectorsHoldNoZeroByteAndNoAudio) {
  VirtualDriveConfig c = parsed("tracks = 500 500:data\nseed = 3\n");
  std::vector<uint8_t> data = discBytes(c, 500 * SECTOR, 500 * SECTOR);
  EXPECT_EQ(std::count(data.begin(), data.end(), 0), 0);
  VirtualDriveConfig audio = parsed("tracks = 1000\nseed = 3\n");
  EXPECT_NE(data, discBytes(audio, 500 * SECTOR, 500 * SECTOR));
  EXPECT_EQ(discBytes(c, 0, 500 * SECTOR), discBytes(audio, 0, 500 * SECTOR));
}

}  // namespace
