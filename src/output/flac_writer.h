// A FLAC file of CD audio: open, write, finish, each giving whether it
// worked, as libFLAC's own encoder does. 16-bit stereo at 44100 Hz, tagged
// with the track's place on the disc. The audio is encoded in segments
// (flac_frames.h): here as it comes, or elsewhere, segments handed over in
// order; the file is the same either way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "output/flac_frames.h"

// One more Vorbis comment, such as ISRC or TITLE.
struct FlacTag {
  const char* name;
  const char* value;
};

// A picture embedded in the file (a PICTURE block).
struct FlacPicture {
  const uint8_t* data = nullptr;  // the image file's bytes; nullptr for none
  size_t length = 0;
  const char* mimeType = "image/jpeg";
  uint32_t type = 3;              // 3: the front cover
  uint32_t width = 0;             // pixels; 0 when not known
  uint32_t height = 0;
  uint32_t depth = 0;             // bits per pixel; 0 when not known
};

// The tags of a track's file (Vorbis comments).
struct FlacTags {
  uint32_t trackNumber = 0;             // TRACKNUMBER
  uint32_t trackTotal = 0;              // TRACKTOTAL
  const char* musicBrainzDiscId = "";   // MUSICBRAINZ_DISCID; empty for none
  const FlacTag* more = nullptr;        // further tags, in order; an empty value is left out
  size_t moreCount = 0;
  FlacPicture picture;                  // embedded when picture.data is set
};

// Bytes of the padding block after the tags, so that tags can be edited in
// place without rewriting the audio.
constexpr uint32_t FLAC_TAG_PADDING = 8192;

// Highest compression level; 5 is libFLAC's default.
constexpr uint32_t FLAC_HIGHEST_LEVEL = 8;

struct FlacWriter;  // an open FLAC file being written

// Creates or truncates the file at path and starts a stream of totalSamples
// stereo samples (for the header and a seek table every ten seconds) at the
// compression level. nullptr when the file cannot be opened or the encoder
// not started; *fault then says which (no "Err: ", no path).
FlacWriter* openFlacWriter(const char* path, uint64_t totalSamples, uint32_t level,
                           const FlacTags& tags, const char** fault);

// The same on a stream opened for writing, which the writer then owns and
// closes, also when it gives nullptr.
FlacWriter* openFlacWriterOn(std::FILE* file, uint64_t totalSamples, uint32_t level, const FlacTags& tags,
                             const char** fault);

// The error number of the first write, seek or close of the file that
// failed, 0 while none has.
int flacWriterError(const FlacWriter* writer);

// Encodes length bytes of 16-bit little-endian stereo audio; the bytes may
// cut samples anywhere. False when the encoder or the file failed.
bool writeFlacAudio(FlacWriter* writer, const uint8_t* data, uint32_t length);

// Writes the next segment's frames, encoded elsewhere and numbered for
// their place (flacSegmentFirstFrame). Not to be mixed with writeFlacAudio
// in one file. False when the file failed or the frames go past the samples
// announced.
bool writeFlacSegment(FlacWriter* writer, const FlacSegment& segment);

// The MD5 signature of the audio of segments encoded elsewhere, for the
// header; without it the header holds the signature of what writeFlacAudio took.
void setFlacSignature(FlacWriter* writer, const uint8_t md5[16]);

// Ends the stream, completes the header, closes the file and frees the
// writer (nullptr is allowed). False when anything of that failed, or when
// fewer or more samples came than were announced. *fileError, when given,
// receives flacWriterError as the file was closed.
bool finishFlacWriter(FlacWriter* writer, int* fileError = nullptr);

// Adds tags to the Vorbis comments of the finished FLAC file at path,
// replacing those of the same names, in the padding when they fit. False
// with *fault when the file cannot be read or written.
bool addFlacTags(const char* path, const FlacTag* tags, size_t count, const char** fault);
