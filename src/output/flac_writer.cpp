/*
 * Writes a FLAC file whose header is laid out by libFLAC but whose frames come from segments
 * encoded apart. openFlacWriterOn captures the header and writes it once to hold its place. Audio
 * then arrives through writeFlacAudio, which gathers and encodes segments itself, or as ready
 * segments through writeFlacSegment; both end in appendFrames, which updates counts and seek
 * points in memory. finishFlacWriter completes the header, writes it over the first and frees the
 * writer. Once failed is set, further audio is refused. addFlacTags stands apart and edits the
 * tags of an existing file.
 */
#include "output/flac_writer.h"

#include <FLAC/metadata.h>
#include <FLAC/stream_encoder.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "base/sectors.h"
#include "output/md5.h"
#include "output/output_stream.h"

namespace {

constexpr uint32_t SEEK_POINT_SPACING = 10 * 44100;  // a seek point every ten seconds

// Where the header's fields lie: "fLaC", then the STREAMINFO block's own
// header and its 34 bytes.
constexpr size_t STREAMINFO_AT = 8;
constexpr size_t SEEK_POINT_BYTES = 18;
constexpr uint8_t SEEKTABLE_TYPE = 3;

}  // namespace

// The state of one file being written. It owns file and encoder; frames, samples and segments do
// not count the audio still waiting in segmentAudio.
struct FlacWriter {
  std::FILE* file = nullptr;   // the file, from its header to its last frame
  int fileError = 0;           // errno of the first failed write, seek or close
  uint32_t level = 5;
  std::vector<uint8_t> header;       // as libFLAC lays it out: completed when the stream ends
  size_t seekTableAt = 0;            // the seek table's first point in header; 0 for none
  std::vector<uint64_t> seekSamples; // the sample each seek point is for
  size_t nextSeekPoint = 0;          // the first point whose frame has not come
  uint32_t frames = 0;               // frames written
  uint64_t frameBytes = 0;           // their bytes
  uint32_t smallestFrame = 0;
  uint32_t largestFrame = 0;
  uint64_t samples = 0;              // samples taken so far
  uint64_t totalSamples = 0;         // samples announced
  uint32_t segments = 0;             // segments written
  Md5 md5;                           // of the audio written through writeFlacAudio
  uint8_t signature[16] = {};        // the signature given for segments encoded elsewhere
  bool hasSignature = false;
  // For audio handed over as it comes: the segment being filled and the
  // encoder that encodes it.
  std::vector<uint8_t> segmentAudio;
  FlacSegment segment;
  FlacSegmentEncoder* encoder = nullptr;
  // Set by the first failure and left set, so that finishFlacWriter reports it even when later
  // steps would succeed.
  bool failed = false;
};

namespace {

bool addTag(FLAC__StreamMetadata* tags, const char* name, const char* value) {
  FLAC__StreamMetadata_VorbisComment_Entry entry;
  // libFLAC allocates the entry's text here, and the append without a copy hands it over to tags,
  // which then frees it.
  return FLAC__metadata_object_vorbiscomment_entry_from_name_value_pair(&entry, name, value) &&
         FLAC__metadata_object_vorbiscomment_append_comment(tags, entry, false);
}

// A PICTURE block of the picture; nullptr when there is no memory for it.
FLAC__StreamMetadata* pictureBlock(const FlacPicture& picture) {
  FLAC__StreamMetadata* block = FLAC__metadata_object_new(FLAC__METADATA_TYPE_PICTURE);
  if (block == nullptr) return nullptr;
  block->data.picture.type = static_cast<FLAC__StreamMetadata_Picture_Type>(picture.type);
  block->data.picture.width = picture.width;
  block->data.picture.height = picture.height;
  block->data.picture.depth = picture.depth;
  char description[] = "";
  // Each call copies what it is given, so the picture's buffers remain the caller's and
  // description may live on the stack.
  if (FLAC__metadata_object_picture_set_mime_type(block, const_cast<char*>(picture.mimeType), true) &&
      FLAC__metadata_object_picture_set_description(block, reinterpret_cast<FLAC__byte*>(description), true) &&
      FLAC__metadata_object_picture_set_data(block, const_cast<FLAC__byte*>(picture.data),
                                             static_cast<FLAC__uint32>(picture.length), true))
    return block;
  FLAC__metadata_object_delete(block);
  return nullptr;
}

void freeWriter(FlacWriter* w) {
  if (w->file != nullptr) std::fclose(w->file);
  freeFlacSegmentEncoder(w->encoder);
  delete w;
}

void putBigEndian(uint8_t* at, uint64_t value, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) at[i] = static_cast<uint8_t>(value >> (8 * (bytes - 1 - i)));
}

