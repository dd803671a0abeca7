/*
 * Identifies a disc from its table of contents, sums its audio as AccurateRip does and judges the
 * sums against a dBAR file. The IDs give the file's name and address and later pick the pressings
 * that count. A track's sum is begun with accurateRipStart and fed in stream order by
 * accurateRipAdd, whose state carries the sample number and any split sample between blocks.
 * matchingShifts works apart from that, on audio held in memory, to find where one sector's sum
 * fits.
 */
#include "verify/accuraterip.h"

#include <cstdio>

#include "base/disc_time.h"
#include "base/little_endian.h"

namespace {

constexpr size_t DBAR_HEADER_BYTES = 13;  // track count, three IDs
constexpr size_t DBAR_ENTRY_BYTES = 9;    // confidence, checksum, offset checksum

uint32_t digitSum(uint32_t n) {
  uint32_t sum = 0;
  for (; n > 0; n /= 10) sum += n % 10;
  return sum;
}

// Eight digits with leading zeros, plus the terminator, fill the nine chars.
std::string hex8(uint32_t n) {
  char text[9];
  std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(n));
  return text;
}

// Folds whole samples into the sums.
void addSamples(AccurateRipSum* sum, const uint8_t* data, size_t count) {
  uint64_t number = sum->samples;
  uint32_t v1 = sum->v1;
  uint32_t v2 = sum->v2;
  for (size_t i = 0; i < count; ++i) {
    ++number;
    // Skipped samples still advance the number, so those counted keep their place in the track as
    // multiplier.
    if (number < sum->firstCounted || number > sum->lastCounted) continue;
    const uint32_t sample = readLe32(data + 4 * i);
    const uint64_t product = uint64_t{sample} * static_cast<uint32_t>(number);
    v1 += static_cast<uint32_t>(product);
    // v1 keeps the product's low half only, v2 adds the high half too: sample 0x80000000 at number
    // 3 gives 0x180000000, so v1 grows by 0x80000000 and v2 by 0x80000001.
    v2 += static_cast<uint32_t>(product) + static_cast<uint32_t>(product >> 32);
  }
  sum->samples = number;
  sum->v1 = v1;
  sum->v2 = v2;
}

bool samePressing(const DbarPressing& p, const AccurateRipIds& ids) {
  return p.trackCount == ids.audioTracks && p.id1 == ids.id1 && p.id2 == ids.id2 &&
         p.freedb == ids.freedb;
}

}  // namespace

// The first two IDs take audio tracks only, while the freedb one takes every track. For audio
// tracks at 0 and 1000 with the lead-out at 2000, id1 is 3000, id2 is 1 + 2000 + 6000 = 8001 and
// freedb is 08001a02.
AccurateRipIds accurateRipIds(const DiscToc& toc) {
  AccurateRipIds ids;
  uint32_t place = 0;
  for (const TocTrack& t : toc.tracks) {
    if (!isAudioTrack(t)) continue;
    ++place;
    ids.id1 += t.start;
    // A start of 0 counts as 1, or the first track would add nothing to id2.
    ids.id2 += (t.start > 0 ? t.start : 1) * place;
  }
  ids.audioTracks = place;
  ids.id1 += toc.leadOut;
  ids.id2 += toc.leadOut * (place + 1);
  uint32_t digits = 0;
  for (const TocTrack& t : toc.tracks) digits += digitSum((t.start + LEAD_IN_FRAMES) / FRAMES_PER_SECOND);
  const uint32_t first = toc.tracks.empty() ? 0 : toc.tracks[0].start;
  // Each time is cut to whole seconds before subtracting; dividing the difference instead could
  // give another second and so another ID.
  const uint32_t seconds =
      (toc.leadOut + LEAD_IN_FRAMES) / FRAMES_PER_SECOND - (first + LEAD_IN_FRAMES) / FRAMES_PER_SECOND;
  ids.freedb = (digits % 255) << 24 | seconds << 8 | static_cast<uint32_t>(toc.tracks.size() & 0xFF);
  return ids;
}

std::string accurateRipDiscName(const AccurateRipIds& ids) {
  char count[16];
  std::snprintf(count, sizeof count, "%03u", static_cast<unsigned>(ids.audioTracks));
  return std::string(count) + "-" + hex8(ids.id1) + "-" + hex8(ids.id2) + "-" + hex8(ids.freedb);
}

