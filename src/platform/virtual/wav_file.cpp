/*
 * Walks the RIFF chunks in the head of a WAV file, from byte 12 on, until it meets the data chunk.
 * A format chunk must come before that and pass the check for the one sample format taken; chunks
 * of other kinds are stepped over by their size. The offset and length are written only on
 * success, the fault only on failure.
 */
#include "platform/virtual/wav_file.h"

#include <cstring>

#include "base/little_endian.h"

namespace {

constexpr uint16_t FORMAT_PCM = 1;
constexpr uint16_t FORMAT_EXTENSIBLE = 0xFFFE;  // the real format is in the sub-format
constexpr uint32_t FORMAT_CHUNK_SIZE = 16;
constexpr uint32_t EXTENSIBLE_CHUNK_SIZE = 40;
constexpr size_t SUB_FORMAT_OFFSET = 24;  // in the format chunk's body

}  // namespace

bool findWavData(const uint8_t* head, size_t headLength, uint64_t fileSize, uint64_t* dataOffset,
                 uint64_t* dataLength, std::string* fault) {
  // From here on headLength <= fileSize, so any chunk header within the head also lies within the
  // file.
  if (headLength > fileSize) headLength = static_cast<size_t>(fileSize);
  if (headLength < 12 || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0) {
    *fault = "not a RIFF WAVE file";
    return false;
  }
  bool haveFormat = false;
  uint64_t pos = 12;
  for (;;) {
    if (pos + 8 > fileSize) {
      *fault = "the file ends before its 'data' chunk";
      return false;
    }
    // Tested after the file's end, so this fault means the file goes on but the head stops short
    // of the next chunk header.
    if (pos + 8 > headLength) {
      *fault = "no 'data' chunk in the first 64 KiB";
      return false;
    }
    const uint8_t* chunk = head + pos;
    const uint32_t size = readLe32(chunk + 4);
    const uint64_t body = pos + 8;
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (size < FORMAT_CHUNK_SIZE || body + size > headLength) {
        *fault = "a broken 'fmt ' chunk";
        return false;
      }
      const uint8_t* f = head + body;
      uint16_t format = readLe16(f);
      // An extensible chunk under 40 bytes keeps 0xFFFE as its format and is refused below.
      if (format == FORMAT_EXTENSIBLE && size >= EXTENSIBLE_CHUNK_SIZE)
        format = readLe16(f + SUB_FORMAT_OFFSET);
      const uint16_t channels = readLe16(f + 2);
      const uint32_t rate = readLe32(f + 4);
      const uint16_t bits = readLe16(f + 14);
      if (format != FORMAT_PCM || channels != 2 || rate != 44100 || bits != 16) {
        *fault = (format == FORMAT_PCM ? std::string("PCM") : "format " + std::to_string(format)) +
                 ", " + std::to_string(channels) + " channels, " + std::to_string(rate) + " Hz, " +
                 std::to_string(bits) + " bits: only 16-bit stereo PCM at 44100 Hz is taken";
        return false;
      }
      haveFormat = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!haveFormat) {
        *fault = "the 'data' chunk comes before the 'fmt ' chunk";
        return false;
      }
      // body is at most fileSize here, so the subtraction cannot wrap.
      if (size > fileSize - body) {
        *fault = "the file is shorter than its 'data' chunk says (" + std::to_string(size) +
                 " bytes, " + std::to_string(fileSize - body) + " there)";
        return false;
      }
      *dataOffset = body;
      *dataLength = size;
      return true;
    }
    // A 5-byte body at 20 puts the next header at 26.
    pos = body + size + (size & 1);  // chunks are padded to an even length
  }
}
