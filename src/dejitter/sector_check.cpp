#include "dejitter/sector_check.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/return_codes.h"
#include "dejitter/grab_steps.h"
#include "dejitter/overlap.h"
#include "dejitter/placement.h"

namespace {

// Sectors each later reread of a run begins before the one before it: the
// cache holds nothing that begins there. After that a far read again.
constexpr uint32_t MOST_BACK = 8;
// Places a reread of a run may begin at, on periodic sound, past which the
// reread gives no sector of it.
constexpr uint32_t MOST_RUN_PLACES = 32;
// Sectors not doubtful a run of rereads reaches over to the next doubtful one.
constexpr uint32_t MOST_GAP = 3;
// Rereads of a run in a row that no window places before its sectors are
// voted on.
constexpr uint32_t MOST_UNPLACED_REREADS = 5;
// Rereads of a run that may fail before its sectors are voted on.
constexpr uint32_t MOST_FAILED_REREADS = 3;
// Sectors held back once a chunk is written: as far as the next chunk's
// preread (and an agreement's earlier start) can reach.
constexpr uint32_t KEPT_SECTORS = CHUNK_SECTORS;
static_assert(KEPT_SECTORS + 2 * CHUNK_SECTORS <= HELD_SECTORS, "a block and a chunk fit beside those kept");

bool bitSet(const uint8_t* pointers, uint32_t p) { return (pointers[p / 8] & (0x80u >> (p % 8))) != 0; }

// Whether a pointer bit is set for bytes [from, from + length).
bool anyFlag(const uint8_t* pointers, uint32_t from, uint32_t length) {
  for (uint32_t p = from; p < from + length; ++p) {
    if (p % 8 == 0 && p + 8 <= from + length) {
      if (pointers[p / 8] != 0) return true;
      p += 7;
      continue;
    }
    if (bitSet(pointers, p)) return true;
  }
  return false;
}

// Fills read from the sector that begins at byte `from` of a read: its bytes
// and, when the read came with them, its pointers.
void takeSector(SectorRead* read, const uint8_t* bytes, const uint8_t* pointers, uint32_t from) {
  std::memcpy(read->bytes, bytes + from, RAW_SECTOR_SIZE);
  std::memset(read->pointers, 0, C2_POINTER_BYTES);
  read->flagsKnown = pointers != nullptr;
  read->undelivered = false;
  read->partial = false;
  if (pointers == nullptr) return;
  if (from % 8 == 0) {
    std::memcpy(read->pointers, pointers + from / 8, C2_POINTER_BYTES);
    return;
  }
  for (uint32_t i = 0; i < RAW_SECTOR_SIZE; ++i)
    if (bitSet(pointers, from + i)) read->pointers[i / 8] |= static_cast<uint8_t>(0x80u >> (i % 8));
}

bool flagged(const SectorRead& read) { return read.flagsKnown && anyFlag(read.pointers, 0, RAW_SECTOR_SIZE); }

// Whether a read says nothing of byte p: a reread of periodic sound whose
// places give different bytes there.
bool unknownAt(const SectorRead& read, uint32_t p) { return read.partial && bitSet(read.unknown, p); }

// Whether a read vouches for its sector as a whole: no byte flagged, none unknown.
bool vouchesWhole(const SectorRead& read) { return !flagged(read) && !read.partial; }

// Whether a read gives byte p for a vote: delivered, not flagged there, not unknown there.
bool vouchesAt(const SectorRead& read, uint32_t p) {
  return !read.undelivered && !unknownAt(read, p) && !(read.flagsKnown && bitSet(read.pointers, p));
}

HeldSector& heldAt(SectorCheck& check, uint32_t i) { return check.held[(check.heldBegin + i) % HELD_SECTORS]; }

const uint8_t* areaPointers(const SectorCheck& check) { return check.area + CHUNK_BYTES; }

// Sectors either side of one that is not the earlier copy's that are read
// again too: a scratch spans sectors, and one of them that two passes
// misread alike has neighbours that show it.
constexpr uint32_t DOUBTFUL_NEIGHBOURS = 2;

uint32_t discSectorAt(const SectorCheck& check, uint32_t i) {
  return static_cast<uint32_t>(check.options->startSector) + check.heldFirstIndex + i;
}

// Compares the sector just held at i with the earlier copy: one that is not
// the copy's is doubtful, and so are its neighbours.
void checkAgainstReference(SectorCheck& check, uint32_t i) {
  const SectorReference* r = check.options != nullptr ? check.options->reference : nullptr;
  HeldSector& h = heldAt(check, i);
  if (r == nullptr || r->matches == nullptr || h.unread) return;
  h.checked = true;
  if (r->matches(r->state, discSectorAt(check, i), h.read.bytes)) {
    if (check.doubtfulAhead > 0) {
      h.doubtful = true;
      check.doubtfulAhead -= 1;
    }
    return;
  }
  h.doubtful = true;
  for (uint32_t k = 1; k <= DOUBTFUL_NEIGHBOURS && k <= i; ++k)
    if (!heldAt(check, i - k).unread) heldAt(check, i - k).doubtful = true;
  check.doubtfulAhead = DOUBTFUL_NEIGHBOURS;
}

// Makes the sectors beside one the drive flagged doubtful too: a scratch
// spans sectors, and a drive whose pointers miss shows it only where a
// sector is read again.
void doubtBesideFlags(SectorCheck& check, uint32_t i) {
  HeldSector& h = heldAt(check, i);
  if (h.unread) return;
  if (!flagged(h.read)) {
    if (check.flaggedBehind > 0) {
      h.doubtful = true;
      check.flaggedBehind -= 1;
    }
    return;
  }
  for (uint32_t k = 1; k <= DOUBTFUL_NEIGHBOURS && k <= i; ++k)
    if (!heldAt(check, i - k).unread) heldAt(check, i - k).doubtful = true;
  check.flaggedBehind = DOUBTFUL_NEIGHBOURS;
}

// The sink the grab writes into: each sector is held, with what the read
// it came from says of it.
bool holdSectors(void* state, const uint8_t* data, uint32_t length) {
  SectorCheck& check = *static_cast<SectorCheck*>(state);
  for (uint32_t at = 0; at < length; at += RAW_SECTOR_SIZE) {
    if (check.heldCount == HELD_SECTORS) return false;
    HeldSector& h = heldAt(check, check.heldCount);
    check.heldCount += 1;
    const uint32_t from = check.incomingOffset + at;
    takeSector(&h.read, data - check.incomingOffset, check.incomingKnown ? check.incomingPointers : nullptr, from);
    h.haveSecond = false;
    h.unread = false;
    h.checked = false;
    h.agreed = false;
    h.block = check.blocksHeld;
    h.syncErrorsAtWrite = check.incomingSyncErrors;
    h.rereadsAtWrite = check.incomingRereads;
    for (uint32_t i = from / RAW_SECTOR_SIZE; i <= (from + RAW_SECTOR_SIZE - 1) / RAW_SECTOR_SIZE && i < CHUNK_SECTORS; ++i)
      if ((check.incomingUnread >> i & 1) != 0) h.unread = true;
    h.doubtful = !h.unread && flagged(h.read);
    // Bytes that came from other reads than the one with pointers (the
    // agreed first chunk, an agreement's rereads): that read vouches for a
    // sector only where it gave the same bytes.
    if (check.incomingAlongside != nullptr && !h.unread) {
      const uint8_t* alongside = check.incomingAlongside + from;
      if (std::memcmp(alongside, h.read.bytes, RAW_SECTOR_SIZE) == 0) {
        takeSector(&h.read, check.incomingAlongside, check.incomingAlongside + CHUNK_BYTES, from);
        h.doubtful = flagged(h.read);
      } else {
        h.doubtful = true;
      }
    }
    doubtBesideFlags(check, check.heldCount - 1);
    checkAgainstReference(check, check.heldCount - 1);
  }
  return true;
}

// Compares the bytes of the chunk before dataOffset, which read again the
// end of what is held, with the sectors held: a sector that differs, or
// that either read flagged, is doubtful. A sector covered whole keeps the
// chunk's read of it.
void compareOverlap(SectorCheck& check, const uint8_t* chunk, uint32_t dataOffset, const uint8_t* pointers) {
  const uint32_t heldBytes = check.heldCount * RAW_SECTOR_SIZE;
  const uint32_t length = minUnsigned(dataOffset, heldBytes);
  if (length == 0) return;
  const uint32_t firstHeld = (heldBytes - length) / RAW_SECTOR_SIZE;
  for (uint32_t j = firstHeld; j < check.heldCount; ++j) {
    HeldSector& h = heldAt(check, j);
    const uint32_t sectorStart = j * RAW_SECTOR_SIZE;
    const uint32_t a = sectorStart >= heldBytes - length ? 0 : heldBytes - length - sectorStart;
    const uint32_t chunkAt = dataOffset - heldBytes + sectorStart + a;
    const uint32_t span = RAW_SECTOR_SIZE - a;
    const bool differs = std::memcmp(h.read.bytes + a, chunk + chunkAt, span) != 0;
    const bool flaggedHere = pointers != nullptr && anyFlag(pointers, chunkAt, span);
    if ((differs || flaggedHere) && !h.unread) h.doubtful = true;
    if (differs && !h.unread) check.readsDiffered = true;
    // Two reads with pointers that differ where neither flagged a byte: the
    // drive's C2 misses misreads, and a sector read once proves nothing.
    if (differs && pointers != nullptr && h.read.flagsKnown && !h.unread) {
      for (uint32_t i = 0; i < span; ++i) {
        if (h.read.bytes[a + i] != chunk[chunkAt + i] && !bitSet(pointers, chunkAt + i) &&
            !bitSet(h.read.pointers, a + i)) {
          check.c2Misses = true;
          break;
        }
      }
    }
    if (a == 0) {
      takeSector(&h.second, chunk, pointers, chunkAt);
      h.haveSecond = true;
    }
  }
}

// Whether a read without flags gives the earlier copy's bytes: it agrees
// with the copy, a read of its own.
bool matchesReference(const GrabOptions& settings, uint32_t sector, const SectorRead& read) {
  const SectorReference* r = settings.reference;
  return r != nullptr && r->matches != nullptr && vouchesWhole(read) && r->matches(r->state, sector, read.bytes);
}

// Reads that must agree before a doubtful sector is settled: two where the
// drive's C2 pointers have flagged every misread seen, else three, since
// two reads that misread a byte to one value agree on it as if right.
uint32_t agreeingReadsNeeded(const SectorCheck& check) { return check.c2 && !check.c2Misses ? 2 : 3; }

// How far the value most reads gave must lead any other: two wrong reads
// of a place misread alike agree now and then, three seldom, and never
// against as many reads of the right value.
constexpr uint32_t LEAD_OVER_OTHERS = 2;

// Bytes two reads of a sector may differ in to show misread bytes: a read
// placed wrong differs in nearly all of them.
constexpr uint32_t MOST_BYTES_MISREAD = 64;

// Whether two reads with pointers and without flags differ in a few bytes:
// the drive's pointers missed a misread in one of them.
bool missedMisread(const SectorRead& a, const SectorRead& b) {
  if (!a.flagsKnown || !b.flagsKnown) return false;
  uint32_t differing = 0;
  for (uint32_t p = 0; p < RAW_SECTOR_SIZE && differing <= MOST_BYTES_MISREAD; ++p) differing += a.bytes[p] != b.bytes[p];
  return differing <= MOST_BYTES_MISREAD;
}

// The most reads that flagged one place of the sector and yet gave there
// the value of the reads that agree (reads[chosen]). A drive that conceals
// a bad place alike on every read gives the same value flagged or not: its
// unflagged reads then agree on a value nothing proves. A flag on a byte
// read right (a false flag) falls at a new place each time, so a place
// flagged again and again is a bad place read alike.
uint32_t flagsOnAgreedValues(const SectorRead* reads, uint32_t count, uint32_t chosen) {
  uint8_t flags[RAW_SECTOR_SIZE] = {};
  uint32_t most = 0;
  for (uint32_t r = 0; r < count; ++r) {
    if (!flagged(reads[r]) || reads[r].undelivered) continue;
    for (uint32_t p = 0; p < RAW_SECTOR_SIZE; ++p) {
      if (reads[r].pointers[p / 8] == 0) {
        p += 7 - p % 8;
        continue;
      }
      if (!bitSet(reads[r].pointers, p) || unknownAt(reads[r], p) || reads[r].bytes[p] != reads[chosen].bytes[p])
        continue;
      flags[p] += 1;
      most = std::max<uint32_t>(most, flags[p]);
    }
  }
  return most;
}

// Flags at one place on its agreed value that show the drive conceals it
// alike: its pointers then miss misreads, and the place is not proven.
// Two false flags fall on one place of a sector now and then, three
// almost never.
constexpr uint32_t FLAGS_OF_A_CONCEALED_PLACE = 3;

// Whether enough reads without flags agree on every byte (the earlier
// copy counting as a read where it agrees), leading every other value the
// reads gave by LEAD_OVER_OTHERS; the first of them in *agreed. For each
// read that flagged a place on the value they agree on, one read more must
// agree, since the flag may come again; where reads flagged it again and
// again the value is a concealed one: no agreement, and the drive is known
// from then on to miss misreads.
bool findAgreement(SectorCheck& check, const GrabOptions& settings, uint32_t sector, const SectorRead* reads,
                   uint32_t count, uint32_t* agreed) {
  const uint32_t needed = agreeingReadsNeeded(check);
  uint32_t votes[MOST_SECTOR_READS_READ_WHOLE] = {};
  uint32_t best = count;
  for (uint32_t a = 0; a < count; ++a) {
    if (!vouchesWhole(reads[a])) continue;
    votes[a] = matchesReference(settings, sector, reads[a]) ? 1 : 0;
    for (uint32_t b = 0; b < count; ++b) {
      if (!vouchesWhole(reads[b])) continue;
      if (std::memcmp(reads[a].bytes, reads[b].bytes, RAW_SECTOR_SIZE) == 0) ++votes[a];
      else if (b > a && missedMisread(reads[a], reads[b])) check.c2Misses = true;
    }
    if (best == count || votes[a] > votes[best]) best = a;
  }
  if (best == count || votes[best] < needed) return false;
  for (uint32_t a = 0; a < count; ++a) {
    if (!vouchesWhole(reads[a]) || std::memcmp(reads[a].bytes, reads[best].bytes, RAW_SECTOR_SIZE) == 0) continue;
    if (votes[a] + LEAD_OVER_OTHERS > votes[best]) return false;
  }
  const uint32_t alike = flagsOnAgreedValues(reads, count, best);
  if (alike >= FLAGS_OF_A_CONCEALED_PLACE) {
    check.c2Misses = true;
    return false;
  }
  if (votes[best] < needed + alike) return false;
  *agreed = best;
  return true;
}

// Each byte the value most reads gave, among the reads that did not flag
// it when there are any.
void voteBytes(const SectorRead* reads, uint32_t count, SectorRead* out) {
  std::memset(out->pointers, 0, C2_POINTER_BYTES);
  out->flagsKnown = false;
  out->undelivered = false;
  out->partial = false;
  for (uint32_t p = 0; p < RAW_SECTOR_SIZE; ++p) {
    bool anyUnflagged = false;
    const auto vouching = [&](const SectorRead& read) { return !bitSet(read.pointers, p) && !unknownAt(read, p); };
    for (uint32_t r = 0; r < count; ++r) anyUnflagged = anyUnflagged || vouching(reads[r]);
    uint32_t best = 0;
    uint32_t bestVotes = 0;
    for (uint32_t r = 0; r < count; ++r) {
      if (anyUnflagged && !vouching(reads[r])) continue;
      uint32_t votes = 0;
      for (uint32_t q = 0; q < count; ++q)
        if ((!anyUnflagged || vouching(reads[q])) && reads[q].bytes[p] == reads[r].bytes[p]) ++votes;
      if (votes > bestVotes) {
        bestVotes = votes;
        best = r;
      }
    }
    out->bytes[p] = reads[best].bytes[p];
  }
}

// Whether one of the reads, without flags, gives at every byte the value
// most reads gave: its misread bytes come out a new way each time, and the
// drive reads it whole now and then, so that more reads will agree on it.
// A sector misread in many places, or alike on every read, shows no such
// read and is not read more.
bool readWholeOnce(const SectorRead* reads, uint32_t count) {
  SectorRead voted;
  voteBytes(reads, count, &voted);
  for (uint32_t r = 0; r < count; ++r)
    if (vouchesWhole(reads[r]) && std::memcmp(reads[r].bytes, voted.bytes, RAW_SECTOR_SIZE) == 0) return true;
  return false;
}

// Whether sector k of the run may be read again: unsettled, and short of
// its reads, which grow once, after MOST_SECTOR_READS, where one read gave
// it whole.
bool readsLeftOf(RunReads& run, uint32_t k) {
  if (run.settled[k]) return false;
  if (run.count[k] == MOST_SECTOR_READS && run.most[k] == MOST_SECTOR_READS &&
      readWholeOnce(run.reads[k], run.count[k]))
    run.most[k] = MOST_SECTOR_READS_READ_WHOLE;
  return run.count[k] < run.most[k];
}

// The disc's number of the sector held at i.
uint32_t discSector(const SectorCheck& check, const GrabOptions& settings, uint32_t i) {
  return static_cast<uint32_t>(settings.startSector) + check.heldFirstIndex + i;
}

// Where the first sector of the run lies in a reread that began at
// readStart and holds readBytes bytes: found by the window before the run
// (the last bytes handed on) or, where that is silence, the window after
// it; taken as asked only from a drive that has never been seen to stray.
// -1 when the reread cannot be placed.
int64_t placeRun(SectorCheck& check, const GrabState& state, const GrabOptions& settings, uint32_t at,
                 uint32_t runFirst, uint32_t runLength, uint32_t readStart, uint32_t readBytes, const uint8_t* bytes) {
  const uint32_t reach = bridgeMargin(state.record, state.currentPreread);
  const int64_t runAt = int64_t{runFirst - readStart} * RAW_SECTOR_SIZE;
  const auto search = [&](const uint8_t* window, int64_t expected) -> int64_t {
    if (expected < 0 || expected + MATCH_WINDOW > readBytes) return -1;
    const uint32_t limit = static_cast<uint32_t>(
        std::min<int64_t>(expected + MATCH_WINDOW + reach, readBytes));
    const uint32_t at = static_cast<uint32_t>(expected);
    const int32_t found = findExactThenTolerant(window, MATCH_WINDOW, bytes, limit, at, settings.mismatchLimit);
    if (found < 0) return -1;
    // Periodic sound matches a period away too: only a window that occurs
    // once within the search's reach places the reread.
    const uint32_t low = std::min(at > reach ? at - reach : 0u, static_cast<uint32_t>(found));
    if (!occursOnlyOnce(bytes + low, limit - low, static_cast<uint32_t>(found) - low, MATCH_WINDOW,
                        settings.mismatchLimit))
      return -1;
    return found;
  };
  const uint8_t* before =
      at > 0 ? heldAt(check, at - 1).read.bytes + RAW_SECTOR_SIZE - MATCH_WINDOW : check.haveBefore ? check.before : nullptr;
  if (before != nullptr && !isQuiet(before, MATCH_WINDOW, settings.mismatchLimit)) {
    const int64_t m = search(before, runAt - MATCH_WINDOW);
    if (m >= 0) return m + MATCH_WINDOW;
  }
  if (at + runLength < check.heldCount) {
    const uint8_t* after = heldAt(check, at + runLength).read.bytes;
    if (!isQuiet(after, MATCH_WINDOW, settings.mismatchLimit)) {
      const int64_t m = search(after, runAt + int64_t{runLength} * RAW_SECTOR_SIZE);
      if (m >= 0) return m - int64_t{runLength} * RAW_SECTOR_SIZE;
    }
  }
  // Where the sound on either side is silence or periodic, a window across
  // the run's first or last edge, half of it the run's own held bytes: the
  // onset of a tone after silence occurs once.
  uint8_t across[MATCH_WINDOW];
  constexpr uint32_t HALF = MATCH_WINDOW / 2;
  if (before != nullptr) {
    std::memcpy(across, before + HALF, HALF);
    std::memcpy(across + HALF, heldAt(check, at).read.bytes, HALF);
    if (!isQuiet(across, MATCH_WINDOW, settings.mismatchLimit)) {
      const int64_t m = search(across, runAt - HALF);
      if (m >= 0) return m + HALF;
    }
  }
  if (at + runLength < check.heldCount) {
    std::memcpy(across, heldAt(check, at + runLength - 1).read.bytes + RAW_SECTOR_SIZE - HALF, HALF);
    std::memcpy(across + HALF, heldAt(check, at + runLength).read.bytes, HALF);
    if (!isQuiet(across, MATCH_WINDOW, settings.mismatchLimit)) {
      const int64_t m = search(across, runAt + int64_t{runLength} * RAW_SECTOR_SIZE - HALF);
      if (m >= 0) return m + HALF - int64_t{runLength} * RAW_SECTOR_SIZE;
    }
  }
  if (state.record.largest == 0) return runAt;
  return -1;
}

// Every place within the search's reach at which the window before the
// run (or, where that is quiet, the one after it) occurs within the
// tolerance, as the byte of the reread at which the run would begin there.
// 0 when the window is quiet or not found, or occurs more than
// MOST_RUN_PLACES times (near-silence matches nearly everywhere).
uint32_t runPlaces(SectorCheck& check, const GrabState& state, const GrabOptions& settings, uint32_t at,
                   uint32_t runFirst, uint32_t runLength, uint32_t readStart, uint32_t readBytes, const uint8_t* bytes,
                   int64_t* places) {
  const uint32_t reach = bridgeMargin(state.record, state.currentPreread);
  const int64_t runAt = int64_t{runFirst - readStart} * RAW_SECTOR_SIZE;
  const uint8_t* window =
      at > 0 ? heldAt(check, at - 1).read.bytes + RAW_SECTOR_SIZE - MATCH_WINDOW : check.haveBefore ? check.before : nullptr;
  int64_t expected = runAt - MATCH_WINDOW;
  int64_t toRun = MATCH_WINDOW;
  if (window == nullptr || isQuiet(window, MATCH_WINDOW, settings.mismatchLimit)) {
    window = at + runLength < check.heldCount ? heldAt(check, at + runLength).read.bytes : nullptr;
    expected = runAt + int64_t{runLength} * RAW_SECTOR_SIZE;
    toRun = -int64_t{runLength} * RAW_SECTOR_SIZE;
    if (window == nullptr || isQuiet(window, MATCH_WINDOW, settings.mismatchLimit)) return 0;
  }
  if (expected < 0 || expected + MATCH_WINDOW > readBytes) return 0;
  const uint32_t first = static_cast<uint32_t>(expected > int64_t{reach} ? expected - reach : 0);
  const uint32_t last = static_cast<uint32_t>(std::min<int64_t>(expected + reach, readBytes - MATCH_WINDOW));
  uint32_t count = 0;
  for (uint32_t p = first; p <= last;) {
    const int32_t next = findOverlap(window, MATCH_WINDOW, bytes + p, last - p + 1 + MATCH_WINDOW, 0, settings.mismatchLimit);
    if (next < 0) break;
    if (count == MOST_RUN_PLACES) return 0;
    const uint32_t place = p + static_cast<uint32_t>(next);
    places[count++] = int64_t{place} + toRun;
    p = place + 1;
  }
  return count;
}

// Sector k of the run from a reread that no window placed, where places
// (from runPlaces) are every place the run may begin at: the true place is
// among them, so a byte that every place gives alike is the sector's
// whatever the drive did; of the others the read says nothing (unknown).
// Where the drive flagged a byte at any of the places, the read is flagged
// there. False when there are no places, one lies outside the reread, or
// the places agree on fewer than half the bytes (no periodic sound).
bool sectorByEveryPlace(const uint8_t* bytes, const uint8_t* pointers, uint32_t readBytes, const int64_t* places,
                        uint32_t count, uint32_t k, SectorRead* read) {
  if (count == 0) return false;
  for (uint32_t i = 0; i < count; ++i) {
    const int64_t at = places[i] + int64_t{k} * RAW_SECTOR_SIZE;
    if (at < 0 || at + RAW_SECTOR_SIZE > readBytes) return false;
  }
  const uint32_t from = static_cast<uint32_t>(places[0] + int64_t{k} * RAW_SECTOR_SIZE);
  takeSector(read, bytes, pointers, from);
  std::memset(read->unknown, 0, C2_POINTER_BYTES);
  uint32_t unknown = 0;
  for (uint32_t i = 1; i < count; ++i) {
    const uint32_t other = static_cast<uint32_t>(places[i] + int64_t{k} * RAW_SECTOR_SIZE);
    if (std::memcmp(bytes + from, bytes + other, RAW_SECTOR_SIZE) == 0 &&
        (pointers == nullptr || !anyFlag(pointers, other, RAW_SECTOR_SIZE)))
      continue;
    for (uint32_t p = 0; p < RAW_SECTOR_SIZE; ++p) {
      if (pointers != nullptr && bitSet(pointers, other + p))
        read->pointers[p / 8] |= static_cast<uint8_t>(0x80u >> (p % 8));
      if (bytes[from + p] == bytes[other + p] || bitSet(read->unknown, p)) continue;
      read->unknown[p / 8] |= static_cast<uint8_t>(0x80u >> (p % 8));
      ++unknown;
    }
  }
  read->partial = unknown > 0;
  return unknown <= RAW_SECTOR_SIZE / 2;
}

// Sectors settled by three agreeing reads beside lone misreads, and none
// misread alike, before the drive is taken to misread only lone bytes: a
// place misread alike on a tenth of the reads shows in 16 such sectors
// all but surely.
constexpr uint32_t LONE_MISREADS_PROOF = 16;

// Whether a doubtful sector alone may be settled by two reads against one
// (voteOnLoneMisreads): a drive without C2 whose settled sectors have
// shown lone misreads only, and no earlier copy to check against.
bool misreadsProvenLone(const SectorCheck& check, const GrabOptions& settings) {
  return !check.c2 && settings.reference == nullptr && !check.misreadsAlike &&
         check.loneMisreadSectors >= LONE_MISREADS_PROOF;
}

// Adds what the reads of a sector show against the bytes settled on to
// the drive's record of its misreads. A read that differs in many bytes
// (placed wrong, or a scratch) shows no lone misread.
void learnMisreads(SectorCheck& check, const SectorRead* reads, uint32_t count, const SectorRead& settled) {
  const MisreadShape shape = misreadsAgainst(reads, count, settled);
  if (shape.alike) check.misreadsAlike = true;
  else if (shape.bytes > 0 && shape.mostOfOneRead <= MOST_LONE_BYTES) check.loneMisreadSectors += 1;
}

// Settles sector k of the run (the disc's sector `sector`, held as h) when
// its reads allow it: enough whole reads without flags agree, or, where the
// drive's pointers have flagged every misread seen, each byte has enough
// reads that did not flag it and agree on it. The settled bytes go to h.
bool settleSector(SectorCheck& check, const GrabOptions& settings, uint32_t sector, uint32_t k, HeldSector& h) {
  RunReads& run = check.run;
  uint32_t agreed = 0;
  SectorRead assembled;
  if (findAgreement(check, settings, sector, run.reads[k], run.count[k], &agreed)) {
    h.read = run.reads[k][agreed];
    learnMisreads(check, run.reads[k], run.count[k], h.read);
  } else if (run.single && misreadsProvenLone(check, settings) &&
             voteOnLoneMisreads(run.reads[k], run.count[k], &assembled)) {
    h.read = assembled;
    h.agreed = true;
    run.settled[k] = true;
    if (settings.debug)
      std::fprintf(stderr, "sector %lu settled on lone misreads after %lu reads\n", static_cast<unsigned long>(sector),
                   static_cast<unsigned long>(run.count[k]));
    return true;
  } else {
    // Where the pointers have flagged every misread seen, each byte from
    // the reads that did not flag it; elsewhere each byte from the reads
    // that agree on it and lead the others: misreads at random places of
    // each read leave every byte to the reads that did not misread it.
    bool concealed = false;
    const bool whole =
        check.c2 && !check.c2Misses
            ? assembleSector(run.reads[k], run.count[k], agreeingReadsNeeded(check), &assembled, &concealed)
            : voteEachByte(run.reads[k], run.count[k], agreeingReadsNeeded(check), LEAD_OVER_OTHERS, &assembled,
                           &concealed);
    if (concealed) check.c2Misses = true;
    if (!whole) return false;
    h.read = assembled;
    learnMisreads(check, run.reads[k], run.count[k], h.read);
  }
  h.agreed = true;
  run.settled[k] = true;
  return true;
}

// Makes one reread of `sectors` sectors at readStart into area, with the
// drive's pointers where it reports them (*pointers then points at them,
// after the sectors; nullptr otherwise). Gives the drive's code.
uint32_t makeReread(SectorCheck& check, CdDrive& drive, uint32_t readStart, uint32_t sectors, uint8_t* area,
                    const uint8_t** pointers, GrabStatistics& stats) {
  stats.sectorRereads += 1;
  stats.rereads += 1;
  check.areaValid = false;
  *pointers = nullptr;
  if (check.c2) {
    const uint32_t rc = readLongC2(drive, static_cast<int32_t>(readStart), static_cast<uint16_t>(sectors), area);
    if (rc == ERROR_INVALID_FUNCTION) check.c2 = false;
    if (check.c2) {
      *pointers = area + size_t{sectors} * RAW_SECTOR_SIZE;
      return rc;
    }
  }
  return readLong(drive, static_cast<int32_t>(readStart), static_cast<uint16_t>(sectors), area);
}

// Whether two rereads of the same sectors differ in a byte or, where the
// drive gave them, a pointer: the drive read the disc again, since its cache
// would have given the first read's bytes and pointers back.
bool rereadsDiffer(const uint8_t* first, const uint8_t* second, uint32_t sectors, bool withPointers) {
  const size_t bytes = size_t{sectors} * (RAW_SECTOR_SIZE + (withPointers ? C2_POINTER_BYTES : 0));
  return std::memcmp(first, second, bytes) != 0;
}

// Takes one reread of the run (rc its code, area its bytes and pointers)
// as one more read of each sector of the run that is not settled yet, and
// settles those whose reads now agree; gives the sectors still unsettled.
// *periodic is set when the reread was read but no window placed it alone,
// *delivered when it gave a sector of the run.
uint32_t takeReread(GrabState& state, const GrabOptions& settings, uint32_t at, uint32_t runLength,
                    uint32_t readStart, uint32_t sectors, uint32_t rc, const uint8_t* area, const uint8_t* pointers,
                    uint32_t unsettled, bool* periodic, bool* delivered) {
  SectorCheck& check = *state.check;
  RunReads& run = check.run;
  const uint32_t runFirst = discSector(check, settings, at);
  const uint32_t readBytes = sectors * RAW_SECTOR_SIZE;
  const int64_t placed =
      rc == 0 ? placeRun(check, state, settings, at, runFirst, runLength, readStart, readBytes, area) : -1;
  if (rc == 0 && placed < 0) *periodic = true;
  if (settings.debug)
    std::fprintf(stderr, "reread of sectors %lu to %lu from %lu: %s\n", static_cast<unsigned long>(runFirst),
                 static_cast<unsigned long>(runFirst + runLength - 1), static_cast<unsigned long>(readStart),
                 placed < 0 ? "not placed" : "placed");
  const uint32_t reach = bridgeMargin(state.record, state.currentPreread);
  int64_t places[MOST_RUN_PLACES];
  const uint32_t placeCount =
      placed < 0 && rc == 0 ? runPlaces(check, state, settings, at, runFirst, runLength, readStart, readBytes, area, places)
                            : 0;
  for (uint32_t k = 0; k < runLength; ++k) {
    if (!readsLeftOf(run, k)) continue;
    const int64_t asked = int64_t{runFirst + k - readStart} * RAW_SECTOR_SIZE;
    int64_t from = placed >= 0 ? placed + int64_t{k} * RAW_SECTOR_SIZE : -1;
    SectorRead& read = run.reads[k][run.count[k]];
    if (placed < 0 && rc == 0) {
      if (sectorByEveryPlace(area, pointers, readBytes, places, placeCount, k, &read)) {
        *delivered = true;
        run.count[k] += 1;
        if (settleSector(check, settings, runFirst + k, k, heldAt(check, at + k))) --unsettled;
        continue;
      }
      // Silence amid silence is the same wherever a read began: a silent
      // sector that nothing places is taken where it was asked for, when
      // it is silence there too.
      if (from < 0 && asked + RAW_SECTOR_SIZE <= readBytes && isSilent(heldAt(check, at + k).read.bytes, RAW_SECTOR_SIZE) &&
          isSilent(area + asked, RAW_SECTOR_SIZE))
        from = asked;
      // Where the held sector is not silence (a byte misread in it), the
      // reread still gives silence for it when it holds silence as far as
      // the drive may have begun either way of where it was asked to.
      if (from < 0 && placeCount == 0 && silentWithinReach(area, pointers, readBytes, asked, reach)) from = asked;
    }
    if (from < 0 || from + RAW_SECTOR_SIZE > readBytes) {
      // A read that did not deliver the sector still counts as one of its reads.
      read = heldAt(check, at + k).read;
      std::memset(read.pointers, 0xFF, C2_POINTER_BYTES);
      read.flagsKnown = true;
      read.undelivered = true;
      run.count[k] += 1;
      continue;
    }
    takeSector(&read, area, pointers, static_cast<uint32_t>(from));
    *delivered = true;
    run.count[k] += 1;
    if (settleSector(check, settings, runFirst + k, k, heldAt(check, at + k))) --unsettled;
  }
  return unsettled;
}

// Reads the doubtful run of the first runLength sectors held again until
// each is settled (settleSector), or out of reads (readsLeftOf); those that
// never settle are voted on and counted as suspicious. Each reread leaves
// the drive's cache behind: on a drive that has shown it reads the disc
// again it is made in place; else a far read comes first, then reads that
// each begin a sector earlier, which no cache holds. The first reread after
// a far read is made again at once, while tries are left: when the two
// differ the drive has shown that it reads the disc again, and the second
// counts as a read of its own.
void settleRun(GrabState& state, const GrabOptions& settings, CdDrive& drive, uint32_t at, uint32_t runLength,
               GrabStatistics& stats) {
  SectorCheck& check = *state.check;
  RunReads& run = check.run;
  uint32_t unsettled = 0;
  const uint32_t runFirst = discSector(check, settings, at);
  // A scratch spans sectors: a doubtful sector close after another is not alone.
  run.single = runLength == 1 && (check.runsSettled == 0 || runFirst > check.lastRunEnd + MOST_GAP);
  check.runsSettled += 1;
  check.lastRunEnd = runFirst + runLength - 1;
  for (uint32_t k = 0; k < runLength; ++k) {
    const HeldSector& h = heldAt(check, at + k);
    run.count[k] = 0;
    run.most[k] = MOST_SECTOR_READS;
    // A sector the run only spans, between doubtful ones, is left as it is.
    run.along[k] = !h.doubtful;
    if (run.along[k]) {
      run.settled[k] = true;
      continue;
    }
    run.reads[k][run.count[k]++] = h.read;
    if (h.haveSecond) run.reads[k][run.count[k]++] = h.second;
    heldAt(check, at + k).agreed = false;
    run.settled[k] = settleSector(check, settings, discSector(check, settings, at + k), k, heldAt(check, at + k));
    if (!run.settled[k]) ++unsettled;
  }
  uint32_t step = 0;
  uint32_t failures = 0;
  bool periodic = false;
  bool wrapped = false;  // the steps back have all been taken once
  uint32_t undelivered = 0;  // rereads in a row that gave no sector of the run
  while (unsettled > 0) {
    bool readsLeft = false;
    for (uint32_t k = 0; k < runLength; ++k) readsLeft = readsLeftOf(run, k) || readsLeft;
    if (!readsLeft) break;
    const uint32_t margin = (bridgeMargin(state.record, state.currentPreread) + RAW_SECTOR_SIZE - 1) / RAW_SECTOR_SIZE + 1;
    const bool inPlace = state.record.showsNoCache;
    const bool farFirst = !inPlace && step == 0;
    // A far read too short to leave the cache does not make the rereads
    // before it new ones again: the steps back are not begun a second time.
    if (farFirst && wrapped && !farReadLeavesCache(state, runFirst)) break;
    if (farFirst) (void)readFar(state, drive, runFirst, FAR_MOVE_SECTORS);
    if (!inPlace && step == MOST_BACK) wrapped = true;
    const uint32_t back = inPlace ? margin : margin + step;
    if (!inPlace) step = step < MOST_BACK ? step + 1 : 0;
    // As far as the run and the drive's reach after it. Where no window
    // placed a reread alone (periodic sound), on over the sectors held
    // after the run that were read, a whole chunk at most: the wait for the
    // disc to come round is the same, and a longer read leaves more of the
    // places the run may begin at clear of the drive's misreads. Not into a
    // sector no read delivered, nor past what is held: a reread reaching a
    // bad stretch would only fail.
    uint32_t after = margin;
    while (periodic && back + runLength + after < CHUNK_SECTORS && at + runLength + after < check.heldCount &&
           !heldAt(check, at + runLength + after).unread)
      ++after;
    uint32_t sectors = minUnsigned(CHUNK_SECTORS, back + runLength + after);
    uint32_t readStart = runFirst > state.audioFirst + back ? runFirst - back : state.audioFirst;
    if (state.audioEnd - state.audioFirst < sectors) {
      readStart = state.audioFirst;
      sectors = state.audioEnd - state.audioFirst;
    } else if (readStart + sectors > state.audioEnd) {
      readStart = state.audioEnd - sectors;
    }
    const uint8_t* pointers = nullptr;
    const uint32_t rc = makeReread(check, drive, readStart, sectors, check.area, &pointers, stats);
    // Reads that fail are the drive's own trouble here, not a misread:
    // after a few the sectors are voted on with the reads there are.
    if (rc != 0 && ++failures >= MOST_FAILED_REREADS) break;
    bool delivered = false;
    unsettled = takeReread(state, settings, at, runLength, readStart, sectors, rc, check.area, pointers, unsettled,
                           &periodic, &delivered);
    // Rereads that no window places (silence or periodic sound on every
    // side) go on failing: after a few the sectors are voted on.
    undelivered = delivered ? 0 : undelivered + 1;
    if (undelivered >= MOST_UNPLACED_REREADS) break;
    if (!farFirst || rc != 0 || unsettled == 0 || state.noCacheTries >= NO_CACHE_TRIES) continue;
    state.noCacheTries += 1;
    const uint8_t* againPointers = nullptr;
    const uint32_t again = makeReread(check, drive, readStart, sectors, check.again, &againPointers, stats);
    if (again != 0 || !rereadsDiffer(check.area, check.again, sectors, againPointers != nullptr)) continue;
    state.record.showsNoCache = true;
    unsettled = takeReread(state, settings, at, runLength, readStart, sectors, again, check.again, againPointers,
                           unsettled, &periodic, &delivered);
  }
  for (uint32_t k = 0; k < runLength; ++k) {
    HeldSector& h = heldAt(check, at + k);
    if (run.along[k]) continue;
    stats.doubtfulSectors += 1;
    h.doubtful = false;
    if (run.settled[k]) continue;
    voteBytes(run.reads[k], run.count[k], &h.read);
    learnMisreads(check, run.reads[k], run.count[k], h.read);
    stats.suspiciousSectors += 1;
    addToStretches(stats.suspicious, &stats.suspiciousStretches, runFirst + k);
  }
}

// Hands on the oldest block held (the sectors one write held, or what is
// left of them): in one piece, with the grab's counters as they stood when
// it was written, so that the sink sees them as it would have without the
// sectors held back.
bool handOnOldestBlock(SectorCheck& check, const GrabOptions& settings, const AudioSink& sink, uint32_t length,
                       GrabStatistics& stats) {
  for (uint32_t i = 0; i < length; ++i) {
    const HeldSector& h = heldAt(check, i);
    std::memcpy(check.staging + size_t{i} * RAW_SECTOR_SIZE, h.read.bytes, RAW_SECTOR_SIZE);
    if (!h.read.flagsKnown && !h.unread) {
      stats.uncheckedSectors += 1;
      addToStretches(stats.unchecked, &stats.uncheckedStretches, discSector(check, settings, i));
    }
    // One read without flags, and the pointers not yet seen to miss: the
    // sector stands on their word alone.
    if (h.read.flagsKnown && !h.unread && !h.haveSecond && !h.agreed && !check.c2Misses) {
      check.onPointersAlone += 1;
      addToStretches(check.alone, &check.aloneStretches, discSector(check, settings, i));
    }
  }
  const HeldSector& first = heldAt(check, 0);
  const uint32_t syncErrors = stats.syncErrors;
  const uint32_t rereads = stats.rereads;
  stats.syncErrors = first.syncErrorsAtWrite;
  // The rereads of alignment as they stood when the block was written, and
  // the rereads of sectors so far, those of this block's own among them.
  stats.rereads = first.rereadsAtWrite + stats.sectorRereads;
  const bool taken = sink.write(sink.state, check.staging, length * RAW_SECTOR_SIZE);
  stats.syncErrors = syncErrors;
  stats.rereads = rereads;
  if (!taken) return false;
  std::memcpy(check.before, heldAt(check, length - 1).read.bytes + RAW_SECTOR_SIZE - MATCH_WINDOW, MATCH_WINDOW);
  check.haveBefore = true;
  check.heldBegin = (check.heldBegin + length) % HELD_SECTORS;
  check.heldCount -= length;
  check.heldFirstIndex += length;
  return true;
}

// Makes the sector held at i doubtful when no second read confirms it: on
// a drive whose pointers miss misreads, a sector read once; beside an
// earlier copy, a sector that is not the copy's. Checked once per sector.
void markDoubtful(SectorCheck& check, const GrabOptions& settings, uint32_t i) {
  HeldSector& h = heldAt(check, i);
  if (h.unread || h.doubtful || h.checked) return;
  h.checked = true;
  if (check.c2Misses && !h.haveSecond) h.doubtful = true;
  const SectorReference* r = settings.reference;
  if (r != nullptr && r->matches != nullptr && !r->matches(r->state, discSector(check, settings, i), h.read.bytes))
    h.doubtful = true;
}

// Settles the doubtful sectors of the first `length` held, run by run.
void settleDoubtful(GrabState& state, const GrabOptions& settings, CdDrive& drive, uint32_t length,
                    uint32_t limit, GrabStatistics& stats) {
  SectorCheck& check = *state.check;
  const uint32_t margin = (bridgeMargin(state.record, state.currentPreread) + RAW_SECTOR_SIZE - 1) / RAW_SECTOR_SIZE + 1;
  const uint32_t room = CHUNK_SECTORS > 2 * margin + MOST_BACK ? CHUNK_SECTORS - 2 * margin - MOST_BACK : 1;
  for (uint32_t i = 0; i < length;) {
    HeldSector& h = heldAt(check, i);
    markDoubtful(check, settings, i);
    if (!h.doubtful) {
      ++i;
      continue;
    }
    // The run reaches over a few sectors that are not doubtful to the
    // next that is, so that one series of rereads serves them all.
    const uint32_t most = minUnsigned(minUnsigned(MOST_RUN, room), limit - i);
    uint32_t run = 1;
    uint32_t reach = 1;
    while (reach < most) {
      HeldSector& next = heldAt(check, i + reach);
      // Nor over a sector no read delivered: its rereads would only fail.
      if (next.unread) break;
      markDoubtful(check, settings, i + reach);
      if (next.doubtful) run = reach + 1;
      else if (reach + 1 - run > MOST_GAP) break;
      ++reach;
    }
    settleRun(state, settings, drive, i, run, stats);
    i += run;
  }
}

// Hands on whole blocks while at least `keep` sectors stay held, settling
// their doubtful sectors first when reread is set.
bool handOnBeyond(GrabState& state, const GrabOptions& settings, CdDrive& drive, const AudioSink& sink,
                  uint32_t keep, bool reread, GrabStatistics& stats) {
  SectorCheck& check = *state.check;
  while (check.heldCount > 0) {
    const uint32_t block = heldAt(check, 0).block;
    uint32_t length = 1;
    while (length < check.heldCount && heldAt(check, length).block == block) ++length;
    if (check.heldCount - length < keep) break;
    if (reread) settleDoubtful(state, settings, drive, length, check.heldCount, stats);
    if (!handOnOldestBlock(check, settings, sink, length, stats)) return false;
  }
  return true;
}

}  // namespace

