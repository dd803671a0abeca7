#include "platform/virtual/disc_content.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "base/little_endian.h"
#include "base/random.h"
#include "base/sectors.h"
#include "platform/virtual/disc_image.h"

namespace {

// Phase increments of one equal-tempered octave from 220 Hz, as fractions of
// 2^32 per sample at 44100 Hz.
constexpr uint32_t SEMITONE_STEP[12] = {21426141, 22700205, 24050030, 25480119,
                                        26995246, 28600467, 30301139, 32102938,
                                        34011878, 36034330, 38177043, 40447168};
constexpr int PENTATONIC[5] = {0, 2, 4, 7, 9};

constexpr int VOICES = 3;
// Notes of different lengths per voice, so that note changes rarely coincide.
constexpr int64_t NOTE_SAMPLES[VOICES] = {9800, 13230, 17640};
constexpr int64_t ATTACK_SAMPLES = 400;

// One note of one voice: a gliding tone under an attack-decay envelope.
// Phase and envelope are kept in 16.16 fixed point and advanced by exact
// integer steps, so any sample can also be reached directly (noteAt).
struct Note {
  int64_t length;       // samples
  uint64_t phase0;      // phase at the first sample, 16.16 (wraps)
  uint64_t step0;       // phase step at the first sample, 16.16
  uint64_t glide;       // change of the step per sample, 16.16 (two's complement)
  int64_t attackSlope;  // envelope rise per sample during the attack, 16.16
  int64_t decay;        // envelope fall per sample after the attack, 16.16
  int64_t panLeft;      // left share of 256
};

Note makeNote(uint64_t seedMix, int voice, uint64_t index) {
  uint64_t h = mix64(seedMix ^ mix64((static_cast<uint64_t>(voice) + 1) * GOLDEN_GAMMA + index));
  Note n;
  n.length = NOTE_SAMPLES[voice];
  int semitone = PENTATONIC[h % 5];
  int octave = static_cast<int>((h >> 8) % 3);  // 110, 220 or 440 Hz range
  int64_t step = SEMITONE_STEP[semitone];
  step = octave == 0 ? step / 2 : (octave == 1 ? step : step * 2);
  // A slow glide of up to about 1.5 percent over the note.
  int64_t totalGlide = step * (static_cast<int64_t>((h >> 16) & 31) - 16) / 1024;
  n.step0 = static_cast<uint64_t>(step) << 16;
  n.glide = static_cast<uint64_t>(totalGlide * 65536 / n.length);
  n.phase0 = (h >> 32) << 16;
  int64_t amplitude = 3000 + static_cast<int64_t>((h >> 24) % 5000);
  n.attackSlope = amplitude * 65536 / ATTACK_SAMPLES;
  n.decay = amplitude * 65536 / (n.length - ATTACK_SAMPLES);
  n.panLeft = 64 + static_cast<int64_t>((h >> 40) % 128);
  return n;
}

// Adds samples t0 to t0 + count - 1 of one note into the two channels.
void addNote(const Note& n, int64_t t0, size_t count, int32_t* left, int32_t* right) {
  const uint64_t t = static_cast<uint64_t>(t0);
  // phase(t) = phase0 + sum over k < t of (step0 + glide * k), in wrapping arithmetic.
  uint64_t phase = n.phase0 + n.step0 * t + n.glide * (t * (t - 1) / 2);
  uint64_t step = n.step0 + n.glide * t;
  for (size_t i = 0; i < count; ++i) {
    const int64_t tv = t0 + static_cast<int64_t>(i);
    const int64_t envelope = (tv < ATTACK_SAMPLES ? n.attackSlope * tv
                                                  : n.decay * (n.length - tv)) >> 16;
    // A sine-like wave from a parabola per half period, 0 to 16384 in size.
    const uint32_t p = static_cast<uint32_t>(phase >> 16);
    const int64_t x = static_cast<int64_t>(p >> 16) & 0x7FFF;  // within the half period
    const int64_t magnitude = ((x * (32768 - x)) >> 14) * envelope >> 14;
    const int32_t l = static_cast<int32_t>((magnitude * n.panLeft) >> 8);
    const int32_t r = static_cast<int32_t>((magnitude * (256 - n.panLeft)) >> 8);
    const bool negative = (p & 0x80000000u) != 0;
    left[i] += negative ? -l : l;
    right[i] += negative ? -r : r;
    phase += step;
    step += n.glide;
  }
}

constexpr size_t BLOCK = 1024;  // samples made in one go

// Writes count (at most BLOCK) stereo samples from sample first as
// little-endian bytes.
void synthRun(uint64_t seed, uint64_t first, size_t count, uint8_t* out) {
  const uint64_t seedMix = mix64(seed ^ 0x6A09E667F3BCC909ull);
  const uint64_t noiseSeed = mix64(seed ^ 0xBB67AE8584CAA73Bull);
  int32_t left[BLOCK];
  int32_t right[BLOCK];
  // Low hashed noise makes every stretch of the disc unique.
  for (size_t i = 0; i < count; ++i) {
    uint64_t noise = mix64(noiseSeed + (first + i) * GOLDEN_GAMMA);
    left[i] = static_cast<int32_t>(noise & 0xFF) - 128;
    right[i] = static_cast<int32_t>((noise >> 8) & 0xFF) - 128;
  }
  for (int v = 0; v < VOICES; ++v) {
    const uint64_t length = static_cast<uint64_t>(NOTE_SAMPLES[v]);
    size_t done = 0;
    while (done < count) {
      uint64_t sample = first + done;
      uint64_t index = sample / length;
      int64_t t = static_cast<int64_t>(sample % length);
      size_t run = static_cast<size_t>(
          std::min<uint64_t>(count - done, length - static_cast<uint64_t>(t)));
      addNote(makeNote(seedMix, v, index), t, run, left + done, right + done);
      done += run;
    }
  }
  for (size_t i = 0; i < count; ++i) {
    writeLe16(out + 4 * i, static_cast<uint16_t>(static_cast<int16_t>(left[i])));
    writeLe16(out + 4 * i + 2, static_cast<uint16_t>(static_cast<int16_t>(right[i])));
  }
}

// Audio bytes [position, position + length), position >= 0.
void fillAudio(uint64_t seed, int64_t position, uint8_t* out, size_t length) {
  uint8_t block[BLOCK * 4];
  uint64_t pos = static_cast<uint64_t>(position);
  const uint64_t end = pos + length;
  while (pos < end) {
    uint64_t sample = pos / 4;
    uint64_t lastSample = (end - 1) / 4;
    size_t count = static_cast<size_t>(std::min<uint64_t>(BLOCK, lastSample - sample + 1));
    synthRun(seed, sample, count, block);
    size_t skip = static_cast<size_t>(pos - sample * 4);
    size_t take = static_cast<size_t>(std::min<uint64_t>(count * 4 - skip, end - pos));
    std::memcpy(out, block + skip, take);
    out += take;
    pos += take;
  }
}

// The looped music: its first LOOP_SAMPLES samples, made once per seed and
// then copied, so that delivering a read costs little more than the copy.
constexpr uint64_t LOOP_SAMPLES = uint64_t{1} << 20;
constexpr uint64_t LOOP_BYTES = LOOP_SAMPLES * 4;

struct FreeBytes {
  void operator()(uint8_t* bytes) const { std::free(bytes); }
};

// The loop of a seed, or nullptr when there is no memory for it: the copy
// only saves time, so the bytes are then computed as they are read.
const uint8_t* loopOf(uint64_t seed) {
  static std::unique_ptr<uint8_t, FreeBytes> loop;
  static uint64_t loopSeed = 0;
  if (!loop) loop.reset(static_cast<uint8_t*>(std::malloc(LOOP_BYTES)));
  if (!loop) return nullptr;
  if (loopSeed != seed + 1) {
    fillAudio(seed, 0, loop.get(), LOOP_BYTES);
    loopSeed = seed + 1;  // 0 stands for no loop made yet
  }
  return loop.get();
}

void fillLooped(uint64_t seed, int64_t position, uint8_t* out, size_t length) {
  const uint8_t* loop = loopOf(seed);
  uint64_t at = static_cast<uint64_t>(position) % LOOP_BYTES;
  while (length > 0) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(length, LOOP_BYTES - at));
    if (loop != nullptr)
      std::memcpy(out, loop + at, n);
    else
      fillAudio(seed, static_cast<int64_t>(at), out, n);
    out += n;
    length -= n;
    at = 0;
  }
}

