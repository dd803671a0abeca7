/*
 * Turns the database's sector-450 checksums into candidate offsets, then proves a candidate by
 * checksumming whole tracks grabbed at it. Both public searches take the same two steps:
 * sectorShifts reads a window around sector 450 and lists the shifts that match, and verdictAt
 * grabs a track and judges it. All reading goes through grabSamples, which maps a range of samples
 * onto whole sectors and pads with zeros, so a range may begin before the disc or end past its
 * audio. A failed grab ends the search with its exit code and leaves the caller's result as it
 * was.
 */
#include "rip/offset_search.h"

#include <algorithm>
#include <map>

#include "base/exit_codes.h"
#include "dejitter/grab_options.h"
#include "dejitter/grab_run.h"

namespace {

// Signed, because a negative offset can put the start of a range below sample 0. A sample is a
// stereo pair of 4 bytes, hence the factor 4 wherever samples become bytes.
constexpr int64_t SECTOR_SAMPLES = AR_SECTOR_SAMPLES;

// Where a grab's bytes go: those before the span dropped, the span's taken.
struct SpanSink {
  uint64_t skip;  // bytes still to drop
  uint64_t keep;  // bytes of the span still to come
  bool (*take)(void* state, const uint8_t* data, uint32_t length);
  void* state;
};

// Chunks may straddle either edge of the span. With skip 1648 and keep 2000, a chunk of 2352 bytes
// loses 1648 and passes on 704, which leaves keep at 1296. Once keep is 0, further bytes are
// swallowed and reported as taken, so the tail of the last sector does not count as a failed
// write.
bool takeSpan(void* state, const uint8_t* data, uint32_t length) {
  SpanSink* s = static_cast<SpanSink*>(state);
  const uint64_t dropped = s->skip < length ? s->skip : length;
  s->skip -= dropped;
  data += dropped;
  length -= static_cast<uint32_t>(dropped);
  const uint32_t n = static_cast<uint32_t>(s->keep < length ? s->keep : length);
  s->keep -= n;
  return n == 0 || s->take(s->state, data, n);
}

// Works in blocks of at most 16384 bytes, so padding of any length needs just one fixed array:
// 5000 samples are 20000 bytes, handed over as 16384 and then 3616. For 0 samples take is not
// called.
bool giveZeros(uint64_t samples, bool (*take)(void*, const uint8_t*, uint32_t), void* state) {
  static const uint8_t zeros[4 * 4096] = {};
  for (uint64_t bytes = samples * 4; bytes > 0;) {
    const uint32_t n = static_cast<uint32_t>(bytes < sizeof zeros ? bytes : sizeof zeros);
    if (!take(state, zeros, n)) return false;
    bytes -= n;
  }
  return true;
}

// Hands take the drive's samples [from, from + count), as a drive without
// offset delivers them: zeros where none can be read. Gives the grab's exit code.
int grabSamples(const DiscReader& r, int64_t from, uint64_t count, bool (*take)(void*, const uint8_t*, uint32_t),
                void* state) {
  // The range is split into zeros, sectors and zeros at readFrom and readTo. Clamping these
  // against each other keeps from <= readFrom <= readTo <= to even when the range misses the audio
  // altogether: -100 to -40 makes both -40, which gives 60 zeros and no grab.
  const int64_t to = from + static_cast<int64_t>(count);
  const int64_t limit = int64_t{r.readableEnd} * SECTOR_SAMPLES;
  const int64_t readFrom = std::min(std::max<int64_t>(from, 0), to);
  const int64_t readTo = std::max(std::min(to, limit), readFrom);
  if (!giveZeros(static_cast<uint64_t>(readFrom - from), take, state)) return EXIT_WRITE_FAILED;
  if (readTo > readFrom) {
    // Rounds outward to whole sectors. At 588 samples a sector, samples 1000 up to 1500 need
    // sectors 1 and 2; the sink then drops 412 samples (1648 bytes) and keeps 500 (2000 bytes).
    const int64_t firstSector = readFrom / SECTOR_SAMPLES;
    const int64_t endSector = (readTo + SECTOR_SAMPLES - 1) / SECTOR_SAMPLES;
    GrabOptions grab;
    grab.startSector = static_cast<int32_t>(firstSector);
    grab.sectorCount = static_cast<uint32_t>(endSector - firstSector);
    grab.prereadPolicy = PrereadPolicy::Measured;
    grab.noProgress = true;
    grab.waitTenths = 0;
    SpanSink sink{static_cast<uint64_t>(readFrom - firstSector * SECTOR_SAMPLES) * 4,
                  static_cast<uint64_t>(readTo - readFrom) * 4, take, state};
    GrabStatistics stats;
    const int code = grabRangeInto(grab, *r.drive, r.discSectors, r.chunkBuffer, AudioSink{&sink, takeSpan}, &stats);
    if (code != EXIT_OK) return code;
    // An end of the disc the drive cannot deliver is silence.
    if (!giveZeros(sink.keep / 4, take, state)) return EXIT_WRITE_FAILED;
  }
  // With this last part take has received exactly count samples, the length that verdictAt
  // announced to its checksum beforehand.
  if (!giveZeros(static_cast<uint64_t>(to - readTo), take, state)) return EXIT_WRITE_FAILED;
  return EXIT_OK;
}

bool takeIntoBuffer(void* state, const uint8_t* data, uint32_t length) {
  std::vector<uint8_t>* buffer = static_cast<std::vector<uint8_t>*>(state);
  buffer->insert(buffer->end(), data, data + length);
  return true;
}

bool takeIntoSums(void* state, const uint8_t* data, uint32_t length) {
  accurateRipAdd(static_cast<AccurateRipSum*>(state), data, length);
  return true;
}

bool samePressing(const DbarPressing& p, const AccurateRipIds& ids) {
  return p.trackCount == ids.audioTracks && p.id1 == ids.id1 && p.id2 == ids.id2 && p.freedb == ids.freedb;
}

// The disc's pressings' sector-450 checksums of the track at place, and
// whether any pressing has a rip of it.
std::vector<uint32_t> offsetSums(const std::vector<DbarPressing>& pressings, const AccurateRipIds& ids, size_t place,
                                 bool* hasRips) {
  std::vector<uint32_t> sums;
  *hasRips = false;
  for (const DbarPressing& p : pressings) {
    // The check on place keeps the index in range for an entry with fewer tracks. *hasRips can
    // become true while no sum is returned, when the matching entries hold 0: such a track casts
    // no vote but is still tested whole.
    if (!samePressing(p, ids) || place >= p.tracks.size() || p.tracks[place].confidence == 0) continue;
    *hasRips = true;
    // A sum of 0 is that of silence, found at every shift of a silent sector.
    if (p.tracks[place].offsetCrc != 0) sums.push_back(p.tracks[place].offsetCrc);
  }
  return sums;
}

// The shifts from offset at which the track's sector 450 has a sum wanted.
int sectorShifts(const DiscReader& r, const DiscToc& toc, size_t index, int32_t offset,
                 const std::vector<uint32_t>& wanted, std::vector<int32_t>* shifts) {
  shifts->clear();
  const uint32_t start = toc.tracks[index].start;
  // A track needs at least 451 sectors to have a sector 450. A shorter one is no failure: it
  // yields no shifts.
  if (wanted.empty() || trackEnd(toc, index) - start <= AR_OFFSET_SECTOR) return EXIT_OK;
  // One read covers every shift: with a reach of 6000 the window is 6000 + 588 + 6000 = 12588
  // samples. As offset is already part of from, the shifts found are relative to it.
  const int64_t from = int64_t{start + AR_OFFSET_SECTOR} * SECTOR_SAMPLES + offset - OFFSET_SEARCH_REACH;
  const uint64_t count = SECTOR_SAMPLES + 2 * uint64_t{OFFSET_SEARCH_REACH};
  std::vector<uint8_t> window;
  window.reserve(count * 4);
  const int code = grabSamples(r, from, count, takeIntoBuffer, &window);
  if (code != EXIT_OK) return code;
  *shifts = matchingShifts(window.data(), window.size() / 4, OFFSET_SEARCH_REACH, OFFSET_SEARCH_REACH, wanted);
  return EXIT_OK;
}

// The verdict of the whole track at place, grabbed with offset.
int verdictAt(const DiscReader& r, const DiscToc& toc, const std::vector<size_t>& audio, const AccurateRipIds& ids,
              const std::vector<DbarPressing>& pressings, size_t place, int32_t offset, TrackVerdict* verdict) {
  const size_t index = audio[place];
  const uint32_t start = toc.tracks[index].start;
  const uint64_t samples = uint64_t{trackEnd(toc, index) - start} * SECTOR_SAMPLES;
  // The flags for first and last go by place among the audio tracks. They are needed from the
  // start because AccurateRip leaves samples at both ends of the disc out of its checksums.
  AccurateRipSum sum = accurateRipStart(samples, place == 0, place + 1 == audio.size());
  const int code = grabSamples(r, int64_t{start} * SECTOR_SAMPLES + offset, samples, takeIntoSums, &sum);
  if (code != EXIT_OK) return code;
  *verdict = judgeTrack(pressings, ids, place, sum.v1, sum.v2);
  return EXIT_OK;
}

}  // namespace

