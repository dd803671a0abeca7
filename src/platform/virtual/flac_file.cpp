/*
 * Presents a 16-bit stereo FLAC file as a run of plain PCM bytes that can be read from any offset,
 * using libFLAC's stream decoder. openFlacReader starts the decoder, reads the metadata and sizes
 * the frame buffer; readFlacBytes then copies out of the frame that decodeFrameOf makes current.
 * libFLAC calls back into functions such as readBytes, seekTo and takeFrame, which share their
 * state with the callers through the FlacReader passed as client data. closeFlacReader frees the
 * reader but leaves the file descriptor to whoever opened it.
 */
#include "platform/virtual/flac_file.h"

#include <FLAC/stream_decoder.h>
#include <unistd.h>

#include <cstring>
#include <new>

#include "platform/virtual/plain_file.h"

// Keeps one decoded frame, so a run of small reads inside it needs no further decoding. frameFirst
// and frameSamples describe what frame holds, and takeFrame updates them together with nextSample.
struct FlacReader {
  int fd = -1;
  uint64_t fileSize = 0;
  uint64_t filePosition = 0;    // where the decoder reads next in the file
  FLAC__StreamDecoder* decoder = nullptr;
  bool haveInfo = false;        // STREAMINFO seen and acceptable
  std::string fault;            // why the stream was refused
  uint64_t totalSamples = 0;
  uint32_t maxBlock = 0;        // the largest frame in samples
  uint8_t* frame = nullptr;     // the latest decoded frame as sample bytes
  uint64_t frameFirst = 0;      // its first sample
  uint32_t frameSamples = 0;    // its samples
  uint64_t nextSample = 0;      // the sample the next decoded frame starts at
  bool badFrame = false;        // a frame of another format came
};