// Data-track bytes: pseudo-random, never zero, so they never pass for silence.
void fillData(uint64_t seed, int64_t position, uint8_t* out, size_t length) {
  const uint64_t dataSeed = mix64(seed ^ 0x3C6EF372FE94F82Bull);
  uint64_t wordIndex = UINT64_MAX;
  uint64_t word = 0;
  for (size_t i = 0; i < length; ++i) {
    uint64_t p = static_cast<uint64_t>(position) + i;
    if (p >> 3 != wordIndex) {
      wordIndex = p >> 3;
      word = mix64(dataSeed + wordIndex * GOLDEN_GAMMA);
    }
    uint8_t b = static_cast<uint8_t>(word >> ((p & 7) * 8));
    out[i] = b == 0 ? 0x5A : b;
  }
}

// A steady tone: the sine's phase is a whole fraction of the sample rate,
// so a tone of F Hz repeats exactly every 44100 / gcd(F, 44100) samples.
void fillTone(const ToneRange& tone, uint64_t seed, int64_t position, uint8_t* out, size_t length) {
  const uint64_t ditherSeed = mix64(seed ^ 0xA54FF53A5F1D36F1ull);
  uint8_t sample[4];
  for (size_t i = 0; i < length;) {
    const uint64_t p = static_cast<uint64_t>(position) + i;
    const uint64_t index = p / 4;
    const double angle = 2 * 3.141592653589793 * static_cast<double>(index * tone.hertz % 44100) / 44100;
    const int32_t wave = static_cast<int32_t>(std::lround(8000 * std::sin(angle)));
    const uint64_t noise = mix64(ditherSeed + index * GOLDEN_GAMMA);
    const uint64_t spread = 2 * uint64_t{tone.dither} + 1;
    for (int channel = 0; channel < 2; ++channel) {
      const int64_t dither = static_cast<int64_t>((noise >> (32 * channel)) % spread) - tone.dither;
      const int64_t value = std::max<int64_t>(-32768, std::min<int64_t>(32767, wave + dither));
      writeLe16(sample + 2 * channel, static_cast<uint16_t>(static_cast<int16_t>(value)));
    }
    for (size_t b = static_cast<size_t>(p % 4); b < 4 && i < length; ++b) out[i++] = sample[b];
  }
}