void addToStretches(SectorStretch* stretches, uint32_t* count, uint32_t sector) {
  if (*count > 0) {
    SectorStretch& last = stretches[*count - 1];
    if (sector == last.first + last.count) {
      last.count += 1;
      return;
    }
    if (*count == MOST_STRETCHES) {
      if (sector >= last.first) last.count = sector - last.first + 1;
      return;
    }
  }
  stretches[*count] = SectorStretch{sector, 1};
  *count += 1;
}

namespace {

// Whether the flags at place p let value, given there by `vouching` reads
// without a flag, stand. Flags on the value itself (the place may be
// concealed alike, or the flag false) each ask one agreeing read more, as
// the flag may come again, and three of them show a value the drive
// conceals alike (*concealed). A place flagged only on that value is taken
// from no read: a drive that misreads it alike every time and now and then
// leaves it unflagged gives that value, flagged or not. Flags on other
// values are misreads the drive caught. A read that did not deliver the
// sector says nothing.
bool flagsLetValueStand(const SectorRead* reads, uint32_t count, uint32_t p, uint8_t value, uint32_t vouching,
                        uint32_t needed, bool* concealed) {
  uint32_t alike = 0;
  uint32_t other = 0;
  for (uint32_t r = 0; r < count; ++r) {
    if (!reads[r].flagsKnown || reads[r].undelivered || !bitSet(reads[r].pointers, p) || unknownAt(reads[r], p))
      continue;
    if (reads[r].bytes[p] == value) ++alike;
    else ++other;
  }
  if (alike >= FLAGS_OF_A_CONCEALED_PLACE) {
    *concealed = true;
    return false;
  }
  return vouching >= needed + alike && !(alike > 0 && other == 0);
}

}  // namespace

