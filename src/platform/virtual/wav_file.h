// The one kind of WAV file a disc image may use: 16-bit stereo PCM at
// 44100 Hz, whose data chunk holds the disc's samples as a drive delivers them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The header of a WAV file must end within this many bytes of its start.
constexpr size_t WAV_HEADER_LIMIT = 65536;

// Finds the data chunk of a WAV file by walking its chunks. head holds the
// first headLength bytes of the file (at most WAV_HEADER_LIMIT), fileSize is
// the whole file's size. Gives the data's offset and length in the file, or
// false with *fault naming what is wrong (no "Err: ", no file name).
bool findWavData(const uint8_t* head, size_t headLength, uint64_t fileSize, uint64_t* dataOffset,
                 uint64_t* dataLength, std::string* fault);
