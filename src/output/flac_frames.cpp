/*
 * Encodes one segment of 16-bit stereo audio with libFLAC and renumbers its frames to their place
 * in the whole track. encodeFlacSegment runs a new stream through the encoder, collectFrame
 * gathers the frames, numbered from 0, in the encoder object, and renumberFlacFrame copies each to
 * the caller's segment with its new number and checksums. The encoder object holds the working
 * buffers, so it can serve one segment after another but only one thread at a time.
 */
#include "output/flac_frames.h"

#include <FLAC/stream_encoder.h>

#include <new>

#include "base/sectors.h"

namespace {

constexpr uint32_t SEGMENT_TARGET = 128 * 1024;  // samples a segment comes near
constexpr uint32_t CONVERT_SAMPLES = 4096;       // samples converted for libFLAC at once

uint8_t crc8(const uint8_t* data, size_t length) {
  uint8_t crc = 0;
  for (size_t i = 0; i < length; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = static_cast<uint8_t>(crc & 0x80 ? (crc << 1) ^ 0x07 : crc << 1);
  }
  return crc;
}

// Each entry is the effect of one byte on a CRC-16 with polynomial 0x8005, so crc16 takes a byte
// per step instead of a bit.
struct Crc16Table {
  uint16_t entry[256];
  Crc16Table() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint16_t crc = static_cast<uint16_t>(i << 8);
      for (int bit = 0; bit < 8; ++bit) crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x8005 : crc << 1);
      entry[i] = crc;
    }
  }
};

uint16_t crc16(const uint8_t* data, size_t length) {
  static const Crc16Table table;
  uint16_t crc = 0;
  for (size_t i = 0; i < length; ++i) crc = static_cast<uint16_t>(crc << 8 ^ table.entry[(crc >> 8) ^ data[i]]);
  return crc;
}

// The bytes of a frame number in FLAC's UTF-8-like coding.
size_t codeNumber(uint32_t number, uint8_t out[6]) {
  if (number < 0x80) {
    out[0] = static_cast<uint8_t>(number);
    return 1;
  }
  size_t length = number < 0x800 ? 2 : number < 0x10000 ? 3 : number < 0x200000 ? 4 : number < 0x4000000 ? 5 : 6;
  // 300 (0x12C) takes two bytes: its low six bits go into the last as 0xAC, and the remaining 4
  // joins the length mark 0xC0 as 0xC4.
  for (size_t i = length - 1; i > 0; --i) {
    out[i] = static_cast<uint8_t>(0x80 | (number & 0x3F));
    number >>= 6;
  }
  out[0] = static_cast<uint8_t>((0xFF00 >> length) | number);
  return length;
}

// The length of the coded number that begins with this byte; 0 when no
// number begins so.
size_t codedLength(uint8_t first) {
  size_t ones = 0;
  while (ones < 8 && (first & (0x80 >> ones)) != 0) ++ones;
  // No leading one bit is a single byte, two to seven give the length. A lone one marks a
  // continuation byte, and eight are no valid start.
  if (ones == 0) return 1;
  return ones >= 2 && ones <= 7 ? ones : 0;
}

FLAC__StreamEncoderWriteStatus collectFrame(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes,
                                            uint32_t samples, uint32_t, void* state) {
  // The stream's header comes with no samples: only the frames are kept.
  if (samples == 0) return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
  FlacSegment* segment = static_cast<FlacSegment*>(state);
  segment->bytes.insert(segment->bytes.end(), buffer, buffer + bytes);
  segment->frameSizes.push_back(static_cast<uint32_t>(bytes));
  segment->frameSamples.push_back(samples);
  return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

}  // namespace

struct FlacSegmentEncoder {
  FLAC__StreamEncoder* encoder;
  FlacSegment numberedFromZero;  // the frames as libFLAC numbers them
  FLAC__int32 samples[2 * CONVERT_SAMPLES];
};

uint32_t flacBlockSize(uint32_t level) {
  // libFLAC's levels 0 to 2 use blocks of 1152 samples, the others 4096.
  return level <= 2 ? 1152 : 4096;
}

uint32_t flacSegmentSamples(uint32_t level) {
  const uint32_t block = flacBlockSize(level);
  // Rounded up to whole blocks: level 0 gives 114 blocks of 1152, 131328 samples; level 5 gives 32
  // of 4096, 131072. Segment 2 thus starts at frame 228 or 64.
  return (SEGMENT_TARGET + block - 1) / block * block;
}

uint32_t flacSegmentFirstFrame(uint32_t level, uint32_t segment) {
  return segment * (flacSegmentSamples(level) / flacBlockSize(level));
}

FlacSegmentEncoder* newFlacSegmentEncoder() {
  FlacSegmentEncoder* e = new (std::nothrow) FlacSegmentEncoder;
  if (e == nullptr) return nullptr;
  e->encoder = FLAC__stream_encoder_new();
  if (e->encoder == nullptr) {
    delete e;
    return nullptr;
  }
  return e;
}