namespace {

FlacReader* self(void* data) { return static_cast<FlacReader*>(data); }

FLAC__StreamDecoderReadStatus readBytes(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes,
                                        void* data) {
  FlacReader* r = self(data);
  if (r->filePosition >= r->fileSize) {
    *bytes = 0;
    return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
  }
  const uint64_t left = r->fileSize - r->filePosition;
  // *bytes comes in as the room in buffer and goes out as the count read. Limiting it to what is
  // left keeps readAt from being asked for bytes past the end.
  const size_t n = left < *bytes ? static_cast<size_t>(left) : *bytes;
  if (!readAt(r->fd, r->filePosition, buffer, n)) return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
  r->filePosition += n;
  *bytes = n;
  return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

FLAC__StreamDecoderSeekStatus seekTo(const FLAC__StreamDecoder*, FLAC__uint64 offset, void* data) {
  FlacReader* r = self(data);
  if (offset > r->fileSize) return FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
  // Moving this number is the whole seek, as readAt is given its offset with each call.
  r->filePosition = offset;
  return FLAC__STREAM_DECODER_SEEK_STATUS_OK;
}

FLAC__StreamDecoderTellStatus tell(const FLAC__StreamDecoder*, FLAC__uint64* offset, void* data) {
  *offset = self(data)->filePosition;
  return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

FLAC__StreamDecoderLengthStatus length(const FLAC__StreamDecoder*, FLAC__uint64* size, void* data) {
  *size = self(data)->fileSize;
  return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
}

FLAC__bool atEnd(const FLAC__StreamDecoder*, void* data) {
  return self(data)->filePosition >= self(data)->fileSize;
}

FLAC__StreamDecoderWriteStatus takeFrame(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                         const FLAC__int32* const buffer[], void* data) {
  FlacReader* r = self(data);
  const uint32_t n = frame->header.blocksize;
  // frame has room for maxBlock samples of four bytes, so a larger block must be refused before
  // the copy.
  if (r->frame == nullptr || n > r->maxBlock || frame->header.channels != 2 ||
      frame->header.bits_per_sample != 16) {
    r->badFrame = true;
    return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
  }
  uint8_t* out = r->frame;
  for (uint32_t i = 0; i < n; ++i, out += 4) {
    // The conversion to unsigned keeps the two's complement bits, so a sample of -2 is stored as
    // FE FF.
    const uint32_t left = static_cast<uint32_t>(buffer[0][i]);
    const uint32_t right = static_cast<uint32_t>(buffer[1][i]);
    out[0] = static_cast<uint8_t>(left);
    out[1] = static_cast<uint8_t>(left >> 8);
    out[2] = static_cast<uint8_t>(right);
    out[3] = static_cast<uint8_t>(right >> 8);
  }
  // The place comes from nextSample, not from the frame header, so decodeFrameOf has to set
  // nextSample before it seeks.
  r->frameFirst = r->nextSample;
  r->frameSamples = n;
  r->nextSample += n;
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void takeMetadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* data) {
  FlacReader* r = self(data);
  if (metadata->type != FLAC__METADATA_TYPE_STREAMINFO) return;
  const FLAC__StreamMetadata_StreamInfo& info = metadata->data.stream_info;
  if (info.channels != 2 || info.sample_rate != 44100 || info.bits_per_sample != 16) {
    // haveInfo stays false, which makes openFlacReader fail with this text.
    r->fault = std::to_string(info.channels) + " channels, " + std::to_string(info.sample_rate) + " Hz, " +
               std::to_string(info.bits_per_sample) + " bits: only 16-bit stereo at 44100 Hz is taken";
    return;
  }
  // FLAC uses 0 for an unknown length, and openFlacReader has to report the PCM size.
  if (info.total_samples == 0) {
    r->fault = "its length is not in its header";
    return;
  }
  r->totalSamples = info.total_samples;
  r->maxBlock = info.max_blocksize;
  r->haveInfo = true;
}

// libFLAC refuses to start without an error callback.
void noteError(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}

// Makes the frame holding sample current; false when it cannot be decoded.
bool decodeFrameOf(FlacReader* r, uint64_t sample) {
  if (sample >= r->frameFirst && sample < r->frameFirst + r->frameSamples) return true;
  // Reading on from the last frame needs no seek. After a frame of samples 4096 to 8191,
  // nextSample is 8192 and a request for 8192 goes straight to decoding, while one for 20000 seeks
  // first.
  if (sample != r->nextSample) {
    r->nextSample = sample;
    r->frameSamples = 0;
    if (!FLAC__stream_decoder_seek_absolute(r->decoder, sample)) {
      // A failed seek leaves the decoder needing a flush before it goes on.
      FLAC__stream_decoder_flush(r->decoder);
      r->nextSample = 0;
      r->frameFirst = 0;
      return false;
    }
    // The seek may already have delivered the frame that starts at sample.
    if (r->frameSamples > 0 && r->frameFirst == sample) return true;
  }
  const uint64_t before = r->nextSample;
  if (!FLAC__stream_decoder_process_single(r->decoder) || r->badFrame) return false;
  // The decoder can succeed without delivering a frame, as at the end of the stream, so nextSample
  // must have moved and the frame must hold the sample.
  return r->nextSample > before && sample >= r->frameFirst && sample < r->frameFirst + r->frameSamples;
}

}  // namespace

bool namesFlacFile(const std::string& name) {
  if (name.size() < 5) return false;
  std::string end = name.substr(name.size() - 5);
  for (char& c : end) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return end == ".flac";
}

FlacReader* openFlacReader(int fd, uint64_t fileSize, uint64_t* pcmBytes, std::string* fault) {
  uint8_t magic[4] = {0, 0, 0, 0};
  if (fileSize < 4 || !readAt(fd, 0, magic, 4) || std::memcmp(magic, "fLaC", 4) != 0) {
    *fault = "not a FLAC file";
    return nullptr;
  }
  FlacReader* r = new (std::nothrow) FlacReader;
  if (r == nullptr) {
    *fault = "out of memory";
    return nullptr;
  }
  r->fd = fd;
  r->fileSize = fileSize;
  r->decoder = FLAC__stream_decoder_new();
  if (r->decoder == nullptr ||
      FLAC__stream_decoder_init_stream(r->decoder, readBytes, seekTo, tell, length, atEnd, takeFrame,
                                       takeMetadata, noteError, r) != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
    closeFlacReader(r);
    *fault = "the FLAC decoder could not start";
    return nullptr;
  }
  const bool read = FLAC__stream_decoder_process_until_end_of_metadata(r->decoder) != 0;
  if (!read || !r->haveInfo) {
    *fault = !r->fault.empty() ? r->fault : "its header could not be read";
    // The fault text has to be copied before this call, which deletes r and its fault with it.
    closeFlacReader(r);
    return nullptr;
  }
  r->frame = new (std::nothrow) uint8_t[size_t{r->maxBlock} * 4];
  if (r->frame == nullptr) {
    closeFlacReader(r);
    *fault = "out of memory";
    return nullptr;
  }
  *pcmBytes = r->totalSamples * 4;
  return r;
}

bool readFlacBytes(FlacReader* r, uint64_t offset, uint8_t* out, size_t length) {
  while (length > 0) {
    const uint64_t sample = offset / 4;
    if (sample >= r->totalSamples || !decodeFrameOf(r, sample)) return false;
    // offset may fall inside a sample. With a frame of 4096 samples starting at sample 4096,
    // offset 20002 gives from 3618, and 12766 bytes remain.
    const uint64_t from = offset - r->frameFirst * 4;
    const uint64_t have = uint64_t{r->frameSamples} * 4 - from;
    const size_t n = have < length ? static_cast<size_t>(have) : length;
    std::memcpy(out, r->frame + from, n);
    out += n;
    offset += n;
    length -= n;
  }
  return true;
}

// Also takes a reader that openFlacReader gave up on halfway, where decoder or frame may still be
// nullptr.
void closeFlacReader(FlacReader* r) {
  if (r == nullptr) return;
  if (r->decoder != nullptr) FLAC__stream_decoder_delete(r->decoder);
  delete[] r->frame;
  delete r;
}