bool assembleSector(const SectorRead* reads, uint32_t count, uint32_t needed, SectorRead* out, bool* concealed) {
  *concealed = false;
  if (needed == 0) return false;
  for (uint32_t p = 0; p < RAW_SECTOR_SIZE; ++p) {
    uint32_t vouching = 0;
    uint8_t value = 0;
    for (uint32_t r = 0; r < count; ++r) {
      if (!reads[r].flagsKnown || bitSet(reads[r].pointers, p) || unknownAt(reads[r], p)) continue;
      if (vouching > 0 && reads[r].bytes[p] != value) return false;
      value = reads[r].bytes[p];
      ++vouching;
    }
    if (vouching < needed || !flagsLetValueStand(reads, count, p, value, vouching, needed, concealed)) return false;
    out->bytes[p] = value;
  }
  std::memset(out->pointers, 0, C2_POINTER_BYTES);
  out->flagsKnown = true;
  out->undelivered = false;
  out->partial = false;
  return true;
}

bool voteEachByte(const SectorRead* reads, uint32_t count, uint32_t needed, uint32_t lead, SectorRead* out,
                  bool* concealed) {
  *concealed = false;
  count = minUnsigned(count, MOST_SECTOR_READS_READ_WHOLE);
  if (needed == 0) return false;
  bool withPointers = false;
  for (uint32_t r = 0; r < count; ++r) withPointers = withPointers || (reads[r].flagsKnown && !reads[r].undelivered);
  for (uint32_t p = 0; p < RAW_SECTOR_SIZE; ++p) {
    uint8_t values[MOST_SECTOR_READS_READ_WHOLE];
    uint32_t votes[MOST_SECTOR_READS_READ_WHOLE];
    uint32_t kinds = 0;
    for (uint32_t r = 0; r < count; ++r) {
      if (!vouchesAt(reads[r], p)) continue;
      uint32_t k = 0;
      while (k < kinds && values[k] != reads[r].bytes[p]) ++k;
      if (k == kinds) {
        values[kinds] = reads[r].bytes[p];
        votes[kinds++] = 0;
      }
      votes[k] += 1;
    }
    uint32_t best = 0;
    uint32_t runnerUp = 0;
    for (uint32_t k = 1; k < kinds; ++k) {
      if (votes[k] > votes[best]) best = k;
    }
    for (uint32_t k = 0; k < kinds; ++k)
      if (k != best) runnerUp = std::max(runnerUp, votes[k]);
    if (kinds == 0 || votes[best] < needed || votes[best] < runnerUp + lead) return false;
    if (!flagsLetValueStand(reads, count, p, values[best], votes[best], needed, concealed)) return false;
    out->bytes[p] = values[best];
  }
  std::memset(out->pointers, 0, C2_POINTER_BYTES);
  out->flagsKnown = withPointers;
  out->undelivered = false;
  out->partial = false;
  return true;
}

