#include "rip/rip_pipeline.h"

#include <algorithm>
#include <condition_variable>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "base/sectors.h"
#include "output/flac_frames.h"
#include "output/flac_writer.h"
#include "output/md5.h"
#include "output/output_stream.h"
#include "platform/os/output_files.h"
#include "verify/accuraterip.h"
#include "verify/crc32.h"

namespace {

enum class SlotKind { Begin, Audio, End, Stop };

// The audio lies inside the slot, so the ring takes 64 x 65536 bytes, about 4 MB, once and for
// all.
struct Slot {
  SlotKind kind = SlotKind::Audio;
  size_t length = 0;
  size_t track = 0;  // for Begin: index into the tracks
  uint8_t bytes[PIPELINE_BLOCK];
};

// A stretch of the stream on its way from the sums to the files: a track's
// beginning, a segment of its audio, its end with its sums, or the end of
// everything. A segment of FLAC audio is encoded by a worker before it can
// be written; everything else can be at once. The worker that encodes a
// segment also measures its loudness for ReplayGain.
enum class PieceKind { Begin, Audio, End, Stop };
enum class PieceStage { ToEncode, Encoding, Ready };

struct Piece {
  PieceKind kind = PieceKind::Audio;
  PieceStage stage = PieceStage::Ready;
  size_t track = 0;              // index into the tracks
  std::vector<uint8_t> audio;    // Audio: whole samples, at most a segment
  uint32_t segment = 0;           // Audio: its place among the track's segments
  uint64_t firstSample = 0;      // Audio: the track's sample it begins with
  std::vector<uint8_t> leadIn;   // Audio of a FLAC track: the samples just before it, for the loudness
  LoudnessPart loudness;         // Audio of a FLAC track: measured by the worker
  FlacSegment frames;            // Audio of a FLAC track: its frames once encoded
  bool encoded = false;          // the encoder took it
  TrackSums sums;                // End: the track's checksums
};

// Bytes of audio a piece holds at most: the longest FLAC segment of any level.
constexpr size_t PIECE_BYTES = size_t{1152 * 114} * BYTES_PER_SAMPLE;

// The file being written, on the writer's side.
struct OpenTrack {
  TrackOutput output;
  FlacWriter* flac = nullptr;
  std::FILE* wav = nullptr;
  uint64_t bytes = 0;  // audio written
  Md5 md5;             // of the audio written, for a FLAC file's header
  std::vector<double> loudnessBlocks;  // FLAC: the ReplayGain blocks of its segments, in order
  double peak = 0;
  bool loudnessMeasured = true;        // every segment's loudness was measured
};

// The largest magnitude of a track's 16-bit little-endian samples, taken
// block by block; a sample cut between blocks is joined up.
struct Peak {
  uint32_t peak = 0;
  uint8_t oddByte = 0;     // the low byte of a sample cut by a block's end
  bool haveOddByte = false;
};

void notePeak(Peak* t, const uint8_t* data, size_t length) {
  size_t i = 0;
  if (t->haveOddByte && length > 0) {
    const int v = static_cast<int16_t>(t->oddByte | data[0] << 8);
    const uint32_t m = static_cast<uint32_t>(v < 0 ? -v : v);
    if (m > t->peak) t->peak = m;
    t->haveOddByte = false;
    i = 1;
  }
  for (; i + 1 < length; i += 2) {
    const int v = static_cast<int16_t>(data[i] | data[i + 1] << 8);
    const uint32_t m = static_cast<uint32_t>(v < 0 ? -v : v);
    if (m > t->peak) t->peak = m;
  }
  if (i < length) {
    t->oddByte = data[i];
    t->haveOddByte = true;
  }
}

}  // namespace

