#include "output/flac_writer.h"

#include <FLAC/metadata.h>
#include <FLAC/stream_encoder.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "output/output_stream.h"

namespace {

constexpr uint32_t BLOCK_SAMPLES = 4096;           // samples handed to libFLAC at once
constexpr uint32_t SEEK_POINT_SPACING = 10 * 44100;  // a seek point every ten seconds

}  // namespace

struct FlacWriter {
  FLAC__StreamEncoder* encoder;
  FLAC__StreamMetadata* metadata[4];  // tags, seek table, padding, picture
  std::FILE* file;     // the stream the encoder writes through our callbacks
  int fileError;       // errno of the first failed write, seek or close
  uint32_t metadataCount;
  FLAC__int32 block[2 * BLOCK_SAMPLES];  // left and right, interleaved
  uint32_t blockSamples;
  uint8_t pending[4];  // bytes of a sample not yet whole
  uint32_t pendingBytes;
  uint64_t samples;        // samples taken so far
  uint64_t totalSamples;   // samples announced
  bool failed;
};

namespace {

bool addTag(FLAC__StreamMetadata* tags, const char* name, const char* value) {
  FLAC__StreamMetadata_VorbisComment_Entry entry;
  return FLAC__metadata_object_vorbiscomment_entry_from_name_value_pair(&entry, name, value) &&
         FLAC__metadata_object_vorbiscomment_append_comment(tags, entry, false);
}

bool addPicture(FlacWriter* w, const FlacPicture& picture) {
  FLAC__StreamMetadata* block = FLAC__metadata_object_new(FLAC__METADATA_TYPE_PICTURE);
  if (block == nullptr) return false;
  w->metadata[w->metadataCount++] = block;
  block->data.picture.type = static_cast<FLAC__StreamMetadata_Picture_Type>(picture.type);
  block->data.picture.width = picture.width;
  block->data.picture.height = picture.height;
  block->data.picture.depth = picture.depth;
  char description[] = "";
  return FLAC__metadata_object_picture_set_mime_type(block, const_cast<char*>(picture.mimeType), true) &&
         FLAC__metadata_object_picture_set_description(block, reinterpret_cast<FLAC__byte*>(description), true) &&
         FLAC__metadata_object_picture_set_data(block, const_cast<FLAC__byte*>(picture.data),
                                                static_cast<FLAC__uint32>(picture.length), true);
}

void freeWriter(FlacWriter* w) {
  if (w->encoder != nullptr) FLAC__stream_encoder_delete(w->encoder);
  if (w->file != nullptr) std::fclose(w->file);
  for (uint32_t i = 0; i < w->metadataCount; ++i) FLAC__metadata_object_delete(w->metadata[i]);
  std::free(w);
}

bool flushBlock(FlacWriter* w) {
  if (w->blockSamples == 0) return true;
  const bool ok = FLAC__stream_encoder_process_interleaved(w->encoder, w->block, w->blockSamples) != 0;
  w->blockSamples = 0;
  return ok;
}

bool addSample(FlacWriter* w, const uint8_t* p) {
  ++w->samples;
  FLAC__int32* s = w->block + 2 * w->blockSamples;
  s[0] = static_cast<int16_t>(p[0] | p[1] << 8);
  s[1] = static_cast<int16_t>(p[2] | p[3] << 8);
  return ++w->blockSamples < BLOCK_SAMPLES || flushBlock(w);
}

// The encoder writes through these so that the reason of a failed write
// (a full disk, a file size limit) is kept for the message.
FLAC__StreamEncoderWriteStatus writeBytes(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes,
                                          uint32_t, uint32_t, void* state) {
  FlacWriter* w = static_cast<FlacWriter*>(state);
  errno = 0;
  if (bytes == 0 || std::fwrite(buffer, bytes, 1, w->file) == 1) return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
  if (w->fileError == 0) w->fileError = errno != 0 ? errno : EIO;
  return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
}

FLAC__StreamEncoderSeekStatus seekTo(const FLAC__StreamEncoder*, FLAC__uint64 offset, void* state) {
  FlacWriter* w = static_cast<FlacWriter*>(state);
  if (std::fseek(w->file, static_cast<long>(offset), SEEK_SET) == 0) return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
  if (w->fileError == 0) w->fileError = errno != 0 ? errno : EIO;
  return FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
}

FLAC__StreamEncoderTellStatus tellAt(const FLAC__StreamEncoder*, FLAC__uint64* offset, void* state) {
  const long at = std::ftell(static_cast<FlacWriter*>(state)->file);
  if (at < 0) return FLAC__STREAM_ENCODER_TELL_STATUS_ERROR;
  *offset = static_cast<FLAC__uint64>(at);
  return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
}

bool addTags(FLAC__StreamMetadata* comments, const FlacTags& tags) {
  char number[16];
  char total[16];
  std::snprintf(number, sizeof number, "%u", static_cast<unsigned>(tags.trackNumber));
  std::snprintf(total, sizeof total, "%u", static_cast<unsigned>(tags.trackTotal));
  bool ok = addTag(comments, "TRACKNUMBER", number) && addTag(comments, "TRACKTOTAL", total) &&
            (tags.musicBrainzDiscId[0] == 0 || addTag(comments, "MUSICBRAINZ_DISCID", tags.musicBrainzDiscId));
  for (size_t i = 0; ok && i < tags.moreCount; ++i) {
    if (tags.more[i].value[0] != 0) ok = addTag(comments, tags.more[i].name, tags.more[i].value);
  }
  return ok;
}

}  // namespace

