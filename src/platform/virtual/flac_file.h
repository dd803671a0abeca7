// The FLAC files a disc image may name (a FILE of type WAVE whose name ends
// in .flac): 16-bit stereo at 44100 Hz, decoded through libFLAC into the
// same little-endian sample bytes a WAV file's data chunk holds, at any
// byte, sequential reads decoding each frame once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct FlacReader;  // an open FLAC file and its decoder

// True when the file name ends in .flac, in any case.
bool namesFlacFile(const std::string& name);

// Starts decoding the FLAC file behind fd (which stays the caller's, open
// for as long as the reader is). Gives the reader and *pcmBytes, the length
// of its decoded audio; or nullptr with *fault (no "Err: ", no file name).
FlacReader* openFlacReader(int fd, uint64_t fileSize, uint64_t* pcmBytes, std::string* fault);

// Fills out with length bytes of the decoded audio from byte offset, which
// must lie within it. False when the file cannot be decoded there.
bool readFlacBytes(FlacReader* reader, uint64_t offset, uint8_t* out, size_t length);

// Ends the decoder and frees the reader; nullptr is allowed.
void closeFlacReader(FlacReader* reader);
