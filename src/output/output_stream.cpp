#include "output/output_stream.h"

#include <cstring>

#include "cdrom/sectors.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

static_assert(uint64_t{WAV_MAX_EXACT_SECTORS} * RAW_SECTOR_SIZE + 36 <= 0xFFFFFFFFu &&
                  uint64_t{WAV_MAX_EXACT_SECTORS + 1} * RAW_SECTOR_SIZE > 0xFFFFFFFFu,
              "the longest range whose header sizes are exact");

namespace {

void put16(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}

void put32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// A size for a 32-bit header field: the value, or 0xFFFFFFFF when it is larger.
uint32_t saturated(uint64_t value) { return value > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(value); }

}  // namespace

std::FILE* openOutput(const char* name) {
  if (std::strcmp(name, "-") == 0) {
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    // POSIX streams translate nothing: standard output is already binary.
    return stdout;
  }
  return std::fopen(name, "wb");
}

void makeWavHeader(uint32_t sectorCount, uint8_t header[WAV_HEADER_SIZE]) {
  const uint64_t dataBytes = uint64_t{sectorCount} * RAW_SECTOR_SIZE;
  std::memcpy(header + 0, "RIFF", 4);
  put32(header + 4, saturated(dataBytes + 36));
  std::memcpy(header + 8, "WAVE", 4);
  std::memcpy(header + 12, "fmt ", 4);
  put32(header + 16, 16);      // format chunk size
  put16(header + 20, 1);       // PCM
  put16(header + 22, 2);       // channels
  put32(header + 24, 44100);   // samples per second
  put32(header + 28, 176400);  // bytes per second
  put16(header + 32, 4);       // block alignment
  put16(header + 34, 16);      // bits per sample
  std::memcpy(header + 36, "data", 4);
  put32(header + 40, saturated(dataBytes));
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

bool closeOutput(std::FILE* stream) { return std::fclose(stream) == 0; }
