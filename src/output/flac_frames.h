// A track's FLAC frames encoded in segments, each by an encoder of its own,
// so that several cores can encode one track side by side: a segment is a
// whole number of frames, and the frames of all segments, numbered again in
// order, are the track's stream. The cut into segments depends on the
// compression level alone, so the file is the same whoever encoded what.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The frames of one segment, numbered as the track's stream numbers them.
struct FlacSegment {
  std::vector<uint8_t> bytes;         // the frames, one after the other
  std::vector<uint32_t> frameSizes;   // bytes of each
  std::vector<uint32_t> frameSamples; // samples of each
};

// Stereo samples of a segment at the level: whole frames of its block size,
// about 128 Ki samples (512 KiB of audio). Every segment of a track but the
// last is this long.
uint32_t flacSegmentSamples(uint32_t level);

// The block size libFLAC uses at the level.
uint32_t flacBlockSize(uint32_t level);

struct FlacSegmentEncoder;  // one encoder, used for segment after segment

// nullptr when there is no memory for it.
FlacSegmentEncoder* newFlacSegmentEncoder();
void freeFlacSegmentEncoder(FlacSegmentEncoder* encoder);

// The number of the first frame of the track's segment numbered `segment` (from 0).
uint32_t flacSegmentFirstFrame(uint32_t level, uint32_t segment);

// Encodes length bytes of 16-bit little-endian stereo audio (whole samples,
// at most flacSegmentSamples) at the level into *segment, its frames
// numbered from firstFrame. False when the encoder failed.
bool encodeFlacSegment(FlacSegmentEncoder* encoder, uint32_t level, const uint8_t* audio, size_t length,
                       uint32_t firstFrame, FlacSegment* segment);

// Appends the frame (a whole FLAC frame of fixed block size) to *out with
// its frame number replaced by number, and its CRC-8 and CRC-16 made again.
// False when the bytes are not such a frame.
bool renumberFlacFrame(const uint8_t* frame, size_t size, uint32_t number, std::vector<uint8_t>* out);