// The folders are the last three hex digits of id1, last one first: 00000bb8 lies under /8/b/b/.
std::string accurateRipPath(const AccurateRipIds& ids) {
  const std::string id1 = hex8(ids.id1);
  return std::string("/") + id1[7] + "/" + id1[6] + "/" + id1[5] + "/dBAR-" + accurateRipDiscName(ids) + ".bin";
}

std::string accurateRipUrl(const AccurateRipIds& ids, const std::string& base) {
  // The path brings its own leading slash, so one at the end of the base is dropped.
  const std::string trimmed = !base.empty() && base.back() == '/' ? base.substr(0, base.size() - 1) : base;
  return trimmed + accurateRipPath(ids);
}

AccurateRipSum accurateRipStart(uint64_t totalSamples, bool firstTrack, bool lastTrack) {
  AccurateRipSum sum;
  sum.firstCounted = firstTrack ? AR_SKIPPED_AT_START + 1 : 1;
  // A last track no longer than the skipped end gets 0, and as numbers begin at 1 nothing is
  // counted; the plain subtraction would wrap to a huge bound.
  sum.lastCounted = lastTrack ? (totalSamples > AR_SKIPPED_AT_END ? totalSamples - AR_SKIPPED_AT_END : 0)
                              : totalSamples;
  return sum;
}

// Blocks may end inside a sample. After 6 bytes one sample is summed and 2 bytes wait in pending;
// the next block's first 2 complete it before the rest is summed.
void accurateRipAdd(AccurateRipSum* sum, const uint8_t* data, size_t length) {
  if (sum->pendingBytes > 0) {
    while (sum->pendingBytes < 4 && length > 0) {
      sum->pending[sum->pendingBytes++] = *data++;
      --length;
    }
    // The block was too short to complete the sample, so its bytes stay pending for the next call.
    if (sum->pendingBytes < 4) return;
    addSamples(sum, sum->pending, 1);
    sum->pendingBytes = 0;
  }
  addSamples(sum, data, length / BYTES_PER_SAMPLE);
  for (size_t i = length - length % 4; i < length; ++i) sum->pending[sum->pendingBytes++] = data[i];
}

// Numbers the samples from 1 within the sector, so the sum doesn't depend on where in the track
// the sector lies. It wraps at 32 bits.
uint32_t frame450Sum(const uint8_t* data) {
  uint32_t sum = 0;
  for (uint32_t i = 0; i < AR_SECTOR_SAMPLES; ++i) sum += readLe32(data + 4 * i) * (i + 1);
  return sum;
}

std::vector<int32_t> matchingShifts(const uint8_t* audio, size_t samples, size_t center, int32_t reach,
                                    const std::vector<uint32_t>& wanted) {
  std::vector<int32_t> shifts;
  // Tries 0, +1, -1, +2, -2 and so on, so the shifts come out nearest first.
  for (int32_t distance = 0; distance <= reach; ++distance) {
    for (int32_t side = 0; side < (distance == 0 ? 1 : 2); ++side) {
      const int32_t d = side == 0 ? distance : -distance;
      const int64_t first = static_cast<int64_t>(center) + d;
      // A window that would reach outside the audio is passed over, while the other side may still
      // fit.
      if (first < 0 || first + AR_SECTOR_SAMPLES > static_cast<int64_t>(samples)) continue;
      const uint32_t sum = frame450Sum(audio + 4 * first);
      for (uint32_t w : wanted) {
        if (w == sum) {
          shifts.push_back(d);
          // One entry per shift, even when the wanted sums hold duplicates.
          break;
        }
      }
    }
  }
  return shifts;
}

