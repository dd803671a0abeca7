// Compares a grabbed file with the disc it was grabbed from: the true bytes
// come from the disc model of the .vdrive description, so a grab through a
// jittery, error-making drive can be proved exact.
#pragma once

#include <cstdint>
#include <string>

#include "platform/virtual/vdrive_config.h"

// What the comparison found.
struct GrabComparison {
  uint64_t audioBytes = 0;      // bytes of audio in the file (after a WAV header)
  int64_t shiftSamples = 0;     // byte i of the audio is disc byte firstSector * 2352 + 4 * shift + i
  uint64_t differingBytes = 0;  // bytes that differ from the disc under that shift
  int64_t firstDifference = -1; // offset in the audio of the first differing byte; -1 when none
};

// Compares the audio of the file at path (a 44-byte WAV header is skipped
// when the file starts with one) with the disc from firstSector on. The
// shift is the whole number of stereo samples, within maxShiftSamples either
// way, that best matches the audio from its first sound on: a grab writes its
// first chunk as read, so the drive's error on that read stays in the file.
// Returns false with *error set when the file cannot be read.
bool compareGrabFile(const VirtualDriveConfig& disc, const std::string& path, int32_t firstSector,
                     uint32_t maxShiftSamples, GrabComparison* result, std::string* error);

// Compares as compareGrabFile does, with the shift allowed up to the drive's
// jitter, against the disc of the description: the image it names (opened
// and closed again here) or the computed disc. Returns false with *error set
// to one "Err: " line when the image or the file cannot be read, or the first
// sector lies outside the disc.
bool compareGrabWithDrive(VirtualDriveConfig disc, const std::string& path, int32_t firstSector,
                          GrabComparison* result, std::string* error);

// The checker's one line (no line end): bit-exact with its shift, or the
// count of differing bytes and the first of them.
std::string describeComparison(const GrabComparison& comparison);