std::string readOffsetLine(const OffsetFinding& f) {
  if (!f.found) return "Read offset: not found";
  return "Read offset: " + std::string(f.offset > 0 ? "+" : "") + std::to_string(f.offset) + " (" +
         std::to_string(f.agree) + " of " + std::to_string(f.tracks) + " tracks agree, confidence " +
         std::to_string(f.confidence) + ")";
}

int findReadOffset(const DiscReader& r, const DiscToc& toc, const AccurateRipIds& ids,
                   const std::vector<DbarPressing>& pressings, OffsetFinding* finding) {
  const std::vector<size_t> audio = audioTrackIndexes(toc);
  std::map<int32_t, uint32_t> votes;
  std::vector<size_t> known;  // places of the tracks the database has rips of
  for (size_t place = 0; place < audio.size(); ++place) {
    bool hasRips = false;
    const std::vector<uint32_t> wanted = offsetSums(pressings, ids, place, &hasRips);
    if (hasRips) known.push_back(place);
    std::vector<int32_t> shifts;
    // Searched from offset 0, so each shift is itself an --offset to try. It gets one vote per
    // track that shows it.
    const int code = sectorShifts(r, toc, audio[place], 0, wanted, &shifts);
    if (code != EXIT_OK) return code;
    for (int32_t d : shifts) ++votes[d];
  }
  std::vector<std::pair<int32_t, uint32_t>> ranked(votes.begin(), votes.end());
  // Most votes first, then the smaller shift in either direction. The order also settles ties
  // below, where the earlier candidate stays.
  std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second > b.second;
    return std::abs(a.first) < std::abs(b.first);
  });
  if (ranked.size() > OFFSET_CANDIDATES) ranked.resize(OFFSET_CANDIDATES);
  OffsetFinding best;
  best.tracks = static_cast<uint32_t>(known.size());
  // Every candidate grabs all known tracks in full: 3 candidates and 10 known tracks make 30
  // grabs, so OFFSET_CANDIDATES bounds the running time.
  for (const auto& [offset, count] : ranked) {
    OffsetFinding f;
    f.offset = offset;
    f.tracks = best.tracks;
    for (size_t place : known) {
      TrackVerdict v;
      const int code = verdictAt(r, toc, audio, ids, pressings, place, offset, &v);
      if (code != EXIT_OK) return code;
      if (v.verdict != ArVerdict::Accurate) continue;
      ++f.agree;
      f.confidence = std::max(f.confidence, v.confidence);
    }
    f.found = f.agree > 0;
    // Strictly greater, so a candidate with no accurate track cannot replace the initial best,
    // whose found is false.
    if (f.agree > best.agree) best = f;
  }
  *finding = best;
  return EXIT_OK;
}