struct RipPipeline {
  std::unique_ptr<Slot[]> slots;
  size_t head = 0;   // next slot the sums thread takes
  size_t count = 0;  // slots waiting
  std::mutex lock;
  std::condition_variable filled;     // a slot came
  std::condition_variable emptied;    // a slot went, or a file failed
  std::condition_variable toEncode;   // a segment waits for a worker, or the pipeline stops
  std::condition_variable toWrite;    // the first piece may be ready
  std::condition_variable pieceFreed; // a piece went back to the spare ones
  std::deque<Piece*> pieces;          // in the stream's order, the first the writer's next
  std::vector<std::unique_ptr<Piece>> allPieces;
  std::vector<Piece*> spare;
  bool stopping = false;              // the Stop piece has gone out: the workers end
  bool failed = false;                // a file failed; the fault says which
  std::string fault;
  std::vector<TrackOutput> tracks;  // written by the grab's side, read under the lock
  std::vector<TrackSums> sums;      // grown by the writer under the lock, room reserved
  std::vector<double> albumBlocks;    // the writer's: the loudness blocks of the whole FLAC tracks
  double albumPeak = 0;
  size_t albumTracks = 0;
  std::thread sumsThread;
  std::thread writer;
  std::vector<std::thread> workers;
  size_t workerCount = 1;
};