uint64_t bigEndian(const uint8_t* at, size_t bytes) {
  uint64_t value = 0;
  for (size_t i = 0; i < bytes; ++i) value = value << 8 | at[i];
  return value;
}

bool writeOut(FlacWriter* w, const uint8_t* data, size_t length) {
  // errno is cleared first because stdio need not set it. A failure that leaves it at 0 is kept as
  // EIO, so fileError is never 0 after a failed write.
  errno = 0;
  if (length == 0 || std::fwrite(data, length, 1, w->file) == 1) return true;
  if (w->fileError == 0) w->fileError = errno != 0 ? errno : EIO;
  return false;
}

// libFLAC lays out the header (the stream's mark, STREAMINFO and the blocks
// given) when its encoder starts: kept, to be completed at the end.
FLAC__StreamEncoderWriteStatus keepHeader(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes,
                                          uint32_t, uint32_t, void* state) {
  std::vector<uint8_t>& header = static_cast<FlacWriter*>(state)->header;
  header.insert(header.end(), buffer, buffer + bytes);
  return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

// Finds the seek table's points in the header and the samples they are for.
void findSeekTable(FlacWriter* w) {
  // Each metadata block starts with a byte holding the last-block flag and the type, then a
  // three-byte length. Starting at 4 skips the "fLaC" mark.
  for (size_t at = 4; at + 4 <= w->header.size();) {
    const uint8_t type = w->header[at] & 0x7F;
    const size_t length = static_cast<size_t>(bigEndian(&w->header[at + 1], 3));
    if (type == SEEKTABLE_TYPE && at + 4 + length <= w->header.size()) {
      w->seekTableAt = at + 4;
      // The wanted samples are kept aside because appendFrames overwrites them in the header with
      // the start of the frame that holds each.
      for (size_t p = 0; p + SEEK_POINT_BYTES <= length; p += SEEK_POINT_BYTES)
        w->seekSamples.push_back(bigEndian(&w->header[at + 4 + p], 8));
    }
    if (w->header[at] & 0x80) break;
    at += 4 + length;
  }
}

// The header's STREAMINFO and seek table as the frames and audio made them.
void completeHeader(FlacWriter* w) {
  uint8_t* info = &w->header[STREAMINFO_AT];
  putBigEndian(info + 4, w->smallestFrame, 3);
  putBigEndian(info + 7, w->largestFrame, 3);
  // The sample count has 36 bits: its top four share this byte with the end of the sample size,
  // which must be kept, and the low 32 follow.
  info[13] = static_cast<uint8_t>((info[13] & 0xF0) | ((w->samples >> 32) & 0x0F));
  putBigEndian(info + 14, w->samples & 0xFFFFFFFF, 4);
  if (w->hasSignature)
    std::memcpy(info + 18, w->signature, 16);
  else
    md5Finish(&w->md5, info + 18);
}

// Writes the frames of a segment and notes the frames the seek points fall in.
bool appendFrames(FlacWriter* w, const FlacSegment& segment) {
  uint64_t before = 0;
  uint64_t firstSample = w->samples;
  for (size_t i = 0; i < segment.frameSizes.size(); ++i) {
    const uint32_t written = segment.frameSizes[i];
    const uint32_t samples = segment.frameSamples[i];
    // The first frame that reaches past the wanted sample takes the point. Sample 441000 in blocks
    // of 4096 lies in frame 107, so the point becomes sample 438272. The points are sorted, so one
    // index moving forward is enough.
    for (; w->nextSeekPoint < w->seekSamples.size() && w->seekSamples[w->nextSeekPoint] < firstSample + samples;
         ++w->nextSeekPoint) {
      uint8_t* point = &w->header[w->seekTableAt + w->nextSeekPoint * SEEK_POINT_BYTES];
      putBigEndian(point, firstSample, 8);
      // Offsets count from the first frame's first byte, not from the file's start.
      putBigEndian(point + 8, w->frameBytes + before, 8);
      putBigEndian(point + 16, samples, 2);
    }
    if (w->frames == 0 || written < w->smallestFrame) w->smallestFrame = written;
    if (written > w->largestFrame) w->largestFrame = written;
    w->frames += 1;
    firstSample += samples;
    before += written;
  }
  w->frameBytes += segment.bytes.size();
  return writeOut(w, segment.bytes.data(), segment.bytes.size());
}

bool encodeSegmentAudio(FlacWriter* w) {
  if (w->segmentAudio.empty()) return true;
  if (w->encoder == nullptr) w->encoder = newFlacSegmentEncoder();
  md5Add(&w->md5, w->segmentAudio.data(), w->segmentAudio.size());
  const uint32_t firstFrame = flacSegmentFirstFrame(w->level, w->segments);
  const bool ok = w->encoder != nullptr &&
                  encodeFlacSegment(w->encoder, w->level, w->segmentAudio.data(), w->segmentAudio.size(), firstFrame,
                                    &w->segment) &&
                  writeFlacSegment(w, w->segment);
  w->segmentAudio.clear();
  return ok;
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
  // finishFlacWriter must seek back to the start of the file, so "-" is refused as an output.
  std::FILE* file = std::strcmp(path, "-") == 0 ? nullptr : openOutput(path);
  if (file == nullptr) {
    *fault = "cannot be created";
    return nullptr;
  }
  return openFlacWriterOn(file, totalSamples, level, tags, fault);
}

// Takes over file: it is closed here on every failure, and otherwise belongs to the writer until
// finishFlacWriter. It must stand at its start, since the header is later rewritten at offset 0.
FlacWriter* openFlacWriterOn(std::FILE* file, uint64_t totalSamples, uint32_t level, const FlacTags& tags,
                             const char** fault) {
  FlacWriter* w = new (std::nothrow) FlacWriter;
  if (w == nullptr) {
    std::fclose(file);
    *fault = "out of memory";
    return nullptr;
  }
  w->file = file;
  w->level = level;
  w->totalSamples = totalSamples;
  // libFLAC's own encoder, started with the metadata and given no audio,
  // lays out the header.
  FLAC__StreamEncoder* e = FLAC__stream_encoder_new();
  FLAC__StreamMetadata* metadata[4] = {};  // tags, seek table, padding, picture
  uint32_t count = 0;
  FLAC__StreamMetadata* comments = FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT);
  if (comments != nullptr) metadata[count++] = comments;
  FLAC__StreamMetadata* seekTable = FLAC__metadata_object_new(FLAC__METADATA_TYPE_SEEKTABLE);
  if (seekTable != nullptr) metadata[count++] = seekTable;
  FLAC__StreamMetadata* padding = FLAC__metadata_object_new(FLAC__METADATA_TYPE_PADDING);
  if (padding != nullptr) {
    // Room for addFlacTags to add tags later without moving the audio.
    padding->length = FLAC_TAG_PADDING;
    metadata[count++] = padding;
  }
  FLAC__StreamMetadata* picture = nullptr;
  if (tags.picture.data != nullptr) {
    picture = pictureBlock(tags.picture);
    if (picture != nullptr) metadata[count++] = picture;
  }
  const bool tagged = comments != nullptr && padding != nullptr && addTags(comments, tags) &&
                      (tags.picture.data == nullptr || picture != nullptr);
  // With no samples the table stays empty. The sort puts the points in ascending order, which
  // appendFrames needs.
  const bool seekable =
      seekTable != nullptr &&
      (totalSamples == 0 ||
       (FLAC__metadata_object_seektable_template_append_spaced_points_by_samples(
            seekTable, SEEK_POINT_SPACING, totalSamples) &&
        FLAC__metadata_object_seektable_template_sort(seekTable, true)));
  const char* why = nullptr;
  if (e == nullptr || !tagged || !seekable) {
    why = "out of memory";
  } else if (!(FLAC__stream_encoder_set_channels(e, 2) && FLAC__stream_encoder_set_bits_per_sample(e, 16) &&
               FLAC__stream_encoder_set_sample_rate(e, 44100) &&
               FLAC__stream_encoder_set_compression_level(e, level) &&
               FLAC__stream_encoder_set_blocksize(e, flacBlockSize(level)) &&
               FLAC__stream_encoder_set_total_samples_estimate(e, totalSamples) &&
               FLAC__stream_encoder_set_metadata(e, metadata, count))) {
    why = "the FLAC encoder refused its settings";
  } else if (FLAC__stream_encoder_init_stream(e, keepHeader, nullptr, nullptr, nullptr, w) !=
                 FLAC__STREAM_ENCODER_INIT_STATUS_OK ||
             !FLAC__stream_encoder_finish(e) || w->header.size() < STREAMINFO_AT + 34) {
    why = "the FLAC encoder could not start";
  }
  // The encoder goes first, as it holds pointers to the metadata objects, not copies of them.
  if (e != nullptr) FLAC__stream_encoder_delete(e);
  for (uint32_t i = 0; i < count; ++i) FLAC__metadata_object_delete(metadata[i]);
  if (why != nullptr) {
    freeWriter(w);
    *fault = why;
    return nullptr;
  }
  findSeekTable(w);
  // The header now and again at the end, complete: the frames follow it.
  if (!writeOut(w, w->header.data(), w->header.size())) w->failed = true;
  // A failed header write still returns the writer: the caller learns of it from the next write,
  // flacWriterError or finishFlacWriter.
  return w;
}

