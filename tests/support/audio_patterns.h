// Test audio, made on the spot from a seed so that every run sees the same
// bytes: a small random generator and a music-like signal (16-bit stereo
// little-endian samples at 44100 Hz, as a drive delivers CD audio).
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "base/little_endian.h"
#include "base/random.h"

// The SplitMix64 stream of a seed, with the draws the tests make of it.
class TestRandom {
 public:
  explicit TestRandom(uint64_t seed) : state_(seed) {}

  uint64_t next() { return splitmix64(&state_); }

  // A number from 0 to bound - 1 (bound > 0).
  uint32_t below(uint32_t bound) { return static_cast<uint32_t>(next() % bound); }

  // A number from low to high, both included.
  uint32_t between(uint32_t low, uint32_t high) { return low + below(high - low + 1); }

  // True with the given chance in percent.
  bool percent(uint32_t chance) { return below(100) < chance; }

 private:
  uint64_t state_;
};

// Fills bytes with a music-like signal that begins at sample frame firstFrame:
// a few tones that swell and fade, a little noise, the two channels apart.
// Frames far apart give different bytes, so a window taken from a frame that a
// buffer does not contain occurs nowhere in it.
inline void fillMusic(uint8_t* out, size_t bytes, uint64_t firstFrame, uint64_t seed) {
  TestRandom noise(seed ^ (firstFrame * 0x2545F4914F6CDD1Dull));
  const double kTwoPi = 6.283185307179586;
  for (size_t b = 0; b < bytes; b += 2) {
    const size_t frame = b / 4;
    const int channel = static_cast<int>((b / 2) % 2);
    const double t = static_cast<double>(firstFrame + frame) / 44100.0;
    const double swell = 0.55 + 0.45 * std::sin(kTwoPi * 0.7 * t + channel);
    const double value = swell * (6000.0 * std::sin(kTwoPi * 220.0 * t + 0.3 * channel) +
                                  3500.0 * std::sin(kTwoPi * 331.0 * t + 1.1 * channel) +
                                  1800.0 * std::sin(kTwoPi * 587.3 * t)) +
                         static_cast<double>(noise.below(97)) - 48.0;
    const auto sample = static_cast<uint16_t>(static_cast<int16_t>(std::lround(value)));
    if (b + 1 < bytes)
      writeLe16(out + b, sample);
    else
      out[b] = static_cast<uint8_t>(sample);  // an odd length ends on a sample's low byte
  }
}