MisreadShape misreadsAgainst(const SectorRead* reads, uint32_t count, const SectorRead& settled) {
  MisreadShape shape{0, 0, false};
  count = minUnsigned(count, MOST_SECTOR_READS_READ_WHOLE);
  uint32_t ofRead[MOST_SECTOR_READS_READ_WHOLE] = {};
  for (uint32_t p = 0; p < RAW_SECTOR_SIZE; ++p) {
    uint8_t others[MOST_SECTOR_READS_READ_WHOLE];
    uint32_t kinds = 0;
    for (uint32_t r = 0; r < count; ++r) {
      if (!vouchesAt(reads[r], p) || reads[r].bytes[p] == settled.bytes[p]) continue;
      for (uint32_t k = 0; k < kinds; ++k) shape.alike = shape.alike || others[k] == reads[r].bytes[p];
      others[kinds++] = reads[r].bytes[p];
      ofRead[r] += 1;
      shape.mostOfOneRead = std::max(shape.mostOfOneRead, ofRead[r]);
    }
    shape.bytes += kinds > 0 ? 1 : 0;
  }
  return shape;
}

bool voteOnLoneMisreads(const SectorRead* reads, uint32_t count, SectorRead* out) {
  bool concealed = false;
  if (count < 3 || !voteEachByte(reads, count, 2, 1, out, &concealed)) return false;
  const MisreadShape shape = misreadsAgainst(reads, count, *out);
  return !shape.alike && shape.bytes <= count && shape.mostOfOneRead <= MOST_LONE_BYTES;
}