namespace {

// Keeps the first fault, since later ones are often its consequences. Takes the lock itself, so it
// must not be called while the lock is held.
void fail(RipPipeline* p, const std::string& what) {
  std::lock_guard<std::mutex> hold(p->lock);
  if (!p->failed) p->fault = what;
  p->failed = true;
  p->emptied.notify_all();
}

// "Err: '<file>': <what>: <the system's reason>".
std::string fileFault(const std::string& path, const char* what, int error) {
  return "Err: '" + path + "': " + what + ": " + systemReason(error != 0 ? error : EIO);
}

// Opens the track's file as its .part.
bool openTrackFile(RipPipeline* p, OpenTrack* t) {
  const TrackOutput& o = t->output;
  const std::string part = partPath(o.path);
  int error = 0;
  std::FILE* file = createNewFile(part, &error);
  if (file == nullptr) {
    fail(p, fileFault(part, "cannot be created", error));
    return false;
  }
  if (o.format == RipFormat::Flac) {
    std::vector<FlacTag> more;
    for (const auto& tag : o.tags) more.push_back(FlacTag{tag.first.c_str(), tag.second.c_str()});
    FlacTags tags;
    tags.trackNumber = o.trackNumber;
    tags.trackTotal = o.trackTotal;
    tags.musicBrainzDiscId = o.musicBrainzId.c_str();
    tags.more = more.data();
    tags.moreCount = more.size();
    tags.picture = o.picture;
    const char* why = "";
    t->flac = openFlacWriterOn(file, o.samples, o.compression, tags, &why);
    if (t->flac == nullptr) fail(p, "Err: '" + part + "': " + why);
    return t->flac != nullptr;
  }
  t->wav = file;
  writeWavHeader(t->wav, static_cast<uint32_t>(o.samples * BYTES_PER_SAMPLE / RAW_SECTOR_SIZE));
  return true;
}

bool writeTrackFile(OpenTrack* t, const Piece& piece, int* error) {
  t->bytes += piece.audio.size();
  errno = 0;
  if (t->flac != nullptr) {
    md5Add(&t->md5, piece.audio.data(), piece.audio.size());
    const LoudnessPart& part = piece.loudness;
    t->loudnessMeasured = t->loudnessMeasured && part.ok;
    t->loudnessBlocks.insert(t->loudnessBlocks.end(), part.blocks.begin(), part.blocks.end());
    if (part.peak > t->peak) t->peak = part.peak;
    const bool ok = piece.encoded && writeFlacSegment(t->flac, piece.frames);
    *error = flacWriterError(t->flac);
    return ok;
  }
  const bool ok = t->wav != nullptr && writeBlock(t->wav, piece.audio.data(), static_cast<uint32_t>(piece.audio.size()));
  *error = errno;
  return ok;
}

bool closeTrackFile(OpenTrack* t, int* error) {
  bool ok = true;
  *error = 0;
  if (t->flac != nullptr) ok = finishFlacWriter(t->flac, error);
  if (t->wav != nullptr) {
    errno = 0;
    ok = closeOutput(t->wav);
    *error = errno;
  }
  t->flac = nullptr;
  t->wav = nullptr;
  return ok;
}

// Ends the track's file: renamed to its name when every sample came and
// every byte reached the disk; left as its .part file otherwise.
bool endTrackFile(RipPipeline* p, OpenTrack* t, bool broken) {
  int error = 0;
  const std::string part = partPath(t->output.path);
  const bool closed = closeTrackFile(t, &error);
  if (!closed && !broken) fail(p, fileFault(part, "the file could not be completed", error));
  if (!closed || broken || t->bytes != t->output.samples * BYTES_PER_SAMPLE) return false;
  if (!renameFile(part, t->output.path, &error)) {
    fail(p, fileFault(t->output.path, ("cannot rename '" + part + "' to it").c_str(), error));
    return false;
  }
  return true;
}

// A spare piece for the sums thread; waits while every piece is on its way.
Piece* takePiece(RipPipeline* p, PieceKind kind, size_t track) {
  std::unique_lock<std::mutex> hold(p->lock);
  p->pieceFreed.wait(hold, [p] { return !p->spare.empty(); });
  Piece* piece = p->spare.back();
  p->spare.pop_back();
  piece->kind = kind;
  piece->track = track;
  piece->audio.clear();
  piece->encoded = false;
  return piece;
}

// Puts the piece at the end of the stream: a segment of FLAC audio for a
// worker, anything else for the writer.
void sendPiece(RipPipeline* p, Piece* piece, bool encode) {
  std::lock_guard<std::mutex> hold(p->lock);
  piece->stage = encode ? PieceStage::ToEncode : PieceStage::Ready;
  p->pieces.push_back(piece);
  if (piece->kind == PieceKind::Stop) p->stopping = true;
  if (encode) {
    p->toEncode.notify_one();
  } else {
    if (piece->kind == PieceKind::Stop) p->toEncode.notify_all();
    p->toWrite.notify_one();
  }
}

// The sums thread: takes the ring's blocks in order, sums each track's
// checksums and cuts its audio into segments.
void sumAndCut(RipPipeline* p) {
  uint32_t crc = CRC32_START;
  AccurateRipSum ar;
  Peak peak;
  uint64_t bytes = 0;
  size_t track = 0;
  uint32_t segments = 0;
  std::vector<uint8_t> tail;  // the last samples of the segment before, the next one's lead-in
  tail.reserve(LOUDNESS_LEAD_IN_SAMPLES * BYTES_PER_SAMPLE);
  bool flac = false;
  size_t segmentBytes = PIECE_BYTES;
  Piece* filling = nullptr;  // the segment being filled
  for (;;) {
    Slot* slot = nullptr;
    TrackOutput begin;
    bool stopped = false;
    {
      std::unique_lock<std::mutex> hold(p->lock);
      p->filled.wait(hold, [p] { return p->count > 0; });
      slot = &p->slots[p->head];
      if (slot->kind == SlotKind::Begin) begin = p->tracks[slot->track];
      stopped = p->failed;
    }
    const SlotKind kind = slot->kind;
    if (kind == SlotKind::Begin) {
      track = slot->track;
      crc = CRC32_START;
      ar = accurateRipStart(begin.samples, begin.firstOnDisc, begin.lastOnDisc);
      peak = Peak();
      bytes = 0;
      segments = 0;
      tail.clear();
      flac = begin.format == RipFormat::Flac;
      segmentBytes = flac ? size_t{flacSegmentSamples(begin.compression)} * BYTES_PER_SAMPLE : PIECE_BYTES;
      sendPiece(p, takePiece(p, PieceKind::Begin, track), false);
    } else if (kind == SlotKind::Audio) {
      crc = crc32Update(crc, slot->bytes, slot->length);
      accurateRipAdd(&ar, slot->bytes, slot->length);
      notePeak(&peak, slot->bytes, slot->length);

      bytes += slot->length;
      // After a file failed nothing more is written: the audio is summed only.
      for (size_t at = 0; at < slot->length && !stopped;) {
        if (filling == nullptr) {
          filling = takePiece(p, PieceKind::Audio, track);
          filling->segment = segments++;
          filling->firstSample = (bytes - (slot->length - at)) / BYTES_PER_SAMPLE;
          if (flac) filling->leadIn.assign(tail.begin(), tail.end());
        }
        const size_t n = std::min(slot->length - at, segmentBytes - filling->audio.size());
        filling->audio.insert(filling->audio.end(), slot->bytes + at, slot->bytes + at + n);
        at += n;
        if (filling->audio.size() == segmentBytes && flac) {
          const size_t keep = std::min(filling->audio.size(), LOUDNESS_LEAD_IN_SAMPLES * BYTES_PER_SAMPLE);
          tail.assign(filling->audio.end() - static_cast<std::ptrdiff_t>(keep), filling->audio.end());
        }
        if (filling->audio.size() == segmentBytes) {
          sendPiece(p, filling, flac);
          filling = nullptr;
        }
      }
    } else if (kind == SlotKind::End) {
      if (filling != nullptr) sendPiece(p, filling, flac);
      filling = nullptr;
      Piece* end = takePiece(p, PieceKind::End, track);
      end->sums = TrackSums{crc, ar.v1, ar.v2, bytes, false, peak.peak, GainResult(), GainResult()};

      sendPiece(p, end, false);
    } else {
      if (filling != nullptr) sendPiece(p, filling, flac);
      filling = nullptr;
      sendPiece(p, takePiece(p, PieceKind::Stop, 0), false);
    }
    {
      std::lock_guard<std::mutex> hold(p->lock);
      p->head = (p->head + 1) % PIPELINE_SLOTS;
      --p->count;
      p->emptied.notify_all();
    }
    if (kind == SlotKind::Stop) break;
  }
}

// A worker: encodes the earliest segment that waits, until the stream ends.
void encodeSegments(RipPipeline* p) {
  FlacSegmentEncoder* encoder = newFlacSegmentEncoder();
  for (;;) {
    Piece* piece = nullptr;
    uint32_t level = 5;
    uint32_t firstFrame = 0;
    {
      std::unique_lock<std::mutex> hold(p->lock);
      const auto waiting = [p, &piece] {
        for (Piece* q : p->pieces) {
          if (q->stage == PieceStage::ToEncode) {
            piece = q;
            return true;
          }
        }
        return p->stopping;
      };
      p->toEncode.wait(hold, waiting);
      if (piece == nullptr) break;
      piece->stage = PieceStage::Encoding;
      level = p->tracks[piece->track].compression;
      firstFrame = flacSegmentFirstFrame(level, piece->segment);
    }
    const bool encoded = encoder != nullptr &&
                         encodeFlacSegment(encoder, level, piece->audio.data(), piece->audio.size(), firstFrame,
                                           &piece->frames);
    // A stretch that cannot be measured costs the track its ReplayGain alone.
    (void)measureLoudnessPart(piece->leadIn.data(), piece->leadIn.size(), piece->audio.data(), piece->audio.size(),
                              piece->firstSample, &piece->loudness);
    std::lock_guard<std::mutex> hold(p->lock);
    piece->encoded = encoded;
    piece->stage = PieceStage::Ready;
    if (piece == p->pieces.front()) p->toWrite.notify_one();
  }
  freeFlacSegmentEncoder(encoder);
}

// The writer: writes the pieces in the stream's order as they are ready.
void writePieces(RipPipeline* p) {
  OpenTrack current;
  bool open = false;
  bool broken = false;  // the current track's file failed; its audio is dropped
  for (;;) {
    Piece* piece = nullptr;
    TrackOutput begin;
    bool stopped = false;
    {
      std::unique_lock<std::mutex> hold(p->lock);
      p->toWrite.wait(hold, [p] { return !p->pieces.empty() && p->pieces.front()->stage == PieceStage::Ready; });
      piece = p->pieces.front();
      p->pieces.pop_front();
      if (piece->kind == PieceKind::Begin) begin = p->tracks[piece->track];
      stopped = p->failed;
    }
    const PieceKind kind = piece->kind;
    if (kind == PieceKind::Begin) {
      current = OpenTrack();
      current.output = begin;
      // After a file failed no other is begun: the rip ends at the first fault.
      open = !stopped && openTrackFile(p, &current);
      broken = !open;
    } else if (kind == PieceKind::Audio && open && !broken) {
      int error = 0;
      if (!writeTrackFile(&current, *piece, &error)) {
        fail(p, piece->encoded || current.flac == nullptr
                    ? fileFault(partPath(current.output.path), "a block could not be written", error)
                    : "Err: '" + partPath(current.output.path) + "': the FLAC encoder failed");
        broken = true;
      }
    } else if (kind == PieceKind::End) {
      TrackSums sums = piece->sums;
      if (current.flac != nullptr) {
        uint8_t md5[16];
        md5Finish(&current.md5, md5);
        setFlacSignature(current.flac, md5);
      }
      sums.whole = open && endTrackFile(p, &current, broken);
      if (open) sums.bytes = current.bytes;
      if (open && current.output.format == RipFormat::Flac && current.loudnessMeasured) {
        sums.trackGain = gainOfBlocks(current.loudnessBlocks, current.peak);
        if (sums.whole) {
          p->albumBlocks.insert(p->albumBlocks.end(), current.loudnessBlocks.begin(), current.loudnessBlocks.end());
          if (current.peak > p->albumPeak) p->albumPeak = current.peak;
          p->albumTracks += 1;
        }
      }
      std::lock_guard<std::mutex> hold(p->lock);
      p->sums.push_back(sums);
      open = false;
    }
    {
      std::lock_guard<std::mutex> hold(p->lock);
      p->spare.push_back(piece);
      p->pieceFreed.notify_one();
    }
    if (kind == PieceKind::Stop) break;
  }
  int error = 0;
  if (open) closeTrackFile(&current, &error);
}

// Takes a free slot for the grab's side; waits while the ring is full.
Slot* claim(RipPipeline* p) {
  std::unique_lock<std::mutex> hold(p->lock);
  p->emptied.wait(hold, [p] { return p->count < PIPELINE_SLOTS; });
  // With head at 62 and 3 slots in use this is slot 65 % 64 = 1. count stays as it is until
  // publish(), so each claim must be published before the next one.
  return &p->slots[(p->head + p->count) % PIPELINE_SLOTS];
}

void publish(RipPipeline* p) {
  std::lock_guard<std::mutex> hold(p->lock);
  ++p->count;
  p->filled.notify_one();
}

void send(RipPipeline* p, SlotKind kind, size_t track) {
  Slot* slot = claim(p);
  slot->kind = kind;
  slot->length = 0;
  slot->track = track;
  publish(p);
}

// Ends what threads have started; the pipeline is not used again.
void stopThreads(RipPipeline* p) {
  if (p->sumsThread.joinable()) {
    send(p, SlotKind::Stop, 0);
    p->sumsThread.join();
  }
  {
    // Without the sums thread no Stop piece comes: the others are told here.
    std::lock_guard<std::mutex> hold(p->lock);
    if (!p->stopping && !p->spare.empty()) {
      Piece* stop = p->spare.back();
      p->spare.pop_back();
      stop->kind = PieceKind::Stop;
      stop->stage = PieceStage::Ready;
      p->pieces.push_back(stop);
      p->toWrite.notify_one();
    }
    p->stopping = true;
    p->toEncode.notify_all();
  }
  if (p->writer.joinable()) p->writer.join();
  for (std::thread& t : p->workers)
    if (t.joinable()) t.join();
}

// Starts the writer, the workers and the sums thread on the pipeline's
// memory; false, with whatever started ended again, when one cannot start.
bool startThreads(RipPipeline* p, size_t workers) {
  try {
    p->writer = std::thread(writePieces, p);
    for (size_t i = 0; i < workers; ++i) p->workers.emplace_back(encodeSegments, p);
    p->sumsThread = std::thread(sumAndCut, p);
  } catch (const std::exception&) {
    stopThreads(p);
    return false;
  }
  return true;
}

}  // namespace