void freeFlacSegmentEncoder(FlacSegmentEncoder* e) {
  if (e == nullptr) return;
  FLAC__stream_encoder_delete(e->encoder);
  delete e;
}

bool encodeFlacSegment(FlacSegmentEncoder* e, uint32_t level, const uint8_t* audio, size_t length,
                       uint32_t firstFrame, FlacSegment* numbered) {
  FlacSegment* segment = &e->numberedFromZero;
  segment->bytes.clear();
  segment->frameSizes.clear();
  segment->frameSamples.clear();
  FLAC__StreamEncoder* f = e->encoder;
  // Set for every segment, because finishing a stream returns libFLAC's encoder to its defaults.
  const bool set = FLAC__stream_encoder_set_channels(f, 2) && FLAC__stream_encoder_set_bits_per_sample(f, 16) &&
                   FLAC__stream_encoder_set_sample_rate(f, 44100) &&
                   FLAC__stream_encoder_set_compression_level(f, level) &&
                   FLAC__stream_encoder_set_blocksize(f, flacBlockSize(level));
  if (!set || FLAC__stream_encoder_init_stream(f, collectFrame, nullptr, nullptr, nullptr, segment) !=
                  FLAC__STREAM_ENCODER_INIT_STATUS_OK)
    return false;
  bool ok = true;
  const size_t samples = length / BYTES_PER_SAMPLE;
  for (size_t at = 0; ok && at < samples;) {
    const size_t n = samples - at < CONVERT_SAMPLES ? samples - at : CONVERT_SAMPLES;
    const uint8_t* p = audio + at * BYTES_PER_SAMPLE;
    // Bytes FF FF become -1: the cast to int16_t gives the sign before the value is widened for
    // libFLAC.
    for (size_t i = 0; i < 2 * n; ++i) e->samples[i] = static_cast<int16_t>(p[2 * i] | p[2 * i + 1] << 8);
    ok = FLAC__stream_encoder_process_interleaved(f, e->samples, static_cast<uint32_t>(n)) != 0;
    at += n;
  }
  // Finish runs even after a failed step, to end the stream. It also flushes a last block shorter
  // than the block size into collectFrame.
  ok = FLAC__stream_encoder_finish(f) && ok;
  numbered->bytes.clear();
  numbered->frameSizes.clear();
  numbered->frameSamples = segment->frameSamples;
  size_t at = 0;
  for (size_t i = 0; ok && i < segment->frameSizes.size(); ++i) {
    const size_t before = numbered->bytes.size();
    ok = renumberFlacFrame(segment->bytes.data() + at, segment->frameSizes[i],
                           firstFrame + static_cast<uint32_t>(i), &numbered->bytes);
    // Measured anew, because a longer number makes the frame grow: frame 0 renumbered to 300 gains
    // one byte.
    numbered->frameSizes.push_back(static_cast<uint32_t>(numbered->bytes.size() - before));
    at += segment->frameSizes[i];
  }
  return ok;
}

bool renumberFlacFrame(const uint8_t* frame, size_t size, uint32_t number, std::vector<uint8_t>* out) {
  // Sync code and fixed block size, then the block size and rate codes, the
  // channels and sample size, the number, what the codes leave to the end
  // of the header, its CRC-8; the frame ends with a CRC-16.
  if (size < 8 || frame[0] != 0xFF || frame[1] != 0xF8) return false;
  const size_t numberLength = codedLength(frame[4]);
  if (numberLength == 0) return false;
  const uint8_t blockCode = frame[2] >> 4;
  const uint8_t rateCode = frame[2] & 0x0F;
  // Some block size and rate codes put the value itself after the number: a short last block of
  // 1000 samples takes code 7 and two more bytes.
  const size_t extra = (blockCode == 6 ? 1 : blockCode == 7 ? 2 : 0) + (rateCode == 12 ? 1 : rateCode >= 13 ? 2 : 0);
  const size_t headerLength = 4 + numberLength + extra + 1;
  if (size < headerLength + 2) return false;
  // The checks all lie before this, so a refused frame adds nothing to *out. frame must not point
  // into *out, since the inserts can move its memory.
  const size_t start = out->size();
  out->insert(out->end(), frame, frame + 4);
  uint8_t coded[6];
  out->insert(out->end(), coded, coded + codeNumber(number, coded));
  out->insert(out->end(), frame + 4 + numberLength, frame + 4 + numberLength + extra);
  // The CRC-8 covers the header so far. The CRC-16 below covers everything including it, so it
  // must be made last.
  out->push_back(crc8(out->data() + start, out->size() - start));
  out->insert(out->end(), frame + headerLength, frame + size - 2);
  const uint16_t crc = crc16(out->data() + start, out->size() - start);
  out->push_back(static_cast<uint8_t>(crc >> 8));
  out->push_back(static_cast<uint8_t>(crc));
  return true;
}
