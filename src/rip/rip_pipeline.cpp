#include "rip/rip_pipeline.h"

#include <condition_variable>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "base/sectors.h"
#include "output/flac_writer.h"
#include "output/output_stream.h"
#include "platform/os/output_files.h"
#include "verify/accuraterip.h"
#include "verify/crc32.h"

namespace {

enum class SlotKind { Begin, Audio, End, Stop };

struct Slot {
  SlotKind kind = SlotKind::Audio;
  size_t length = 0;
  size_t track = 0;  // for Begin: index into the tracks
  uint8_t bytes[PIPELINE_BLOCK];
};

// The file of the track being written, on the thread's side.
struct OpenTrack {
  TrackOutput output;
  FlacWriter* flac = nullptr;
  std::FILE* wav = nullptr;
  uint32_t crc = CRC32_START;
  AccurateRipSum ar;
  LoudnessMeter* loudness = nullptr;  // FLAC: the ReplayGain meter
  uint64_t bytes = 0;
  uint32_t peak = 0;
  uint8_t oddByte = 0;     // the low byte of a sample cut by a block's end
  bool haveOddByte = false;
};

// The largest magnitude of the 16-bit little-endian samples in the bytes;
// a sample cut between blocks is joined up.
void notePeak(OpenTrack* t, const uint8_t* data, size_t length) {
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
  size_t head = 0;   // next slot the thread takes
  size_t count = 0;  // slots waiting
  std::mutex lock;
  std::condition_variable filled;
  std::condition_variable emptied;
  bool failed = false;       // a file failed; the fault says which
  std::string fault;
  std::vector<TrackOutput> tracks;  // written by the grab's side only, read under the lock
  std::vector<TrackSums> sums;      // grown by the thread under the lock, room reserved
  std::vector<LoudnessMeter*> meters;  // the thread's: the meters of the whole FLAC tracks, for the album
  std::thread thread;
};

namespace {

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
  writeWavHeader(t->wav, static_cast<uint32_t>(o.samples * 4 / RAW_SECTOR_SIZE));
  return true;
}

bool writeTrackFile(OpenTrack* t, const uint8_t* data, size_t length, int* error) {
  t->crc = crc32Update(t->crc, data, length);
  accurateRipAdd(&t->ar, data, length);
  if (t->loudness != nullptr && !addLoudness(t->loudness, data, length)) {
    freeLoudness(t->loudness);
    t->loudness = nullptr;
  }
  notePeak(t, data, length);
  t->bytes += length;
  errno = 0;
  if (t->flac != nullptr) {
    const bool ok = writeFlacAudio(t->flac, data, static_cast<uint32_t>(length));
    *error = flacWriterError(t->flac);
    return ok;
  }
  const bool ok = t->wav != nullptr && writeBlock(t->wav, data, static_cast<uint32_t>(length));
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
  if (!closed || broken || t->bytes != t->output.samples * 4) return false;
  if (!renameFile(part, t->output.path, &error)) {
    fail(p, fileFault(t->output.path, ("cannot rename '" + part + "' to it").c_str(), error));
    return false;
  }
  return true;
}

void run(RipPipeline* p) {
  OpenTrack current;
  bool open = false;
  bool broken = false;  // the current track's file failed; its audio is dropped
  bool stopped = false; // some file failed
  for (;;) {
    Slot* slot = nullptr;
    TrackOutput begin;
    {
      std::unique_lock<std::mutex> hold(p->lock);
      p->filled.wait(hold, [p] { return p->count > 0; });
      slot = &p->slots[p->head];
      if (slot->kind == SlotKind::Begin) begin = p->tracks[slot->track];
      stopped = p->failed;
    }
    const SlotKind kind = slot->kind;
    if (kind == SlotKind::Begin) {
      current = OpenTrack();
      current.output = begin;
      current.ar = accurateRipStart(begin.samples, begin.firstOnDisc, begin.lastOnDisc);
      // After a file failed no other is begun: the rip ends at the first fault.
      open = !stopped && openTrackFile(p, &current);
      broken = !open;
      // A meter that cannot be had costs the track its ReplayGain alone.
      if (open && begin.format == RipFormat::Flac) current.loudness = startLoudness();
    } else if (kind == SlotKind::Audio && open && !broken) {
      int error = 0;
      if (!writeTrackFile(&current, slot->bytes, slot->length, &error)) {
        fail(p, fileFault(partPath(current.output.path), "a block could not be written", error));
        broken = true;
      }
    } else if (kind == SlotKind::End) {
      const bool whole = open && endTrackFile(p, &current, broken);
      TrackSums ended{current.crc, current.ar.v1,   current.ar.v2, current.bytes,
                      whole,       current.peak,    GainResult(),  GainResult()};
      if (current.loudness != nullptr) {
        ended.trackGain = trackGain(current.loudness);
        if (whole) p->meters.push_back(current.loudness);
        else freeLoudness(current.loudness);
        current.loudness = nullptr;
      }
      std::lock_guard<std::mutex> hold(p->lock);
      p->sums.push_back(ended);
      open = false;
    }
    {
      std::lock_guard<std::mutex> hold(p->lock);
      p->head = (p->head + 1) % PIPELINE_SLOTS;
      --p->count;
      p->emptied.notify_all();
    }
    if (kind == SlotKind::Stop) break;
  }
  int error = 0;
  if (open) closeTrackFile(&current, &error);
  freeLoudness(current.loudness);
}

// Takes a free slot for the grab's side; waits while the ring is full.
Slot* claim(RipPipeline* p) {
  std::unique_lock<std::mutex> hold(p->lock);
  p->emptied.wait(hold, [p] { return p->count < PIPELINE_SLOTS; });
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

}  // namespace

RipPipeline* startPipeline() {
  RipPipeline* p = new (std::nothrow) RipPipeline;
  if (p == nullptr) return nullptr;
  p->slots.reset(new (std::nothrow) Slot[PIPELINE_SLOTS]);
  if (!p->slots) {
    delete p;
    return nullptr;
  }
  // Room for every track of a disc, so that the thread never allocates.
  p->tracks.reserve(100);
  p->sums.reserve(100);
  p->meters.reserve(100);
  try {
    p->thread = std::thread(run, p);
  } catch (const std::system_error&) {
    delete p;
    return nullptr;
  }
  return p;
}

void pipelineBeginTrack(RipPipeline* p, const TrackOutput& track) {
  size_t index = 0;
  {
    std::lock_guard<std::mutex> hold(p->lock);
    p->tracks.push_back(track);
    index = p->tracks.size() - 1;
  }
  send(p, SlotKind::Begin, index);
}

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

bool finishPipeline(RipPipeline* p, std::vector<TrackSums>* sums, std::string* fault) {
  send(p, SlotKind::Stop, 0);
  p->thread.join();
  const GainResult album = albumGain(p->meters.data(), p->meters.size());
  for (LoudnessMeter* m : p->meters) freeLoudness(m);
  for (TrackSums& s : p->sums) {
    if (s.whole) s.albumGain = album;
  }
  *sums = p->sums;
  const bool ok = !p->failed;
  if (!ok) *fault = p->fault;
  delete p;
  return ok;
}