FlacWriter* openFlacWriter(const char* path, uint64_t totalSamples, uint32_t level, const FlacTags& tags,
                           const char** fault) {
  std::FILE* file = std::strcmp(path, "-") == 0 ? nullptr : openOutput(path);
  if (file == nullptr) {
    *fault = "cannot be created";
    return nullptr;
  }
  return openFlacWriterOn(file, totalSamples, level, tags, fault);
}

FlacWriter* openFlacWriterOn(std::FILE* file, uint64_t totalSamples, uint32_t level,
                             const FlacTags& tags, const char** fault) {
  FlacWriter* w = static_cast<FlacWriter*>(std::calloc(1, sizeof(FlacWriter)));
  if (w == nullptr) {
    std::fclose(file);
    *fault = "out of memory";
    return nullptr;
  }
  w->file = file;
  w->encoder = FLAC__stream_encoder_new();
  FLAC__StreamMetadata* comments = FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT);
  if (comments != nullptr) w->metadata[w->metadataCount++] = comments;
  FLAC__StreamMetadata* seekTable = FLAC__metadata_object_new(FLAC__METADATA_TYPE_SEEKTABLE);
  if (seekTable != nullptr) w->metadata[w->metadataCount++] = seekTable;
  FLAC__StreamMetadata* padding = FLAC__metadata_object_new(FLAC__METADATA_TYPE_PADDING);
  if (padding != nullptr) {
    padding->length = FLAC_TAG_PADDING;
    w->metadata[w->metadataCount++] = padding;
  }
  const bool tagged = comments != nullptr && padding != nullptr && addTags(comments, tags) &&
                      (tags.picture.data == nullptr || addPicture(w, tags.picture));
  const bool seekable =
      seekTable != nullptr &&
      (totalSamples == 0 ||
       (FLAC__metadata_object_seektable_template_append_spaced_points_by_samples(
            seekTable, SEEK_POINT_SPACING, totalSamples) &&
        FLAC__metadata_object_seektable_template_sort(seekTable, true)));
  if (w->encoder == nullptr || !tagged || !seekable) {
    freeWriter(w);
    *fault = "out of memory";
    return nullptr;
  }
  w->totalSamples = totalSamples;
  FLAC__StreamEncoder* e = w->encoder;
  const bool set = FLAC__stream_encoder_set_channels(e, 2) && FLAC__stream_encoder_set_bits_per_sample(e, 16) &&
                   FLAC__stream_encoder_set_sample_rate(e, 44100) &&
                   FLAC__stream_encoder_set_compression_level(e, level) &&
                   FLAC__stream_encoder_set_total_samples_estimate(e, totalSamples) &&
                   FLAC__stream_encoder_set_metadata(e, w->metadata, w->metadataCount);
  if (!set) {
    freeWriter(w);
    *fault = "the FLAC encoder refused its settings";
    return nullptr;
  }
  if (FLAC__stream_encoder_init_stream(e, writeBytes, seekTo, tellAt, nullptr, w) !=
      FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
    freeWriter(w);
    *fault = "the FLAC encoder could not start";
    return nullptr;
  }
  return w;
}

