// A hard disc for the grab as a WAV image: music-like sound, then pure tones
// of 441 Hz and 1 kHz and a near-silence of +-1, each between runs of digital
// silence (10, 30, 5, 20, 150 and 1 sectors), 1176 sectors in all.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "audio_patterns.h"
#include "test_files.h"

// The CUE sheet of the image, as tones.cue beside tones.wav.
constexpr const char* TONE_SHEET = "FILE \"tones.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n";

// The bytes of tones.wav.
inline std::string toneImage() {
  std::vector<int16_t> samples;
  TestRandom noise(12345);
  auto random = [&noise] { return static_cast<int32_t>(noise.below(0x8000)); };
  auto music = [&](uint32_t sectors) {
    for (uint32_t i = 0; i < sectors * 588u; ++i) {
      const double t = i / 44100.0;
      const double f = 220.0 * (1 + (i / 9000) % 5 * 0.25);
      const int32_t v = static_cast<int32_t>(6000 * std::sin(2 * M_PI * f * t)) + random() % 400 - 200;
      samples.push_back(static_cast<int16_t>(v));
      samples.push_back(static_cast<int16_t>(v * 3 / 4));
    }
  };
  auto tone = [&](uint32_t sectors, double hertz) {
    for (uint32_t i = 0; i < sectors * 588u; ++i) {
      const int16_t v = static_cast<int16_t>(std::lround(8000 * std::sin(2 * M_PI * hertz * i / 44100.0)));
      samples.push_back(v);
      samples.push_back(v);
    }
  };
  auto nearSilence = [&](uint32_t sectors) {
    for (uint32_t i = 0; i < 2 * sectors * 588u; ++i) samples.push_back(static_cast<int16_t>(random() % 3 - 1));
  };
  auto silence = [&](uint32_t sectors) { samples.insert(samples.end(), 2 * sectors * 588u, 0); };
  music(300), silence(10), tone(60, 441), silence(30), tone(60, 1000), silence(5), nearSilence(60), silence(20);
  music(100), silence(150), tone(80, 441), silence(1), music(300);

  const uint32_t dataBytes = static_cast<uint32_t>(samples.size() * 2);
  std::string wav = "RIFF";
  auto put32 = [&wav](uint32_t x) { appendLe32(&wav, x); };
  auto put16 = [&wav](uint16_t x) { appendLe16(&wav, x); };
  put32(36 + dataBytes);
  wav += "WAVEfmt ";
  put32(16), put16(1), put16(2), put32(44100), put32(176400), put16(4), put16(16);
  wav += "data";
  put32(dataBytes);
  for (int16_t s : samples) put16(static_cast<uint16_t>(s));
  return wav;
}

