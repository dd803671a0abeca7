// The bytes of a virtual disc. Nothing is stored: every byte is a pure
// function of the disc description and its position, so a disc of any size
// costs nothing and a test can compute what a grab should have written.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/virtual/vdrive_config.h"

// The synthetic music at one stereo sample (588 to a sector, sample 0 the
// first of sector 0): integer arithmetic only, the same on every machine.
void synthSample(uint64_t seed, uint64_t sampleIndex, int16_t* left, int16_t* right);

// Fills out with length bytes of the disc's byte stream from byte position
// (sector s starts at s * 2352; the position may be negative). Bytes outside
// [0, discSectors * 2352) and in silence ranges are zero, data-track sectors
// hold pseudo-random non-zero bytes, audio sectors hold 16-bit little-endian
// samples, left then right. A description with an opened image (its `disc`
// key) gives the image's bytes instead.
void readDiscBytes(const VirtualDriveConfig& config, int64_t position, uint8_t* out,
                   size_t length);