bool writeFlacAudio(FlacWriter* w, const uint8_t* data, uint32_t length) {
  if (w->failed) return false;
  bool ok = true;
  if (w->pendingBytes > 0) {
    while (w->pendingBytes < 4 && length > 0) {
      w->pending[w->pendingBytes++] = *data++;
      --length;
    }
    if (w->pendingBytes < 4) return true;
    ok = addSample(w, w->pending);
    w->pendingBytes = 0;
  }
  for (; ok && length >= 4; data += 4, length -= 4) ok = addSample(w, data);
  for (; ok && length > 0; --length) w->pending[w->pendingBytes++] = *data++;
  w->failed = !ok;
  return ok;
}

int flacWriterError(const FlacWriter* w) { return w->fileError; }

bool finishFlacWriter(FlacWriter* w, int* fileError) {
  if (w == nullptr) return true;
  bool ok = !w->failed && w->pendingBytes == 0 && w->samples == w->totalSamples && flushBlock(w);
  // finish() completes the header through the seek callback.
  ok = FLAC__stream_encoder_finish(w->encoder) && ok;
  errno = 0;
  const bool flushed = std::fflush(w->file) == 0;
  if (!flushed && w->fileError == 0) w->fileError = errno != 0 ? errno : EIO;
  errno = 0;
  const bool closed = std::fclose(w->file) == 0;
  if (!closed && w->fileError == 0) w->fileError = errno != 0 ? errno : EIO;
  w->file = nullptr;
  ok = ok && flushed && closed;
  if (fileError != nullptr) *fileError = w->fileError;
  freeWriter(w);
  return ok;
}

bool addFlacTags(const char* path, const FlacTag* tags, size_t count, const char** fault) {
  FLAC__Metadata_Chain* chain = FLAC__metadata_chain_new();
  FLAC__Metadata_Iterator* it = FLAC__metadata_iterator_new();
  bool ok = chain != nullptr && it != nullptr;
  *fault = "out of memory";
  if (ok && !FLAC__metadata_chain_read(chain, path)) {
    *fault = "cannot be read as a FLAC file";
    ok = false;
  }
  FLAC__StreamMetadata* comments = nullptr;
  if (ok) {
    FLAC__metadata_iterator_init(it, chain);
    do {
      if (FLAC__metadata_iterator_get_block_type(it) == FLAC__METADATA_TYPE_VORBIS_COMMENT)
        comments = FLAC__metadata_iterator_get_block(it);
    } while (comments == nullptr && FLAC__metadata_iterator_next(it));
    if (comments == nullptr) {
      *fault = "has no tags";
      ok = false;
    }
  }
  for (size_t i = 0; ok && i < count; ++i) {
    ok = FLAC__metadata_object_vorbiscomment_remove_entries_matching(comments, tags[i].name) >= 0 &&
         addTag(comments, tags[i].name, tags[i].value);
  }
  if (ok) {
    FLAC__metadata_chain_sort_padding(chain);
    ok = FLAC__metadata_chain_write(chain, true, false);
    if (!ok) *fault = "could not be written";
  }
  if (it != nullptr) FLAC__metadata_iterator_delete(it);
  if (chain != nullptr) FLAC__metadata_chain_delete(chain);
  return ok;
}