bool silentWithinReach(const uint8_t* bytes, const uint8_t* pointers, uint32_t readBytes, int64_t asked,
                       uint32_t reach) {
  const int64_t from = asked - int64_t{reach};
  const int64_t to = asked + RAW_SECTOR_SIZE + int64_t{reach};
  if (from < 0 || to > int64_t{readBytes}) return false;
  const uint32_t length = static_cast<uint32_t>(to - from);
  return isSilent(bytes + from, length) &&
         (pointers == nullptr || !anyFlag(pointers, static_cast<uint32_t>(from), length));
}

SectorCheck* newSectorCheck(bool c2) {
  void* memory = std::calloc(1, sizeof(SectorCheck));
  if (memory == nullptr) return nullptr;
  SectorCheck* check = new (memory) SectorCheck;
  check->c2 = c2;
  return check;
}

void freeSectorCheck(SectorCheck* check) { std::free(check); }

bool driveReportsC2(CdDrive& drive) {
  uint32_t status = 0;
  return queryDeviceStatus(drive, &status) == 0 && (status & STATUS_READS_C2) != 0;
}

uint32_t readChunkWithPointers(SectorCheck& check, CdDrive& drive, uint32_t sector, uint8_t* chunk) {
  check.areaValid = false;
  const uint32_t rc = readLongC2(drive, static_cast<int32_t>(sector), CHUNK_SECTORS, check.area);
  if (rc == ERROR_INVALID_FUNCTION) check.c2 = false;
  if (rc != 0) return rc;
  check.areaValid = true;
  if (chunk != nullptr) std::memcpy(chunk, check.area, CHUNK_BYTES);
  return 0;
}

