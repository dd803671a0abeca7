// The ReplayGain meter against loudness measured by its definition in the
// test: tones, noise, quiet and loud halves that the gates tell apart,
// silence, audio handed over in odd pieces, and an album of tracks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "output/replaygain.h"
#include "reference_loudness.h"

namespace {

// Synthetic 16-bit stereo audio goes both to the meter and to the reference functions, and their
// loudness, gain and peak are compared. The generators build interleaved little-endian samples
// through one shared encoder, and a helper starts a meter and feeds it in pieces of a chosen size.
// The meter is then asked for a track or album gain, and the test that asked for it must free it
// afterwards.
void put(std::vector<uint8_t>* audio, double left, double right) {
  for (double v : {left, right}) {
    // Full scale 1.0 scales to 32768, one more than a 16-bit sample holds, so it is clamped to
    // 32767; without this it would wrap to -32768.
    const long s = std::lround(std::max(-32768.0, std::min(32767.0, v * 32768.0)));
    audio->push_back(static_cast<uint8_t>(s & 0xFF));
    audio->push_back(static_cast<uint8_t>((s >> 8) & 0xFF));
  }
}

std::vector<uint8_t> tone(double seconds, double hertz, double amplitude) {
  std::vector<uint8_t> a;
  const size_t n = static_cast<size_t>(seconds * 44100);
  for (size_t i = 0; i < n; ++i) {
    const double v = amplitude * std::sin(2 * M_PI * hertz * i / 44100.0);
    put(&a, v, 0.5 * v);
  }
  return a;
}

std::vector<uint8_t> noise(double seconds, double amplitude, uint32_t seed) {
  std::vector<uint8_t> a;
  const size_t n = static_cast<size_t>(seconds * 44100);
  uint32_t x = seed;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1664525u + 1013904223u;
    // The shift keeps the upper 24 bits, 0 to 16777215, so the quotient minus one runs from -1 to
    // just below 1.
    const double l = amplitude * ((x >> 8) / 8388608.0 - 1.0);
    x = x * 1664525u + 1013904223u;
    const double r = amplitude * ((x >> 8) / 8388608.0 - 1.0);
    put(&a, l, r);
  }
  return a;
}

std::vector<uint8_t> joined(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The meter fed the audio in pieces of `piece` bytes.
LoudnessMeter* measured(const std::vector<uint8_t>& audio, size_t piece) {
  // The caller owns the returned meter and has to pass it to freeLoudness.
  LoudnessMeter* m = startLoudness();
  EXPECT_NE(m, nullptr);
  // The piece need not be a multiple of the 4-byte stereo frame: sizes such as 3 or 4097 split
  // samples between calls, so the meter has to carry the leftover bytes over.
  for (size_t at = 0; at < audio.size(); at += piece)
    EXPECT_TRUE(addLoudness(m, audio.data() + at, std::min(piece, audio.size() - at)));
  return m;
}

TEST(ReplayGain, TrackGainsAgreeWithTheDefinitionWithinATenthOfADecibel) {
  const struct {
    const char* name;
    std::vector<uint8_t> audio;
    size_t piece;
  } cases[] = {
      {"a 997 Hz tone at -20 dBFS", tone(3, 997, 0.1), 65536},
      {"a 100 Hz tone, loud", tone(2.5, 100, 0.9), 4096},
      {"a 10 kHz tone", tone(2, 10000, 0.3), 4097},
      {"noise", noise(4, 0.5, 1), 3},
      {"quiet then loud: the gate leaves the quiet out", joined(noise(3, 0.001, 2), noise(3, 0.6, 3)), 65536},
      {"loud then nearly silent", joined(tone(2, 440, 0.7), noise(2, 0.00001, 4)), 1001},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoudnessMeter* m = measured(c.audio, c.piece);
    const GainResult g = trackGain(m);
    freeLoudness(m);
    const double want = referenceLoudness(c.audio);
    ASSERT_TRUE(g.measured);
    EXPECT_NEAR(g.loudness, want, 0.1);
    // Gain is the distance from the loudness to -18, so a track at -23 would get +5 dB.
    EXPECT_NEAR(g.gain, -18.0 - want, 0.1);
    EXPECT_DOUBLE_EQ(g.peak, referencePeak(c.audio));
  }
  // Known figures: a full-scale 997 Hz sine in one channel is -3.01 LUFS.
  std::vector<uint8_t> sine;
  for (size_t i = 0; i < 44100 * 2; ++i) put(&sine, 32767.0 / 32768.0 * std::sin(2 * M_PI * 997 * i / 44100.0), 0);
  // The reference is held to the known figure too, so that it and the meter cannot pass by sharing
  // one error.
  EXPECT_NEAR(referenceLoudness(sine), -3.01, 0.05);
  LoudnessMeter* m = measured(sine, 65536);
  EXPECT_NEAR(trackGain(m).loudness, -3.01, 0.05);
  freeLoudness(m);
}

TEST(ReplayGain, SilenceHasNoGainAndTheAlbumIsItsTracksTogether) {
  LoudnessMeter* silent = measured(std::vector<uint8_t>(4 * 44100 * 2, 0), 65536);
  EXPECT_FALSE(trackGain(silent).measured);
  freeLoudness(silent);

  const std::vector<uint8_t> quiet = noise(3, 0.2, 7);
  const std::vector<uint8_t> loud = tone(2, 440, 0.8);
  LoudnessMeter* meters[] = {measured(quiet, 65536), measured(loud, 65536)};
  const GainResult album = albumGain(meters, 2);
  std::vector<double> blocks = referenceBlockPowers(quiet);
  const std::vector<double> more = referenceBlockPowers(loud);
  // The blocks of both tracks are pooled before gating, so the gates work on the whole album;
  // averaging two track results would give another figure.
  blocks.insert(blocks.end(), more.begin(), more.end());
  const double want = referenceGatedLoudness(blocks);
  ASSERT_TRUE(album.measured);
  EXPECT_NEAR(album.gain, -18.0 - want, 0.1);
  EXPECT_DOUBLE_EQ(album.peak, std::max(referencePeak(quiet), referencePeak(loud)));
  // The album is not one of its tracks.
  EXPECT_GT(std::fabs(album.gain - trackGain(meters[0]).gain), 1.0);
  EXPECT_GT(std::fabs(album.gain - trackGain(meters[1]).gain), 1.0);
  // The meters are freed only now because the comparisons above still read them.
  for (LoudnessMeter* m : meters) freeLoudness(m);
  // With a count of 0 there is nothing to measure; the pointers in the array are already freed, so
  // a larger count would be invalid here.
  EXPECT_FALSE(albumGain(meters, 0).measured);

  EXPECT_EQ(gainText(-6.544), "-6.54 dB");
  EXPECT_EQ(gainText(1.2), "+1.20 dB");
  // Six decimals are kept, so 0.98831249 rounds down to 0.988312.
  EXPECT_EQ(peakText(0.98831249), "0.988312");
}

}  // namespace