// The tone a sector holds, or nullptr.
const ToneRange* toneOf(const VirtualDriveConfig& config, int64_t sector) {
  for (const ToneRange& t : config.tones)
    if (sector >= t.sectors.first && sector <= t.sectors.last) return &t;
  return nullptr;
}

enum class SectorKind { Zero, Data, Tone, Audio };

SectorKind kindOf(const VirtualDriveConfig& config, int64_t sector) {
  if (sector < 0 || sector >= static_cast<int64_t>(config.discSectors)) return SectorKind::Zero;
  if (sectorInRanges(config.silence, sector)) return SectorKind::Zero;
  for (const VdriveTrack& t : config.tracks) {
    if (t.data && sector >= t.start && sector < int64_t{t.start} + t.length) return SectorKind::Data;
  }
  return toneOf(config, sector) != nullptr ? SectorKind::Tone : SectorKind::Audio;
}

int64_t floorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && a < 0) ? q - 1 : q;
}

}  // namespace

void synthSample(uint64_t seed, uint64_t sampleIndex, int16_t* left, int16_t* right) {
  uint8_t b[4];
  synthRun(seed, sampleIndex, 1, b);
  *left = readSample(b);
  *right = readSample(b + 2);
}

void readDiscBytes(const VirtualDriveConfig& config, int64_t position, uint8_t* out,
                   size_t length) {
  if (config.image != nullptr) {
    readImageBytes(*config.image, position, out, length);
    return;
  }
  const int64_t sectorSize = RAW_SECTOR_SIZE;
  while (length > 0) {
    int64_t sector = floorDiv(position, sectorSize);
    SectorKind kind = kindOf(config, sector);
    // Take the run of following sectors of the same kind in one go.
    int64_t runEnd = (sector + 1) * sectorSize;
    const ToneRange* tone = kind == SectorKind::Tone ? toneOf(config, sector) : nullptr;
    while (runEnd - position < static_cast<int64_t>(length) && kindOf(config, runEnd / sectorSize) == kind &&
           (tone == nullptr || toneOf(config, runEnd / sectorSize) == tone)) {
      runEnd += sectorSize;
    }
    size_t n = static_cast<size_t>(std::min<int64_t>(runEnd - position, static_cast<int64_t>(length)));
    switch (kind) {
      case SectorKind::Zero: std::memset(out, 0, n); break;
      case SectorKind::Data: fillData(config.seed, position, out, n); break;
      case SectorKind::Tone: fillTone(*tone, config.seed, position, out, n); break;
      case SectorKind::Audio:
        if (config.loopedMusic)
          fillLooped(config.seed, position, out, n);
        else
          fillAudio(config.seed, position, out, n);
        break;
    }
    out += n;
    position += n;
    length -= n;
  }
  static_assert(SAMPLES_PER_SECTOR == 588, "588 stereo samples to a sector");
}