bool checkAndWrite(GrabState& state, const GrabOptions& settings, CdDrive& drive, const AudioSink& sink,
                   const uint8_t* chunk, const Decision& decision, GrabStatistics& stats) {
  SectorCheck& check = *state.check;
  // The chunk's pointers hold only for the bytes the read gave: an
  // agreement's rereads may have put others in their place.
  const bool known = check.areaValid && std::memcmp(chunk, check.area, CHUNK_BYTES) == 0;
  const uint8_t* pointers = known ? areaPointers(check) : nullptr;
  // A chunk written as is was not placed: its preread says nothing.
  if (decision.verdict == Verdict::Write) compareOverlap(check, chunk, static_cast<uint32_t>(decision.dataOffset), pointers);
  check.incomingKnown = known;
  check.incomingPointers = pointers;
  check.incomingAlongside = !known && check.areaValid ? check.area : nullptr;
  check.incomingOffset = static_cast<uint32_t>(decision.dataOffset);
  check.incomingUnread = state.chunkUnread;
  check.options = &settings;
  check.incomingSyncErrors = stats.syncErrors;
  check.incomingRereads = stats.rereads - stats.sectorRereads;
  check.blocksHeld += 1;
  const AudioSink holding{&check, holdSectors};
  const uint32_t heldBefore = check.heldCount;
  if (!writeChunk(state, holding, chunk, decision)) return false;
  // The rereads of doubtful sectors use the area: the chunk's pointers are
  // spent by now. Those held before this chunk no later read covers: they
  // are read again now, while the drive is beside them, and the grab's next
  // read goes on from where the last reread ends.
  settleDoubtful(state, settings, drive, heldBefore, heldBefore, stats);
  return handOnBeyond(state, settings, drive, sink, KEPT_SECTORS, true, stats);
}

bool handOnHeld(GrabState& state, const GrabOptions& settings, CdDrive& drive, const AudioSink& sink, bool reread,
                GrabStatistics& stats) {
  const bool handed = handOnBeyond(state, settings, drive, sink, 0, reread, stats);
  const SectorCheck& check = *state.check;
  stats.c2 = check.c2;
  stats.c2Misses = check.c2 && check.c2Misses;
  // Pointers seen to miss prove nothing they alone vouched for, before as after.
  if (stats.c2Misses) {
    stats.unprovenSectors = check.onPointersAlone;
    stats.unprovenStretches = check.aloneStretches;
    std::copy(check.alone, check.alone + check.aloneStretches, stats.unproven);
  }
  return handed;
}