size_t pipelineWorkers() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : cores > PIPELINE_MOST_WORKERS ? PIPELINE_MOST_WORKERS : cores;
}

RipPipeline* startPipeline(size_t workers) {
  if (workers == 0) workers = 1;
  RipPipeline* p = new (std::nothrow) RipPipeline;
  if (p == nullptr) return nullptr;
  p->slots.reset(new (std::nothrow) Slot[PIPELINE_SLOTS]);
  if (!p->slots) {
    delete p;
    return nullptr;
  }
  try {
    // Every piece and its room taken now, so that the threads never allocate
    // audio: a segment per worker being encoded, as many done and waiting
    // to be written, and a few for the sums thread to fill.
    const size_t pieces = workers + 6;
    for (size_t i = 0; i < pieces; ++i) {
      p->allPieces.emplace_back(new Piece);
      p->allPieces.back()->audio.reserve(PIECE_BYTES);
      p->allPieces.back()->frames.bytes.reserve(PIECE_BYTES + PIECE_BYTES / 8);
      p->allPieces.back()->leadIn.reserve(LOUDNESS_LEAD_IN_SAMPLES * BYTES_PER_SAMPLE);
      p->spare.push_back(p->allPieces.back().get());
    }
    // Room for every track of a disc.
    p->tracks.reserve(100);
    p->sums.reserve(100);
    // The loudness blocks of a hundred minutes: one every 100 ms.
    p->albumBlocks.reserve(100 * 60 * 10);
  } catch (const std::exception&) {
    delete p;
    return nullptr;
  }
  p->workerCount = workers;
  // No thread: whatever started is ended again.
  if (!startThreads(p, workers)) {
    delete p;
    return nullptr;
  }
  return p;
}