int flacWriterError(const FlacWriter* w) { return w->fileError; }

// Segments must come in track order with their frames numbered by flacSegmentFirstFrame, as the
// numbers are not checked here.
bool writeFlacSegment(FlacWriter* w, const FlacSegment& segment) {
  if (w->failed) return false;
  uint64_t samples = 0;
  for (uint32_t n : segment.frameSamples) samples += n;
  // Tested before writing, so that a segment beyond the announced total puts nothing in the file.
  const bool ok = w->samples + samples <= w->totalSamples && appendFrames(w, segment);
  w->samples += samples;
  w->segments += 1;
  w->failed = !ok;
  return ok;
}

// To be called before finishFlacWriter when segments were encoded elsewhere, because w->md5 has
// seen only audio from writeFlacAudio. It takes precedence over that digest.
void setFlacSignature(FlacWriter* w, const uint8_t md5[16]) {
  std::memcpy(w->signature, md5, 16);
  w->hasSignature = true;
}

bool writeFlacAudio(FlacWriter* w, const uint8_t* data, uint32_t length) {
  if (w->failed) return false;
  const size_t segmentBytes = size_t{flacSegmentSamples(w->level)} * BYTES_PER_SAMPLE;
  bool ok = true;
  while (ok && length > 0) {
    // Never 0: a full segment is encoded and emptied at once, so each pass takes some bytes. data
    // may end in mid-sample, and the next call goes on from there.
    const size_t room = segmentBytes - w->segmentAudio.size();
    const size_t n = length < room ? length : room;
    w->segmentAudio.insert(w->segmentAudio.end(), data, data + n);
    data += n;
    length -= static_cast<uint32_t>(n);
    if (w->segmentAudio.size() == segmentBytes) ok = encodeSegmentAudio(w);
  }
  w->failed = !ok;
  return ok;
}

