#include "output/output_stream.h"

#include <cstring>

#include "base/little_endian.h"
#include "base/sectors.h"

static_assert(uint64_t{WAV_MAX_EXACT_SECTORS} * RAW_SECTOR_SIZE + 36 <= 0xFFFFFFFFu &&
                  uint64_t{WAV_MAX_EXACT_SECTORS + 1} * RAW_SECTOR_SIZE > 0xFFFFFFFFu,
              "the longest range whose header sizes are exact");

namespace {

// A size for a 32-bit header field: the value, or 0xFFFFFFFF when it is larger.
uint32_t saturated(uint64_t value) { return value > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(value); }

}  // namespace

std::FILE* openOutput(const char* name) {
  if (std::strcmp(name, "-") == 0) {
    // POSIX streams translate nothing: standard output is already binary.
    return stdout;
  }
  return std::fopen(name, "wb");
}

void makeWavHeader(uint32_t sectorCount, uint8_t header[WAV_HEADER_SIZE]) {
  const uint64_t dataBytes = uint64_t{sectorCount} * RAW_SECTOR_SIZE;
  std::memcpy(header + 0, "RIFF", 4);
  writeLe32(header + 4, saturated(dataBytes + 36));
  std::memcpy(header + 8, "WAVE", 4);
  std::memcpy(header + 12, "fmt ", 4);
  writeLe32(header + 16, 16);      // format chunk size
  writeLe16(header + 20, 1);       // PCM
  writeLe16(header + 22, 2);       // channels
  writeLe32(header + 24, 44100);   // samples per second
  writeLe32(header + 28, 176400);  // bytes per second
  writeLe16(header + 32, 4);       // block alignment
  writeLe16(header + 34, 16);      // bits per sample
  std::memcpy(header + 36, "data", 4);
  writeLe32(header + 40, saturated(dataBytes));
}

void writeWavHeader(std::FILE* stream, uint32_t sectorCount) {
  uint8_t header[WAV_HEADER_SIZE];
  makeWavHeader(sectorCount, header);
  (void)std::fwrite(header, 8, 1, stream);
  (void)std::fwrite(header + 8, WAV_HEADER_SIZE - 8, 1, stream);
  (void)std::fflush(stream);
}

bool writeBlock(std::FILE* stream, const uint8_t* data, uint32_t length) {
  if (length == 0) return true;
  return std::fwrite(data, length, 1, stream) == 1;
}

bool closeOutput(std::FILE* stream) {
  const bool flushed = std::fflush(stream) == 0;
  return std::fclose(stream) == 0 && flushed;
}

bool rewriteWavSizes(const char* name) {
  // Opened again by name: the grab's own stream may hold bytes that a full
  // disk refused, and its position cannot then be trusted.
  std::FILE* file = std::fopen(name, "r+b");
  if (file == nullptr) return false;
  // The seek comes first: a pipe fails it, where a read would wait for data.
  uint8_t header[WAV_HEADER_SIZE];
  bool done = false;
  const long size = std::fseek(file, 0, SEEK_END) == 0 ? std::ftell(file) : -1;
  if (size >= static_cast<long>(WAV_HEADER_SIZE) && std::fseek(file, 0, SEEK_SET) == 0 &&
      std::fread(header, WAV_HEADER_SIZE, 1, file) == 1 && std::memcmp(header, "RIFF", 4) == 0 &&
      std::memcmp(header + 8, "WAVE", 4) == 0 && std::memcmp(header + 36, "data", 4) == 0) {
    {
      const uint64_t dataBytes = static_cast<uint64_t>(size) - WAV_HEADER_SIZE;
      uint8_t riffSize[4];
      uint8_t dataSize[4];
      writeLe32(riffSize, saturated(dataBytes + 36));
      writeLe32(dataSize, saturated(dataBytes));
      done = std::fseek(file, 4, SEEK_SET) == 0 && std::fwrite(riffSize, 4, 1, file) == 1 &&
             std::fseek(file, 40, SEEK_SET) == 0 && std::fwrite(dataSize, 4, 1, file) == 1;
    }
  }
  return std::fclose(file) == 0 && done;
}