void pipelineBeginTrack(RipPipeline* p, const TrackOutput& track) {
  size_t index = 0;
  {
    std::lock_guard<std::mutex> hold(p->lock);
    // Stored before the Begin slot is published, so the index is valid when the writer looks it
    // up.
    p->tracks.push_back(track);
    index = p->tracks.size() - 1;
  }
  send(p, SlotKind::Begin, index);
}

// Splits the data into blocks: 150000 bytes go as 65536, 65536 and 18928. The result tells only of
// failures met so far; one in a block still waiting shows in a later call or in finishPipeline.
bool pipelineWrite(RipPipeline* p, const uint8_t* data, size_t length) {
  while (length > 0) {
    Slot* slot = claim(p);
    const size_t n = length < PIPELINE_BLOCK ? length : PIPELINE_BLOCK;
    slot->kind = SlotKind::Audio;
    slot->length = n;
    std::memcpy(slot->bytes, data, n);
    publish(p);
    data += n;
    length -= n;
  }
  std::lock_guard<std::mutex> hold(p->lock);
  return !p->failed;
}

void pipelineEndTrack(RipPipeline* p) { send(p, SlotKind::End, 0); }

std::vector<TrackSums> pipelineEndedTracks(RipPipeline* p) {
  std::lock_guard<std::mutex> hold(p->lock);
  return p->sums;
}

