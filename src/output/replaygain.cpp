/*
 * Measures the loudness of 16-bit stereo audio in two ways that both end in gainOf. A
 * LoudnessMeter takes a track's bytes in order: addLoudness rejoins cut samples and batches them
 * for libebur128, and trackGain and albumGain flush the batch before asking for a result.
 * measureLoudnessPart instead turns one stretch into block energies with a state of its own, and
 * gainOfBlocks gates the energies collected from the stretches. A failure stays with its meter,
 * which from then on takes no audio and gives unmeasured results.
 */
#include "output/replaygain.h"

#include <ebur128.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr size_t FRAMES_AT_ONCE = 4096;

}  // namespace

// Comes from calloc and goes back with free, so the members must need no constructor and all zeros
// must be a valid start.
struct LoudnessMeter {
  ebur128_state* state;
  int16_t frames[2 * FRAMES_AT_ONCE];
  size_t count;  // frames waiting
  // The first bytes of a sample pair cut by the end of a call, 0 to 3 of them between calls.
  uint8_t pending[4];
  uint32_t pendingBytes;
  bool failed;
};

namespace {

bool flushFrames(LoudnessMeter* m) {
  if (m->count == 0) return true;
  const bool ok = ebur128_add_frames_short(m->state, m->frames, m->count) == EBUR128_SUCCESS;
  // Emptied on failure too, so addFrame cannot write past the end of frames.
  m->count = 0;
  return ok;
}

bool addFrame(LoudnessMeter* m, const uint8_t* p) {
  m->frames[2 * m->count] = static_cast<int16_t>(p[0] | p[1] << 8);
  m->frames[2 * m->count + 1] = static_cast<int16_t>(p[2] | p[3] << 8);
  return ++m->count < FRAMES_AT_ONCE || flushFrames(m);
}

// A loudness of -11.46 LUFS gives -18 + 11.46 = -6.54 dB. The negated comparison in the test also
// turns away NaN.
GainResult gainOf(double loudness, double peak) {
  GainResult g;
  // A track of silence has no loudness (-inf): it gets no gain.
  if (!(loudness > -1e9)) return g;
  g.measured = true;
  g.loudness = loudness;
  g.gain = REPLAYGAIN_REFERENCE_LUFS - loudness;
  g.peak = peak;
  return g;
}

// The larger of the two channels' peaks; a channel whose query fails counts as 0.
double peakOf(LoudnessMeter* m) {
  double peak = 0;
  for (unsigned channel = 0; channel < 2; ++channel) {
    double p = 0;
    if (ebur128_sample_peak(m->state, channel, &p) == EBUR128_SUCCESS && p > peak) peak = p;
  }
  return peak;
}

// Hands over the frames still waiting, without which a result would miss up to 4095 samples at the
// end.
bool ready(LoudnessMeter* m) {
  if (m == nullptr || m->failed) return false;
  m->failed = !flushFrames(m);
  return !m->failed;
}

}  // namespace

LoudnessMeter* startLoudness() {
  LoudnessMeter* m = static_cast<LoudnessMeter*>(std::calloc(1, sizeof(LoudnessMeter)));
  if (m == nullptr) return nullptr;
  m->state = ebur128_init(2, 44100, EBUR128_MODE_I | EBUR128_MODE_SAMPLE_PEAK);
  if (m->state == nullptr) {
    std::free(m);
    return nullptr;
  }
  return m;
}

bool addLoudness(LoudnessMeter* m, const uint8_t* data, size_t length) {
  if (m->failed) return false;
  bool ok = true;
  if (m->pendingBytes > 0) {
    while (m->pendingBytes < 4 && length > 0) {
      m->pending[m->pendingBytes++] = *data++;
      --length;
    }
    // The piece was too short to complete the sample, so its bytes wait for the next call.
    if (m->pendingBytes < 4) return true;
    ok = addFrame(m, m->pending);
    m->pendingBytes = 0;
  }
  for (; ok && length >= 4; data += 4, length -= 4) ok = addFrame(m, data);
  for (; ok && length > 0; --length) m->pending[m->pendingBytes++] = *data++;
  m->failed = !ok;
  return ok;
}

void freeLoudness(LoudnessMeter* m) {
  if (m == nullptr) return;
  ebur128_destroy(&m->state);
  std::free(m);
}

GainResult trackGain(LoudnessMeter* m) {
  double loudness = 0;
  if (!ready(m) || ebur128_loudness_global(m->state, &loudness) != EBUR128_SUCCESS) return GainResult();
  return gainOf(loudness, peakOf(m));
}

// Gates the blocks of all tracks together, which is not the same as averaging the track gains. One
// null or failed meter leaves the whole album unmeasured.
GainResult albumGain(LoudnessMeter* const* meters, size_t count) {
  if (count == 0) return GainResult();
  ebur128_state** states = static_cast<ebur128_state**>(std::calloc(count, sizeof(ebur128_state*)));
  if (states == nullptr) return GainResult();
  double peak = 0;
  bool ok = true;
  for (size_t i = 0; i < count && ok; ++i) {
    ok = ready(meters[i]);
    if (!ok) break;
    states[i] = meters[i]->state;
    const double p = peakOf(meters[i]);
    if (p > peak) peak = p;
  }
  double loudness = 0;
  ok = ok && ebur128_loudness_global_multiple(states, count, &loudness) == EBUR128_SUCCESS;
  // Frees just the array; the states in it still belong to their meters.
  std::free(states);
  return ok ? gainOf(loudness, peak) : GainResult();
}