// Ends the file and frees w whatever the result, so w must not be used afterwards. *fileError is 0
// when the failure did not come from the file, such as a sample count other than the one
// announced. For a null w it is left untouched.
bool finishFlacWriter(FlacWriter* w, int* fileError) {
  if (w == nullptr) return true;
  const bool whole = w->segmentAudio.size() % BYTES_PER_SAMPLE == 0;
  // Part of a sample left over is refused before encoding. The last segment, which may be short,
  // must be encoded before the count is compared.
  bool ok = !w->failed && whole && encodeSegmentAudio(w) && w->samples == w->totalSamples;
  if (ok) {
    completeHeader(w);
    errno = 0;
    ok = std::fseek(w->file, 0, SEEK_SET) == 0;
    if (!ok && w->fileError == 0) w->fileError = errno != 0 ? errno : EIO;
    ok = ok && writeOut(w, w->header.data(), w->header.size());
  }
  errno = 0;
  const bool flushed = std::fflush(w->file) == 0;
  if (!flushed && w->fileError == 0) w->fileError = errno != 0 ? errno : EIO;
  errno = 0;
  const bool closed = std::fclose(w->file) == 0;
  if (!closed && w->fileError == 0) w->fileError = errno != 0 ? errno : EIO;
  // Keeps freeWriter from closing it again.
  w->file = nullptr;
  ok = ok && flushed && closed;
  if (fileError != nullptr) *fileError = w->fileError;
  freeWriter(w);
  return ok;
}

// Replaces the named tags in an existing file. Changes stay in memory until the chain is written,
// so an earlier failure leaves the file untouched. *fault is set from the start and means
// something only when false is returned.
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
    // The block found is the chain's own, not a copy, so edits to it are written with the chain.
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
    // Removing none is fine: the call gives a count, negative only on failure. When tags holds a
    // name twice, the later value replaces the earlier one.
    ok = FLAC__metadata_object_vorbiscomment_remove_entries_matching(comments, tags[i].name) >= 0 &&
         addTag(comments, tags[i].name, tags[i].value);
  }
  if (ok) {
    // Padding is gathered at the end so that the tags can grow or shrink into it. When it is too
    // small, libFLAC rewrites the whole file.
    FLAC__metadata_chain_sort_padding(chain);
    ok = FLAC__metadata_chain_write(chain, true, false);
    if (!ok) *fault = "could not be written";
  }
  if (it != nullptr) FLAC__metadata_iterator_delete(it);
  if (chain != nullptr) FLAC__metadata_chain_delete(chain);
  return ok;
}