// Reads pressing after pressing until the bytes run out exactly. The caller's list is replaced
// only once the whole file has parsed; a failure sets the error line and leaves the list as it
// was.
bool parseDbar(const uint8_t* data, size_t length, const std::string& path,
               std::vector<DbarPressing>* pressings, std::string* errorLine) {
  auto fail = [&](const std::string& what) {
    *errorLine = "Err: " + path + ": " + what;
    return false;
  };
  if (length == 0) return fail("empty: not a dBAR file");
  if (length > DBAR_FILE_LIMIT)
    return fail("too large for a dBAR file (" + std::to_string(length) + " bytes, " +
                std::to_string(DBAR_FILE_LIMIT) + " at most)");
  std::vector<DbarPressing> found;
  size_t at = 0;
  while (at < length) {
    const size_t left = length - at;
    if (left < DBAR_HEADER_BYTES)
      return fail("truncated at byte " + std::to_string(at) + ": a pressing's header needs " +
                  std::to_string(DBAR_HEADER_BYTES) + " bytes, " + std::to_string(left) + " left");
    DbarPressing p;
    p.trackCount = data[at];
    p.id1 = readLe32(data + at + 1);
    p.id2 = readLe32(data + at + 5);
    p.freedb = readLe32(data + at + 9);
    if (p.trackCount == 0) return fail("a pressing of 0 tracks at byte " + std::to_string(at));
    const size_t entries = size_t{p.trackCount} * DBAR_ENTRY_BYTES;
    // The header check above keeps this subtraction from wrapping. A pressing of 2 tracks needs 13
    // + 18 = 31 bytes.
    if (left - DBAR_HEADER_BYTES < entries)
      return fail("truncated at byte " + std::to_string(at) + ": a pressing of " +
                  std::to_string(p.trackCount) + " tracks needs " +
                  std::to_string(DBAR_HEADER_BYTES + entries) + " bytes, " + std::to_string(left) +
                  " left");
    const uint8_t* e = data + at + DBAR_HEADER_BYTES;
    for (uint32_t i = 0; i < p.trackCount; ++i, e += DBAR_ENTRY_BYTES)
      p.tracks.push_back(DbarTrack{e[0], readLe32(e + 1), readLe32(e + 5)});
    // Comparing with the first pressing is enough, as each one kept has already passed this test.
    if (!found.empty() && found[0].trackCount != p.trackCount)
      return fail("pressings of " + std::to_string(found[0].trackCount) + " and " +
                  std::to_string(p.trackCount) + " tracks: not one disc's file");
    found.push_back(p);
    at += DBAR_HEADER_BYTES + entries;
  }
  *pressings = found;
  return true;
}

bool dbarHoldsDisc(const std::vector<DbarPressing>& pressings, const AccurateRipIds& ids) {
  for (const DbarPressing& p : pressings) {
    if (samePressing(p, ids)) return true;
  }
  return false;
}

// Looks through every pressing with the disc's IDs, as one file may hold several. Either checksum
// version may match; with matches of confidence 3 and 12 the verdict is accurate with 12.
TrackVerdict judgeTrack(const std::vector<DbarPressing>& pressings, const AccurateRipIds& ids,
                        size_t track, uint32_t ar1, uint32_t ar2) {
  TrackVerdict v;
  v.verdict = ArVerdict::NotInDatabase;
  for (const DbarPressing& p : pressings) {
    if (!samePressing(p, ids) || track >= p.tracks.size()) continue;
    const DbarTrack& t = p.tracks[track];
    // An entry of confidence 0 is no evidence either way: alone, it leaves the track not in the
    // database.
    if (t.confidence == 0) continue;
    if (t.checksum == ar1 || t.checksum == ar2) {
      v.verdict = ArVerdict::Accurate;
      if (t.confidence > v.confidence) v.confidence = t.confidence;
    } else if (v.verdict != ArVerdict::Accurate) {
      // A mismatch counts only while no pressing has matched, so the order of the pressings
      // doesn't change the verdict.
      v.verdict = ArVerdict::NotAccurate;
    }
  }
  return v;
}

std::string verdictText(const TrackVerdict& verdict) {
  switch (verdict.verdict) {
    case ArVerdict::Accurate:
      // A positive offset gets its plus sign here, as to_string writes only the minus.
      if (verdict.otherPressing)
        return "accurate (confidence " + std::to_string(verdict.confidence) + ", pressing offset " +
               (verdict.pressingOffset > 0 ? "+" : "") + std::to_string(verdict.pressingOffset) + ")";
      return "accurate (confidence " + std::to_string(verdict.confidence) + ")";
    case ArVerdict::NotAccurate: return "not accurate";
    case ArVerdict::NotInDatabase: return "not in database";
    default: return verdict.why.empty() ? "not checked" : "not checked (" + verdict.why + ")";
  }
}
