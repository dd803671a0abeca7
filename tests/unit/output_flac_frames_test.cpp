// FLAC files encoded in segments: a frame numbered again keeps its audio and
// has sound checksums for any number; a file is the same byte for byte
// whoever encoded its segments and in whatever order, and libFLAC decodes it
// to its audio with its MD5 signature and seek table right.
#include <gtest/gtest.h>

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/sectors.h"
#include "output/flac_frames.h"
#include "output/flac_writer.h"
#include "output/md5.h"
#include "platform/virtual/disc_content.h"
#include "platform_test_support.h"
#include "test_files.h"

using namespace platform_test;

namespace {

// The CRCs of the format, bit by bit.
uint32_t crcBits(const uint8_t* data, size_t length, uint32_t poly, int width) {
  // Starts from 0, takes the high bit first and has no final inversion. With such a CRC, running
  // over data followed by its own checksum gives 0, and the tests below rely on that instead of
  // picking the stored value out.
  uint32_t crc = 0;
  const uint32_t top = 1u << (width - 1);
  // For 32 bits, 0 - 1 wraps to all ones, which avoids a shift by the full width, undefined in
  // C++. For 8 bits it is 256 - 1 = 255.
  const uint32_t mask = (width == 32 ? 0u : 1u << width) - 1;
  for (size_t i = 0; i < length; ++i) {
    crc ^= uint32_t{data[i]} << (width - 8);
    for (int b = 0; b < 8; ++b) crc = (crc & top ? (crc << 1) ^ poly : crc << 1) & mask;
  }
  return crc;
}

// The frame number of a frame and the length of the header before its CRC-8.
uint32_t frameNumber(const uint8_t* frame, size_t* headerLength) {
  // The number begins at the fifth byte, coded like UTF-8 but drawn out to six bytes. A first byte
  // below 0x80 is the number itself.
  uint32_t value = frame[4];
  size_t length = 1;
  if (value >= 0xC0) {
    length = value >= 0xFC ? 6 : value >= 0xF8 ? 5 : value >= 0xF0 ? 4 : value >= 0xE0 ? 3 : 2;
    // Drops the length marker from the first byte. For two bytes, 0xFF >> 3 leaves the low five
    // bits, so C2 80 gives 2, then 2 << 6 | 0 = 128.
    value &= 0xFFu >> (length + 1);
    for (size_t i = 1; i < length; ++i) value = value << 6 | (frame[4 + i] & 0x3F);
  }
  // Block size codes 6 and 7 put the size itself after the number, in one or two bytes, and these
  // belong to the header as well.
  const uint8_t blockCode = frame[2] >> 4;
  *headerLength = 4 + length + (blockCode == 6 ? 1 : blockCode == 7 ? 2 : 0);
  return value;
}

uint64_t bigEndian(const uint8_t* at, size_t bytes) {
  uint64_t value = 0;
  for (size_t i = 0; i < bytes; ++i) value = value << 8 | at[i];
  return value;
}

std::vector<uint8_t> music(size_t samples, uint64_t seed) {
  const VirtualDriveConfig disc = parsed("tracks = 30000\nseed = " + std::to_string(seed) + "\nsilence = 40-45\n");
  std::vector<uint8_t> audio(samples * BYTES_PER_SAMPLE);
  readDiscBytes(disc, 0, audio.data(), audio.size());
  return audio;
}

TEST(FlacFrames, ARenumberedFrameCarriesItsNumberItsAudioAndSoundChecksums) {
  // Three full blocks and a rest of 100 samples. 100 is not one of FLAC's standard block sizes, so
  // the last frame's header carries it in extra bytes that renumbering has to keep.
  const std::vector<uint8_t> audio = music(3 * 4096 + 100, 3);
  FlacSegmentEncoder* encoder = newFlacSegmentEncoder();
  ASSERT_NE(encoder, nullptr);
  FlacSegment segment;
  ASSERT_TRUE(encodeFlacSegment(encoder, 5, audio.data(), audio.size(), 0, &segment));
  freeFlacSegmentEncoder(encoder);
  ASSERT_EQ(segment.frameSizes.size(), 4u);
  EXPECT_EQ(segment.frameSamples, (std::vector<uint32_t>{4096, 4096, 4096, 100}));
  // The last frame, of a block size of its own, and the first.
  const size_t lastAt = segment.bytes.size() - segment.frameSizes.back();
  for (size_t at : {size_t{0}, lastAt}) {
    const uint8_t* frame = segment.bytes.data() + at;
    const size_t size = at == 0 ? segment.frameSizes[0] : segment.frameSizes.back();
    size_t oldHeader = 0;
    frameNumber(frame, &oldHeader);
    // The numbers lie on both sides of each step in coded length: 0x7F takes one byte and 0x80
    // two, 0x7FF two and 0x800 three, up to 0x7FFFFFFF, the largest that six bytes hold.
    for (uint32_t number : {0u, 0x7Fu, 0x80u, 0x7FFu, 0x800u, 0xFFFFu, 0x10000u, 0x1FFFFFu, 0x200000u, 0x3FFFFFFu,
                            0x4000000u, 0x7FFFFFFFu}) {
      SCOPED_TRACE(number);
      std::vector<uint8_t> out = {0xAA};  // appended to what is there
      ASSERT_TRUE(renumberFlacFrame(frame, size, number, &out));
      ASSERT_EQ(out[0], 0xAA);
      const uint8_t* renumbered = out.data() + 1;
      const size_t length = out.size() - 1;
      size_t header = 0;
      EXPECT_EQ(frameNumber(renumbered, &header), number);
      EXPECT_EQ(std::memcmp(renumbered, frame, 4), 0);
      // The length header + 1 takes in the CRC-8 itself, so the result has to be 0. The next check
      // does the same for the whole frame and its CRC-16.
      EXPECT_EQ(crcBits(renumbered, header + 1, 0x07, 8), 0u);
      EXPECT_EQ(crcBits(renumbered, length, 0x8005, 16), 0u);
      ASSERT_EQ(length - header, size - oldHeader);
      // The audio between the checksums must not change. The 3 bytes left out are the CRC-8 before
      // it and the CRC-16 after it, both of which depend on the number.
      EXPECT_EQ(std::memcmp(renumbered + header + 1, frame + oldHeader + 1, size - oldHeader - 3), 0);
    }
  }
  std::vector<uint8_t> out;
  // One byte into the frame there is no sync code, so this has to be refused.
  EXPECT_FALSE(renumberFlacFrame(segment.bytes.data() + 1, 100, 5, &out));
}

struct Decoded {
  std::vector<uint8_t> audio;
  bool finished = false;  // the MD5 signature held
};

FLAC__StreamDecoderWriteStatus keepAudio(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                         const FLAC__int32* const buffer[], void* state) {
  Decoded* d = static_cast<Decoded*>(state);
  for (uint32_t i = 0; i < frame->header.blocksize; ++i) {
    for (int c = 0; c < 2; ++c) {
      // libFLAC hands over each channel apart, in 32-bit integers. They are put back as
      // interleaved 16-bit samples, low byte first, the layout of the audio that was encoded.
      const int16_t s = static_cast<int16_t>(buffer[c][i]);
      d->audio.push_back(static_cast<uint8_t>(s));
      d->audio.push_back(static_cast<uint8_t>(s >> 8));
    }
  }
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void noMetadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata*, void*) {}
void onError(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* state) {
  // decode sets finished again at its end, so the extra byte is the lasting trace of an error.
  static_cast<Decoded*>(state)->finished = false;
  static_cast<Decoded*>(state)->audio.push_back(0xEE);  // shows in the comparison
}

Decoded decode(const std::string& path, uint64_t seekTo = 0) {
  Decoded d;
  FLAC__StreamDecoder* decoder = FLAC__stream_decoder_new();
  // Has to be set before the decoder is initialised. libFLAC gives up the MD5 check once a seek is
  // made, so finished tells something about the signature just for a decode from the start.
  FLAC__stream_decoder_set_md5_checking(decoder, true);
  EXPECT_EQ(FLAC__stream_decoder_init_file(decoder, path.c_str(), keepAudio, noMetadata, onError, &d),
            FLAC__STREAM_DECODER_INIT_STATUS_OK);
  if (seekTo > 0) {
    EXPECT_TRUE(FLAC__stream_decoder_seek_absolute(decoder, seekTo));
  }
  EXPECT_TRUE(FLAC__stream_decoder_process_until_end_of_stream(decoder));
  d.finished = FLAC__stream_decoder_finish(decoder) != 0;
  FLAC__stream_decoder_delete(decoder);
  return d;
}

TEST(FlacFrames, AFileIsTheSameWhoeverEncodesItsSegmentsAndDecodesWithItsSignature) {
  TempFolder dir;
  // At level 0 more than 2048 frames: numbers of one, two and three bytes.
  const struct {
    uint32_t level;
    size_t samples;
  } cases[] = {{0, 2049 * 1152 + 7}, {5, 300000}, {8, 4096 * 32}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    const std::vector<uint8_t> audio = music(c.samples, c.level + 1);
    FlacTags tags;
    tags.trackNumber = 3;
    tags.trackTotal = 9;
    const char* fault = "";
    // As it comes, in pieces that cut samples.
    FlacWriter* inline_ = openFlacWriter(dir.at("inline.flac").c_str(), c.samples, c.level, tags, &fault);
    ASSERT_NE(inline_, nullptr) << fault;
    for (size_t at = 0; at < audio.size(); at += 70001)
      ASSERT_TRUE(writeFlacAudio(inline_, audio.data() + at, static_cast<uint32_t>(std::min<size_t>(70001, audio.size() - at))));
    ASSERT_TRUE(finishFlacWriter(inline_));
    // In segments encoded last first, by encoders of their own.
    const size_t segmentBytes = size_t{flacSegmentSamples(c.level)} * BYTES_PER_SAMPLE;
    const size_t count = (audio.size() + segmentBytes - 1) / segmentBytes;
    std::vector<FlacSegment> segments(count);
    // Counts down from count - 1 to 0; the test comes before the decrement, so the unsigned index
    // does not wrap inside the loop. Each encoder is new and knows nothing of its neighbours, so
    // the number of its first frame has to be worked out from the segment's index.
    for (size_t i = count; i-- > 0;) {
      FlacSegmentEncoder* encoder = newFlacSegmentEncoder();
      const size_t from = i * segmentBytes;
      ASSERT_TRUE(encodeFlacSegment(encoder, c.level, audio.data() + from, std::min(segmentBytes, audio.size() - from),
                                    flacSegmentFirstFrame(c.level, static_cast<uint32_t>(i)), &segments[i]));
      freeFlacSegmentEncoder(encoder);
    }
    FlacWriter* apart = openFlacWriter(dir.at("apart.flac").c_str(), c.samples, c.level, tags, &fault);
    ASSERT_NE(apart, nullptr) << fault;
    for (const FlacSegment& s : segments) ASSERT_TRUE(writeFlacSegment(apart, s));
    Md5 md5;
    md5Add(&md5, audio.data(), audio.size());
    uint8_t signature[16];
    md5Finish(&md5, signature);
    // This writer gets encoded frames and not the audio, so the signature is computed here and
    // handed over before the file is finished.
    setFlacSignature(apart, signature);
    ASSERT_TRUE(finishFlacWriter(apart));
    EXPECT_TRUE(readFile(dir.at("inline.flac")) == readFile(dir.at("apart.flac")));
    // libFLAC decodes it to the audio, and the signature holds.
    const Decoded whole = decode(dir.at("apart.flac"));
    EXPECT_TRUE(whole.finished);
    EXPECT_TRUE(whole.audio == audio);
    // Sought through the seek table, the stream goes on from the sample asked for.
    const uint64_t seek = std::min<uint64_t>(c.samples - 1, 441000 + 17);
    const Decoded sought = decode(dir.at("apart.flac"), seek);
    ASSERT_EQ(sought.audio.size(), audio.size() - seek * BYTES_PER_SAMPLE);
    EXPECT_TRUE(std::equal(sought.audio.begin(), sought.audio.end(), audio.begin() + seek * BYTES_PER_SAMPLE));
    // The header: the frame sizes, and every seek point at the frame it names.
    const std::string file = readFile(dir.at("apart.flac"));
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(file.data());
    uint32_t smallest = UINT32_MAX;
    uint32_t largest = 0;
    for (const FlacSegment& seg : segments) {
      for (uint32_t size : seg.frameSizes) {
        smallest = std::min(smallest, size);
        largest = std::max(largest, size);
      }
    }
    // STREAMINFO's content begins at byte 8, after "fLaC" and a 4-byte block header. Two 2-byte
    // block sizes come first, so the frame sizes are at 12 and 15; the sample count is the low 36
    // bits of the five bytes from 21.
    EXPECT_EQ(bigEndian(bytes + 12, 3), smallest);
    EXPECT_EQ(bigEndian(bytes + 15, 3), largest);
    EXPECT_EQ(bigEndian(bytes + 21, 5) & 0xFFFFFFFFFull, c.samples);
    size_t at = 4;
    size_t seekTable = 0;
    size_t seekLength = 0;
    for (;;) {
      // Each metadata block begins with one byte for the last-block flag and the type, then a
      // 3-byte length. Type 3 is the seek table, and the audio frames begin where the last block
      // ends.
      const size_t length = static_cast<size_t>(bigEndian(bytes + at + 1, 3));
      if ((bytes[at] & 0x7F) == 3) {
        seekTable = at + 4;
        seekLength = length;
      }
      const bool last = (bytes[at] & 0x80) != 0;
      at += 4 + length;
      if (last) break;
    }
    const size_t firstFrame = at;
    const uint32_t block = flacBlockSize(c.level);
    // A seek point takes 18 bytes, and there is one for each 441000 samples begun: 300000 samples
    // give 1 and 2360455 give 6.
    ASSERT_EQ(seekLength / 18, (c.samples + 440999) / 441000);
    for (size_t p = 0; p < seekLength; p += 18) {
      SCOPED_TRACE(p / 18);
      const uint64_t sample = bigEndian(bytes + seekTable + p, 8);
      const uint64_t offset = bigEndian(bytes + seekTable + p + 8, 8);
      // Rounded down to the start of the frame that holds the target. With blocks of 1152, 441000
      // / 1152 is 382, so the second point names sample 440064. Its offset counts from the first
      // audio frame, not from the start of the file.
      EXPECT_EQ(sample, p / 18 * 441000 / block * block);
      ASSERT_LT(firstFrame + offset + 8, file.size());
      const uint8_t* frame = bytes + firstFrame + offset;
      EXPECT_EQ(frame[0], 0xFF);
      EXPECT_EQ(frame[1], 0xF8);
      size_t header = 0;
      EXPECT_EQ(frameNumber(frame, &header), sample / block);
      EXPECT_EQ(bigEndian(bytes + seekTable + p + 16, 2), std::min<uint64_t>(block, c.samples - sample));
    }
  }
}

}  // namespace
