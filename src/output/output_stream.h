// The output stream: a file, or standard output when the name is "-", that
// receives an optional 44-byte RIFF WAVE header and then the raw sector bytes
// exactly as the drive delivered them.
#pragma once

#include <cstdint>
#include <cstdio>

constexpr uint32_t WAV_HEADER_SIZE = 44;

// Sector counts above this give a data size that the header's 32-bit fields
// cannot hold; the sizes of such a header are 0xFFFFFFFF.
constexpr uint32_t WAV_MAX_EXACT_SECTORS = 1826091;

// Opens the output for binary writing through a buffered stream: standard
// output when name is exactly "-", else the file name, created or truncated.
// Gives nullptr when it cannot be opened.
std::FILE* openOutput(const char* name);

// The header of a WAV file of sectorCount raw sectors: PCM, 2 channels,
// 44100 samples per second, 16 bits, all numbers little-endian.
void makeWavHeader(uint32_t sectorCount, uint8_t header[WAV_HEADER_SIZE]);

// Writes the header for sectorCount sectors, the first 8 bytes and the other
// 36 in two writes, and flushes the stream. Neither the writes nor the flush
// are checked: a full medium shows at the first block not taken.
void writeWavHeader(std::FILE* stream, uint32_t sectorCount);

// Writes `length` bytes from data as one item. Gives whether the block was
// taken whole; a block of 0 bytes writes nothing and counts as taken.
bool writeBlock(std::FILE* stream, const uint8_t* data, uint32_t length);

// Flushes and closes the stream, standard output included. Gives whether
// every buffered byte was written and the close succeeded.
bool closeOutput(std::FILE* stream);

// Rewrites the RIFF and data sizes of the closed WAV file `name` to the bytes
// it holds after its header, so that a grab that ended early leaves a header
// that tells the truth. Gives false, changing nothing, when the file does
// not begin with a WAV header or cannot be read back and sought (a pipe, a
// device), or when the rewrite fails.
bool rewriteWavSizes(const char* name);
