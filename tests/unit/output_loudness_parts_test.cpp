// Loudness measured in stretches side by side: the blocks and peaks of a
// track cut anywhere give the gain the meter gives fed the whole track in
// order (to within a hundred-thousandth of a decibel: the lead-in settles
// the filters), and an album's the meter's album gain.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "output/replaygain.h"

namespace {

std::vector<uint8_t> sound(size_t samples, uint32_t seed) {
  // Quiet noise, then loud, then a tone: the gates have something to tell apart.
  std::vector<uint8_t> a;
  uint32_t x = seed;
  for (size_t i = 0; i < samples; ++i) {
    double v = 0;
    if (i < samples / 3) {
      x = x * 1664525u + 1013904223u;
      v = 0.01 * ((x >> 8) / 8388608.0 - 1.0);
    } else if (i < 2 * samples / 3) {
      x = x * 1664525u + 1013904223u;
      v = 0.6 * ((x >> 8) / 8388608.0 - 1.0);
    } else {
      v = 0.3 * std::sin(2 * M_PI * 997.0 * static_cast<double>(i) / 44100.0);
    }
    for (double c : {v, -0.7 * v}) {
      const long s = std::lround(c * 32767.0);
      a.push_back(static_cast<uint8_t>(s & 0xFF));
      a.push_back(static_cast<uint8_t>((s >> 8) & 0xFF));
    }
  }
  return a;
}

// The blocks and peak of the track measured in stretches of `stretch` samples.
LoudnessPart inStretches(const std::vector<uint8_t>& audio, size_t stretch) {
  LoudnessPart whole;
  whole.ok = true;
  const size_t samples = audio.size() / 4;
  for (size_t at = 0; at < samples; at += stretch) {
    const size_t n = std::min(stretch, samples - at);
    const size_t lead = std::min<size_t>(LOUDNESS_LEAD_IN_SAMPLES, at);
    LoudnessPart part;
    EXPECT_TRUE(measureLoudnessPart(audio.data() + 4 * (at - lead), 4 * lead, audio.data() + 4 * at, 4 * n, at, &part));
    whole.blocks.insert(whole.blocks.end(), part.blocks.begin(), part.blocks.end());
    whole.peak = std::max(whole.peak, part.peak);
  }
  return whole;
}

GainResult serial(const std::vector<uint8_t>& audio, LoudnessMeter** meter) {
  *meter = startLoudness();
  EXPECT_TRUE(addLoudness(*meter, audio.data(), audio.size()));
  return trackGain(*meter);
}

TEST(LoudnessParts, ATrackCutAnywhereGivesTheMetersGainAndPeak) {
  const struct {
    const char* name;
    size_t samples;
    size_t stretch;
  } cases[] = {
      {"segments of the rip's size", 600000, 131072},
      {"stretches shorter than a block", 200000, 10000},
      {"stretches a sample past a block's step", 300000, 4410 * 7 + 1},
      {"one stretch", 300000, 300000},
      {"a track shorter than a block", 12000, 5000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> audio = sound(c.samples, 7);
    LoudnessMeter* meter = nullptr;
    const GainResult want = serial(audio, &meter);
    freeLoudness(meter);
    const LoudnessPart parts = inStretches(audio, c.stretch);
    EXPECT_EQ(parts.blocks.size(), c.samples < 17640 ? 0 : (c.samples - 17640) / 4410 + 1);
    const GainResult got = gainOfBlocks(parts.blocks, parts.peak);
    EXPECT_EQ(got.measured, want.measured);
    EXPECT_NEAR(got.loudness, want.loudness, 1e-5);
    EXPECT_NEAR(got.gain, want.gain, 1e-5);
    EXPECT_DOUBLE_EQ(got.peak, want.peak);
  }
}

TEST(LoudnessParts, AnAlbumIsTheBlocksOfItsTracksTogether) {
  const std::vector<uint8_t> one = sound(400000, 3);
  std::vector<uint8_t> two = sound(250000, 9);
  for (size_t i = 0; i < two.size(); i += 2) two[i + 1] = static_cast<uint8_t>(static_cast<int8_t>(two[i + 1]) / 4);
  LoudnessMeter* meters[2] = {};
  serial(one, &meters[0]);
  serial(two, &meters[1]);
  const GainResult want = albumGain(meters, 2);
  freeLoudness(meters[0]);
  freeLoudness(meters[1]);
  LoudnessPart a = inStretches(one, 131072);
  const LoudnessPart b = inStretches(two, 131072);
  a.blocks.insert(a.blocks.end(), b.blocks.begin(), b.blocks.end());
  const GainResult got = gainOfBlocks(a.blocks, std::max(a.peak, b.peak));
  EXPECT_TRUE(got.measured);
  EXPECT_NEAR(got.loudness, want.loudness, 1e-5);
  EXPECT_DOUBLE_EQ(got.peak, want.peak);
  // Silence has no gain.
  EXPECT_FALSE(gainOfBlocks(std::vector<double>(50, 0.0), 0).measured);
  EXPECT_FALSE(gainOfBlocks({}, 0).measured);
}

}  // namespace