std::string partPath(const std::string& path) { return path + ".part"; }

bool finishPipelinePass(RipPipeline* p, std::vector<TrackSums>* sums, std::string* fault) {
  stopThreads(p);
  const GainResult album = p->albumTracks == 0 ? GainResult() : gainOfBlocks(p->albumBlocks, p->albumPeak);
  for (TrackSums& s : p->sums) {
    if (s.whole) s.albumGain = album;
  }
  *sums = p->sums;
  const bool ok = !p->failed;
  if (!ok) *fault = p->fault;
  return ok;
}

bool resumePipeline(RipPipeline* p) {
  // A pass that failed, or one whose threads were never all there, is not
  // taken up again: its pieces may still be on their way.
  if (p->failed || p->spare.size() != p->allPieces.size() || p->sumsThread.joinable()) return false;
  p->head = 0;
  p->count = 0;
  p->pieces.clear();
  p->stopping = false;
  p->workers.clear();
  p->tracks.clear();
  p->sums.clear();
  p->albumBlocks.clear();
  p->albumPeak = 0;
  p->albumTracks = 0;
  return startThreads(p, p->workerCount);
}

void freePipeline(RipPipeline* p) {
  stopThreads(p);
  delete p;
}

bool finishPipeline(RipPipeline* p, std::vector<TrackSums>* sums, std::string* fault) {
  const bool ok = finishPipelinePass(p, sums, fault);
  delete p;
  return ok;
}
