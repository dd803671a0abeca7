#include "output/replaygain.h"

#include <ebur128.h>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr size_t FRAMES_AT_ONCE = 4096;

}  // namespace

struct LoudnessMeter {
  ebur128_state* state;
  int16_t frames[2 * FRAMES_AT_ONCE];
  size_t count;  // frames waiting
  uint8_t pending[4];
  uint32_t pendingBytes;
  bool failed;
};

namespace {

bool flushFrames(LoudnessMeter* m) {
  if (m->count == 0) return true;
  const bool ok = ebur128_add_frames_short(m->state, m->frames, m->count) == EBUR128_SUCCESS;
  m->count = 0;
  return ok;
}

bool addFrame(LoudnessMeter* m, const uint8_t* p) {
  m->frames[2 * m->count] = static_cast<int16_t>(p[0] | p[1] << 8);
  m->frames[2 * m->count + 1] = static_cast<int16_t>(p[2] | p[3] << 8);
  return ++m->count < FRAMES_AT_ONCE || flushFrames(m);
}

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

double peakOf(LoudnessMeter* m) {
  double peak = 0;
  for (unsigned channel = 0; channel < 2; ++channel) {
    double p = 0;
    if (ebur128_sample_peak(m->state, channel, &p) == EBUR128_SUCCESS && p > peak) peak = p;
  }
  return peak;
}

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
  std::free(states);
  return ok ? gainOf(loudness, peak) : GainResult();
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
