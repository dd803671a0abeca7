// ReplayGain 2.0 of the tracks of a rip: each track's loudness measured as
// its audio goes to the file (EBU R 128 through libebur128), and the gains
// to -18 LUFS of the track and of the album, with their sample peaks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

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

// "-6.54 dB" or "+1.20 dB"; the peak as "0.988312".
std::string gainText(double gain);
std::string peakText(double peak);