int findPressingOffset(const DiscReader& r, const DiscToc& toc, const AccurateRipIds& ids,
                       const std::vector<DbarPressing>& pressings, size_t place, int32_t offset,
                       TrackVerdict* verdict) {
  const std::vector<size_t> audio = audioTrackIndexes(toc);
  bool hasRips = false;
  const std::vector<uint32_t> wanted = offsetSums(pressings, ids, place, &hasRips);
  std::vector<int32_t> shifts;
  const int code = sectorShifts(r, toc, audio[place], offset, wanted, &shifts);
  if (code != EXIT_OK) return code;
  if (shifts.size() > OFFSET_CANDIDATES) shifts.resize(OFFSET_CANDIDATES);
  for (int32_t d : shifts) {
    // Shift 0 is the offset the track was already ripped with, so grabbing it again would tell
    // nothing new.
    if (d == 0) continue;
    TrackVerdict v;
    const int grabbed = verdictAt(r, toc, audio, ids, pressings, place, offset + d, &v);
    if (grabbed != EXIT_OK) return grabbed;
    if (v.verdict != ArVerdict::Accurate) continue;
    v.otherPressing = true;
    // Holds the change, not the sum: a track ripped with +6 that matches when grabbed at +18 gets
    // 12.
    v.pressingOffset = d;
    *verdict = v;
    return EXIT_OK;
  }
  return EXIT_OK;
}
