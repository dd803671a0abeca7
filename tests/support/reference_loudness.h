// Integrated loudness of 16-bit stereo at 44100 Hz by its definition
// (ITU-R BS.1770): K-weighting (a high shelf and a high pass, their
// coefficients made from the analogue filters for the sample rate), mean
// squares over blocks of 400 ms every 100 ms, an absolute gate at -70 LUFS
// and a relative one 10 LU below the loudness of the blocks above it. For
// the tests to hold the program's meter to; written apart from it.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

struct ReferenceBiquad {
  double b0, b1, b2, a1, a2;
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  double step(double x) {
    const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
  }
};

inline ReferenceBiquad referenceShelf(double rate) {
  const double f0 = 1681.974450955533, gainDb = 3.999843853973347, q = 0.7071752369554196;
  const double k = std::tan(M_PI * f0 / rate);
  const double vh = std::pow(10.0, gainDb / 20.0);
  const double vb = std::pow(vh, 0.4996667741545416);
  const double a0 = 1.0 + k / q + k * k;
  return ReferenceBiquad{(vh + vb * k / q + k * k) / a0, 2.0 * (k * k - vh) / a0, (vh - vb * k / q + k * k) / a0,
                         2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0};
}

inline ReferenceBiquad referenceHighPass(double rate) {
  const double f0 = 38.13547087602444, q = 0.5003270373238773;
  const double k = std::tan(M_PI * f0 / rate);
  const double a0 = 1.0 + k / q + k * k;
  return ReferenceBiquad{1.0, -2.0, 1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0};
}

// The mean squares of the K-weighted channels, summed, of every 400 ms
// block (every 100 ms) of one piece of audio.
inline std::vector<double> referenceBlockPowers(const std::vector<uint8_t>& audio) {
  const size_t frames = audio.size() / 4;
  std::vector<double> squares(frames);
  ReferenceBiquad shelf[2] = {referenceShelf(44100), referenceShelf(44100)};
  ReferenceBiquad pass[2] = {referenceHighPass(44100), referenceHighPass(44100)};
  for (size_t i = 0; i < frames; ++i) {
    double sum = 0;
    for (int c = 0; c < 2; ++c) {
      const uint8_t* p = audio.data() + 4 * i + 2 * c;
      const double x = static_cast<int16_t>(p[0] | p[1] << 8) / 32768.0;
      const double y = pass[c].step(shelf[c].step(x));
      sum += y * y;
    }
    squares[i] = sum;
  }
  std::vector<double> blocks;
  const size_t block = 17640, step = 4410;
  for (size_t start = 0; start + block <= frames; start += step) {
    double total = 0;
    for (size_t i = start; i < start + block; ++i) total += squares[i];
    blocks.push_back(total / block);
  }
  return blocks;
}

// The gated loudness of blocks, LUFS; -INFINITY when none passes the gates.
inline double referenceGatedLoudness(const std::vector<double>& blocks) {
  const auto lufs = [](double power) { return -0.691 + 10.0 * std::log10(power); };
  double sum = 0;
  size_t count = 0;
  for (double b : blocks) {
    if (b > 0 && lufs(b) > -70.0) {
      sum += b;
      ++count;
    }
  }
  if (count == 0) return -INFINITY;
  const double relative = lufs(sum / count) - 10.0;
  sum = 0;
  count = 0;
  for (double b : blocks) {
    if (b > 0 && lufs(b) > -70.0 && lufs(b) > relative) {
      sum += b;
      ++count;
    }
  }
  return count == 0 ? -INFINITY : lufs(sum / count);
}

inline double referenceLoudness(const std::vector<uint8_t>& audio) {
  return referenceGatedLoudness(referenceBlockPowers(audio));
}

// The largest sample of the audio, 1.0 at full scale.
inline double referencePeak(const std::vector<uint8_t>& audio) {
  double peak = 0;
  for (size_t i = 0; i + 1 < audio.size(); i += 2) {
    const double v = std::fabs(static_cast<int16_t>(audio[i] | audio[i + 1] << 8) / 32768.0);
    if (v > peak) peak = v;
  }
  return peak;
}
