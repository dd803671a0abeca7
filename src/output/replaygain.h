// ReplayGain 2.0 of the tracks of a rip: each track's loudness measured as
// its audio goes to the file (EBU R 128 through libebur128), and the gains
// to -18 LUFS of the track and of the album, with their sample peaks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The loudness ReplayGain 2.0 brings every track to.
constexpr double REPLAYGAIN_REFERENCE_LUFS = -18.0;

struct LoudnessMeter;  // one track's measurement in the making

// A meter for 16-bit stereo at 44100 Hz; nullptr when it cannot be had.
LoudnessMeter* startLoudness();

// Adds length bytes of 16-bit little-endian stereo audio, in any pieces.
// False when the meter failed.
bool addLoudness(LoudnessMeter* meter, const uint8_t* data, size_t length);

// Frees the meter (nullptr is allowed).
void freeLoudness(LoudnessMeter* meter);

struct GainResult {
  bool measured = false;  // false for silence (nothing above the gate) or a failed meter
  double loudness = 0;    // integrated loudness, LUFS
  double gain = 0;        // REPLAYGAIN_REFERENCE_LUFS - loudness, dB
  double peak = 0;        // the largest sample, 1.0 at full scale
};

// The track's gain and peak from its meter.
GainResult trackGain(LoudnessMeter* meter);

// The album's, from every track's meter together.
GainResult albumGain(LoudnessMeter* const* meters, size_t count);

// A stretch of a track measured on its own, so that stretches can be
// measured side by side: the energies of the 400 ms blocks (one every
// 100 ms from the track's start, as the meter above takes them) that end
// inside it, and its largest sample. The samples just before the stretch
// (400 ms of them, fewer only near the track's start) are given as its
// lead-in, which settles the K-weighting filters and fills the first blocks.
struct LoudnessPart {
  std::vector<double> blocks;  // energies, in order
  double peak = 0;             // the largest sample, 1.0 at full scale
  bool ok = false;             // measured
};

// Samples of the lead-in a stretch needs.
constexpr size_t LOUDNESS_LEAD_IN_SAMPLES = 17640;

// Measures length bytes of 16-bit little-endian stereo audio that begin at
// sample firstSample of their track, after leadIn (the samples just before,
// whole samples). False when libebur128 failed.
bool measureLoudnessPart(const uint8_t* leadIn, size_t leadInLength, const uint8_t* audio, size_t length,
                         uint64_t firstSample, LoudnessPart* part);

// The gain and peak of gated blocks, as of a whole track or an album: the
// blocks of its stretches in any order, with their largest peak.
GainResult gainOfBlocks(const std::vector<double>& blocks, double peak);

// "-6.54 dB" or "+1.20 dB"; the peak as "0.988312".
std::string gainText(double gain);
std::string peakText(double peak);
