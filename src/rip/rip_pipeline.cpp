#include "rip/rip_pipeline.h"

#include <condition_variable>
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
  uint64_t bytes = 0;
};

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
  std::vector<TrackSums> sums;      // written by the thread only, read after it ended
  std::thread thread;
};

namespace {

void fail(RipPipeline* p, const std::string& what) {
  std::lock_guard<std::mutex> hold(p->lock);
  if (!p->failed) p->fault = what;
  p->failed = true;
  p->emptied.notify_all();
}

bool openTrackFile(RipPipeline* p, OpenTrack* t) {
  const TrackOutput& o = t->output;
  if (o.format == RipFormat::Flac) {
    FlacTags tags;
    tags.trackNumber = o.trackNumber;
    tags.trackTotal = o.trackTotal;
    tags.musicBrainzDiscId = o.musicBrainzId.c_str();
    std::vector<FlacTag> more;
    for (const auto& [name, value] : o.tags) more.push_back(FlacTag{name.c_str(), value.c_str()});
    tags.more = more.data();
    tags.moreCount = more.size();
    tags.picture = o.picture;
    const char* why = "";
    t->flac = openFlacWriter(o.path.c_str(), o.samples, o.compression, tags, &why);
    if (t->flac == nullptr) fail(p, "Err: '" + o.path + "': " + why);
    return t->flac != nullptr;
  }
  t->wav = openOutput(o.path.c_str());
  if (t->wav == nullptr) {
    fail(p, "Err: '" + o.path + "': cannot be created");
    return false;
  }
  writeWavHeader(t->wav, static_cast<uint32_t>(o.samples * 4 / RAW_SECTOR_SIZE));
  return true;
}

bool writeTrackFile(OpenTrack* t, const uint8_t* data, size_t length) {
  t->crc = crc32Update(t->crc, data, length);
  accurateRipAdd(&t->ar, data, length);
  t->bytes += length;
  if (t->flac != nullptr) return writeFlacAudio(t->flac, data, static_cast<uint32_t>(length));
  return t->wav != nullptr && writeBlock(t->wav, data, static_cast<uint32_t>(length));
}

bool closeTrackFile(OpenTrack* t) {
  bool ok = true;
  if (t->flac != nullptr) ok = finishFlacWriter(t->flac);
  if (t->wav != nullptr) ok = closeOutput(t->wav);
  t->flac = nullptr;
  t->wav = nullptr;
  return ok;
}

void run(RipPipeline* p) {
  OpenTrack current;
  bool open = false;
  bool broken = false;  // the current track's file failed; its audio is dropped
  for (;;) {
    Slot* slot = nullptr;
    TrackOutput begin;
    {
      std::unique_lock<std::mutex> hold(p->lock);
      p->filled.wait(hold, [p] { return p->count > 0; });
      slot = &p->slots[p->head];
      if (slot->kind == SlotKind::Begin) begin = p->tracks[slot->track];
    }
    const SlotKind kind = slot->kind;
    if (kind == SlotKind::Begin) {
      current = OpenTrack();
      current.output = begin;
      current.ar = accurateRipStart(begin.samples, begin.firstOnDisc, begin.lastOnDisc);
      open = openTrackFile(p, &current);
      broken = !open;
    } else if (kind == SlotKind::Audio && open && !broken) {
      if (!writeTrackFile(&current, slot->bytes, slot->length)) {
        fail(p, "Err: '" + current.output.path + "': a block could not be written (disk full?)");
        broken = true;
      }
    } else if (kind == SlotKind::End) {
      if (open && !closeTrackFile(&current) && !broken)
        fail(p, "Err: '" + current.output.path + "': the file could not be completed (disk full?)");
      p->sums.push_back(TrackSums{current.crc, current.ar.v1, current.ar.v2, current.bytes});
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
  if (open) closeTrackFile(&current);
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

bool finishPipeline(RipPipeline* p, std::vector<TrackSums>* sums, std::string* fault) {
  send(p, SlotKind::Stop, 0);
  p->thread.join();
  *sums = p->sums;
  const bool ok = !p->failed;
  if (!ok) *fault = p->fault;
  delete p;
  return ok;
}