bool measureLoudnessPart(const uint8_t* leadIn, size_t leadInLength, const uint8_t* audio, size_t length,
                         uint64_t firstSample, LoudnessPart* part) {
  part->blocks.clear();
  part->peak = 0;
  part->ok = false;
  ebur128_state* state = ebur128_init(2, 44100, EBUR128_MODE_M);
  if (state == nullptr) return false;
  int16_t frames[2 * FRAMES_AT_ONCE];
  // Feeds the samples [from, to) of bytes to the meter.
  const auto feed = [&](const uint8_t* bytes, size_t from, size_t to) {
    for (size_t at = from; at < to;) {
      const size_t n = to - at < FRAMES_AT_ONCE ? to - at : FRAMES_AT_ONCE;
      const uint8_t* p = bytes + 4 * at;
      for (size_t i = 0; i < 2 * n; ++i) frames[i] = static_cast<int16_t>(p[2 * i] | p[2 * i + 1] << 8);
      if (ebur128_add_frames_short(state, frames, n) != EBUR128_SUCCESS) return false;
      at += n;
    }
    return true;
  };
  bool ok = feed(leadIn, 0, leadInLength / 4);
  // Blocks end every 4410 samples from 17640 on, counted from the track's start.
  constexpr uint64_t BLOCK = 17640;
  constexpr uint64_t STEP = 4410;
  const size_t samples = length / 4;
  const uint64_t end = firstSample + samples;
  // The first block that ends after the stretch's first sample (BLOCK is a whole number of STEPs).
  const uint64_t next = (firstSample / STEP + 1) * STEP;
  // A block that ends exactly at firstSample belongs to the stretch before, and one that ends
  // exactly at end belongs here, so adjoining stretches count each block once. From firstSample
  // 44100 the first end is 48510; from 0 it is 17640, as no full block ends earlier.
  uint64_t blockEnd = next < BLOCK ? BLOCK : next;
  size_t fed = 0;
  for (; ok && blockEnd <= end; blockEnd += STEP) {
    // Feeds only up to the block's end, because the meter's window covers the latest 400 ms it has
    // been given.
    const size_t upTo = static_cast<size_t>(blockEnd - firstSample);
    ok = feed(audio, fed, upTo);
    fed = upTo;
    double loudness = 0;
    ok = ok && ebur128_loudness_window(state, 400, &loudness) == EBUR128_SUCCESS;
    // The meter's loudness of the window is its energy's: -0.691 + 10 log10(z).
    if (ok) part->blocks.push_back(loudness > -1e9 ? std::pow(10.0, (loudness + 0.691) / 10.0) : 0.0);
  }
  ebur128_destroy(&state);
  uint32_t largest = 0;
  // Goes over the samples directly: the lead-in must not count towards this stretch's peak, and
  // samples after the last block end were never fed.
  for (size_t i = 0; i < 2 * samples; ++i) {
    // Held as int so that -32768 can be negated; it gives a peak of exactly 1.0.
    const int v = static_cast<int16_t>(audio[2 * i] | audio[2 * i + 1] << 8);
    const uint32_t m = static_cast<uint32_t>(v < 0 ? -v : v);
    if (m > largest) largest = m;
  }
  part->peak = largest / 32768.0;
  part->ok = ok;
  return ok;
}

// The mean energy of the blocks at or above a gate; false when none is.
static bool meanAtOrAbove(const std::vector<double>& blocks, double gate, double* mean) {
  double sum = 0;
  size_t count = 0;
  for (double z : blocks) {
    if (z >= gate) {
      sum += z;
      ++count;
    }
  }
  if (count == 0) return false;
  *mean = sum / static_cast<double>(count);
  return true;
}

GainResult gainOfBlocks(const std::vector<double>& blocks, double peak) {
  // BS.1770 gating, as libebur128 gates: the blocks above -70 LUFS give the
  // relative gate 10 LU under their mean; the blocks at or above it are the loudness.
  const double absolute = std::pow(10.0, (-70.0 + 0.691) / 10.0);
  double ungated = 0;
  if (!meanAtOrAbove(blocks, absolute, &ungated)) return GainResult();
  double gated = 0;
  // A tenth of the mean energy is 10 dB below it: a mean of 0.01 puts the gate at 0.001.
  if (!meanAtOrAbove(blocks, ungated * 0.1, &gated)) return GainResult();
  return gainOf(10.0 * std::log10(gated) - 0.691, peak);
}

std::string gainText(double gain) {
  char text[32];
  std::snprintf(text, sizeof text, "%+.2f dB", gain);
  return text;
}

std::string peakText(double peak) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6f", peak);
  return text;
}
