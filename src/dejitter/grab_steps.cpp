#include "dejitter/grab_steps.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "dejitter/overlap.h"
#include "output/output_stream.h"

namespace {

// The automatic preread grows after a failed alignment up to this.
constexpr uint16_t MAX_AUTO_PREREAD = CHUNK_SECTORS - 2;
// Bytes a chunk may reach on either side of the expected place, per sector of preread.
constexpr uint32_t REACH_PER_PREREAD = 2 * RAW_SECTOR_SIZE;
// How far a read between two reads of an agreement lies, in sectors: 9.4 MB,
// beyond the cache of a drive (commonly 2 to 8 MB), so that the second read
// comes from the disc again.
constexpr uint32_t FAR_SECTORS = 4000;

uint32_t absolute(int32_t value) {
  return value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
}

uint16_t limitTo(uint32_t sectors, uint32_t left) {
  return static_cast<uint16_t>(minUnsigned(sectors, left));
}

// Where the window lies in the chunk: an exact copy first, then one within
// mismatchLimit differing bytes, over the same positions; -1 when neither.
int32_t findWindow(const uint8_t* window, const uint8_t* chunk, uint32_t searchLimit, uint32_t expectedOffset,
                   uint32_t mismatchLimit) {
  const int32_t exact = findOverlap(window, MATCH_WINDOW, chunk, searchLimit, expectedOffset, 0);
  if (exact != -1) return exact;
  return findOverlap(window, MATCH_WINDOW, chunk, searchLimit, expectedOffset, mismatchLimit);
}

// Places of a window within reach past which a consensus is not sought: a
// window of near-silence can match nearly everywhere.
constexpr uint32_t MOST_PLACES = 400;
// Sectors an agreement's rereads may begin before the stretch, one more each.
constexpr uint32_t MOST_BACK = 8;

// Reads the stretch at sector again until a group of reads that began at
// the same place wins by `lead`, or no group can. One far read first, so
// that the drive's cache cannot answer; each later read begins a sector
// before the one before it (up to mostBack sectors), which the cache holds
// nothing of either, and after that each comes after a far read again.
// chunk holds the first read on entry and the winning read on return,
// which began *back sectors early; gives whether a group won.
bool agreeOnStretch(GrabState& state, CdDrive& drive, uint32_t sector, uint32_t mostBack, uint32_t lead,
                    uint8_t* chunk, bool firstReadOk, uint32_t* reads, uint32_t* back) {
  AgreementVotes& votes = state.votes;
  clearVotes(&votes);
  if (firstReadOk) (void)addVote(&votes, chunk, 0);
  // A read that begins earlier ends earlier: it must still hold the first
  // sound of the stretch, a sector of it and the drive's reach.
  size_t firstSound = 0;
  while (firstSound < CHUNK_BYTES && chunk[firstSound] == 0) ++firstSound;
  const size_t kept = firstSound + RAW_SECTOR_SIZE + state.record.largest + RAW_SECTOR_SIZE - 1;
  const uint32_t soundBack = kept >= CHUNK_BYTES ? 0 : static_cast<uint32_t>((CHUNK_BYTES - kept) / RAW_SECTOR_SIZE);
  mostBack = minUnsigned(mostBack, soundBack);
  uint32_t step = 0;
  while (*reads < MOST_AGREEMENT_READS && canStillWin(votes, lead, MOST_AGREEMENT_READS - *reads)) {
    // A sector earlier that is on the disc and leaves a sector to write.
    const bool canStep = step < mostBack && sector > step;
    if (step == 0 || !canStep) (void)readFar(state, drive, sector);
    if (canStep) step += 1;
    const uint32_t from = sector - step;
    const bool ok = readLongInPieces(drive, static_cast<int32_t>(from), CHUNK_SECTORS, chunk, &state.chunkUnread) == 0;
    *reads += 1;
    if (!ok) continue;
    const uint32_t group = addVote(&votes, chunk, step);
    if (winningGroup(votes, lead) == static_cast<int32_t>(group)) {
      *back = step;
      return true;
    }
  }
  return false;
}

// The bridge window, found in the chunk: the match is given where the last
// window written would lie, so that the chunk is written as on a usual match.
Placement placeOnBridge(const GrabState& state, const GrabOptions& settings, const ReadPlan& plan,
                        const uint8_t* chunk) {
  const uint32_t margin = plan.margin;
  const uint32_t expectedOffset = plan.preread * RAW_SECTOR_SIZE;
  const uint8_t* window = historyEnd(state.history, plan.bridgeDistance + MATCH_WINDOW);
  const uint32_t windowAt = expectedOffset - plan.bridgeDistance - MATCH_WINDOW;
  // A read moved back to end at the disc's end expects its window later: the
  // search stays inside the chunk.
  const uint32_t bridgeLimit = minUnsigned(windowAt + margin + MATCH_WINDOW, CHUNK_BYTES);
  const int32_t match = findWindow(window, chunk, bridgeLimit, windowAt, settings.mismatchLimit);
  if (match == -1) return {PlacedBy::Nothing, -1, false, 0, 0};
  if (settings.debug)
    std::fprintf(stderr, "bridged %ld bytes with preread %d\n", static_cast<long>(plan.bridgeDistance),
                 static_cast<int>(plan.preread));
  return {PlacedBy::Bridge, match + static_cast<int32_t>(plan.bridgeDistance), false, 0, 0};
}

// The last window written, found in the chunk.
Placement placeOnWindow(const GrabState& state, const GrabOptions& settings, const ReadPlan& plan,
                        const uint8_t* chunk, bool unconfirmed) {
  const uint32_t expectedOffset = plan.preread * RAW_SECTOR_SIZE;
  const uint32_t searchLimit = minUnsigned(plan.preread * REACH_PER_PREREAD + MATCH_WINDOW, CHUNK_BYTES);
  const int32_t match = findWindow(state.overlapWindow, chunk, searchLimit, expectedOffset, settings.mismatchLimit);
  if (match == -1) return {PlacedBy::Nothing, -1, unconfirmed, 0, 0};
  return {PlacedBy::Window, match, unconfirmed, 0, 0};
}

// Every place within reach where the last window written occurs: when what
// follows them is alike for a sector or more, that is written.
Placement placeByConsensus(const GrabState& state, const GrabOptions& settings, const ReadPlan& plan,
                           const uint8_t* chunk) {
  // Once the drive is measured, the places from its reach before where an
  // exact drive puts the window to its reach after; until then, as far as
  // the usual search goes.
  const uint32_t reach = consensusReach(state.record);
  const uint32_t windowAt = reach > 0 ? plan.preread * RAW_SECTOR_SIZE - MATCH_WINDOW : plan.preread * RAW_SECTOR_SIZE;
  const uint32_t searchLimit = reach > 0 ? minUnsigned(windowAt + reach + MATCH_WINDOW, CHUNK_BYTES)
                                         : minUnsigned(plan.preread * REACH_PER_PREREAD + MATCH_WINDOW, CHUNK_BYTES);
  const Consensus c =
      findConsensus(state.overlapWindow, chunk, searchLimit, windowAt, settings.mismatchLimit, MOST_PLACES);
  if (c.places == 0 || c.sectors == 0) return {PlacedBy::Nothing, -1, false, 0, 0};
  if (settings.debug && c.places > 1)
    std::fprintf(stderr, "%ld places agree on %ld sectors\n", static_cast<long>(c.places),
                 static_cast<long>(c.sectors));
  return {PlacedBy::Consensus, c.dataOffset - static_cast<int32_t>(MATCH_WINDOW), false, c.sectors, 0};
}

// Whether every read measured so far, the spin-up's far reads among them,
// began where the ones before it did, and the spin-up reads agreed.
bool readsWhereAsked(const DriveRecord& record) {
  return !record.spinupDisagreed && record.measured > 0 && record.onTarget == record.measured && record.largest == 0;
}

// The preread after the first chunk.
uint16_t firstPreread(const GrabState& state, const GrabOptions& settings) {
  if (settings.prereadPolicy == PrereadPolicy::Measured && readsWhereAsked(state.record)) return LEAST_PREREAD;
  return settings.preread;
}

// The automatic preread after a chunk aligned with this deviation.
uint16_t nextPreread(const GrabState& state, const GrabOptions& settings, int32_t deviation) {
  if (settings.prereadPolicy == PrereadPolicy::LastDeviation)
    return static_cast<uint16_t>(absolute(deviation) / RAW_SECTOR_SIZE + 2);
  if (settings.prereadPolicy == PrereadPolicy::Measured && deviation == 0 && readsWhereAsked(state.record))
    return LEAST_PREREAD;
  return static_cast<uint16_t>(fittedPreread(state.record, deviation));
}

// A chunk whose window was found: written from the byte after it, unless
// that leaves no whole sector (then a failed alignment, Reread).
Decision alignOnMatch(GrabState& state, const GrabOptions& settings, const ReadPlan& plan, const Placement& placed,
                      const uint8_t* chunk, GrabStatistics& stats) {
  const uint32_t left = settings.sectorCount - state.position;
  const uint32_t expectedOffset = plan.preread * RAW_SECTOR_SIZE;
  Decision decision{Verdict::Write, placed.match + static_cast<int32_t>(MATCH_WINDOW), 0};
  const int32_t deviation = decision.dataOffset - static_cast<int32_t>(expectedOffset);
  stats.totalDeviation += absolute(deviation);
  stats.alignedChunks += 1;
  const uint32_t sectorsPast = (static_cast<uint32_t>(decision.dataOffset) + RAW_SECTOR_SIZE - 1) / RAW_SECTOR_SIZE;
  // A bridge found late may put the data past the chunk's end: nothing to write.
  decision.sectorsToWrite = sectorsPast < CHUNK_SECTORS ? limitTo(CHUNK_SECTORS - sectorsPast, left) : 0;
  if (placed.by == PlacedBy::Consensus) decision.sectorsToWrite = limitTo(decision.sectorsToWrite, placed.sectors);
  // A silent chunk placed by a window of silence holds silence only as far
  // as it reaches: a drive that began early ends it early, and the sectors
  // after its end may hold sound. The tail the drive may fall short by, as
  // far as a bridge allows for, is not written.
  if (placed.by == PlacedBy::Window && !plan.positioned && !placed.unconfirmed) {
    const uint32_t end = static_cast<uint32_t>(decision.dataOffset) + bridgeMargin(state.record, plan.preread);
    const uint32_t silentSectors = end < CHUNK_BYTES ? (CHUNK_BYTES - end) / RAW_SECTOR_SIZE : 0;
    decision.sectorsToWrite = limitTo(decision.sectorsToWrite, silentSectors);
  }
  // What the drive does: where the reads placed by a window that occurs once began.
  if (plan.positioned || placed.by == PlacedBy::Bridge) recordDeviation(&state.record, deviation);
  const uint32_t deviationSectors = absolute(deviation) / RAW_SECTOR_SIZE;
  if (settings.debug)
    std::fprintf(stderr, "matched offset at %6ld with preread %d, true blocks %d (recom. preread %d)\n",
                 static_cast<long>(deviation), plan.preread, decision.sectorsToWrite,
                 static_cast<int>(deviationSectors + 1));
  if (automaticPreread(settings)) state.currentPreread = nextPreread(state, settings, deviation);
  // A match this late leaves nothing to write. Written as it stands it
  // would read the same place again without end, so it counts as a
  // failed alignment towards the retry limit.
  if (decision.sectorsToWrite == 0) {
    if (static_cast<uint32_t>(decision.dataOffset) <= CHUNK_BYTES)
      std::memcpy(state.overlapWindow, chunk + decision.dataOffset - MATCH_WINDOW, MATCH_WINDOW);
    decision.verdict = Verdict::Reread;
    return decision;
  }
  // Sound placed by a window of silence: nothing confirmed where it belongs.
  if (placed.unconfirmed) stats.syncErrors += 1;
  return decision;
}

// The end of the disc that the drive does not deliver: the rest of the
// range is written as silence, counted as sectors that could not be read.
Decision cutAtEnd(const GrabOptions& settings, const GrabState& state) {
  std::fprintf(stderr, "Warn: cannot read last %ld sectors, written as silence\n",
               static_cast<long>(settings.sectorCount - state.position));
  return {Verdict::CutAtEnd, 0, 0};
}

// A failed alignment: read again until the retry limit, then give up or
// write as is. At the disc's end the drive has then not delivered the last
// sectors (a read that begins early ends short of them, and one that begins
// a whole sector early holds its window where no search looks): the range
// ends there, as a drive that cannot deliver its end.
Decision failAlignment(GrabState& state, const GrabOptions& settings, const ReadPlan& plan, const Placement& placed,
                       GrabStatistics& stats) {
  if (settings.debug) std::fprintf(stderr, "Rereading: %ld ", static_cast<long>(state.consecutiveFailures + 1));
  stats.rereads += 1;
  state.consecutiveFailures += 1;
  if (state.consecutiveFailures < settings.retryLimit) {
    if (placed.by == PlacedBy::Nothing && automaticPreread(settings) && state.currentPreread < MAX_AUTO_PREREAD)
      state.currentPreread += 1;
    return {Verdict::Reread, 0, 0};
  }
  if (plan.endsAtDisc) return cutAtEnd(settings, state);
  if (settings.exitOnSyncError) {
    std::fputs("Cannot synchronize data, aborting...\n", stderr);
    return {Verdict::GiveUp, 0, 0};
  }
  std::fputs("Cannot synchronize data, writing as is...\n", stderr);
  stats.syncErrors += 1;
  const uint32_t left = settings.sectorCount - state.position;
  return {Verdict::WriteAsIs, static_cast<int32_t>(plan.preread * RAW_SECTOR_SIZE),
          limitTo(CHUNK_SECTORS - plan.preread, left)};
}

}  // namespace

// Reads a chunk far from the chunk at sector, inside the audio around the
// range and short of its last chunk, on the side with more room; nothing
// when the audio is too small to hold one beside the chunk.
bool readFar(GrabState& state, CdDrive& drive, uint32_t sector) {
  const uint32_t first = state.audioFirst;
  const uint32_t end = state.audioEnd;
  const uint32_t lastStart = end > first + 2 * CHUNK_SECTORS ? end - 2 * CHUNK_SECTORS : first;
  const uint32_t roomAfter = lastStart > sector + CHUNK_SECTORS ? lastStart - sector - CHUNK_SECTORS : 0;
  const uint32_t roomBefore = sector >= first + 2 * CHUNK_SECTORS ? sector - first - 2 * CHUNK_SECTORS : 0;
  if (roomAfter == 0 && roomBefore == 0) return false;
  const uint32_t far = roomAfter >= roomBefore ? sector + CHUNK_SECTORS + minUnsigned(FAR_SECTORS, roomAfter)
                                               : sector - CHUNK_SECTORS - minUnsigned(FAR_SECTORS, roomBefore);
  return readLong(drive, static_cast<int32_t>(far), CHUNK_SECTORS, state.farRead) == 0;
}

GrabState* newGrabState(uint32_t discSectors) {
  void* memory = std::calloc(1, sizeof(GrabState));
  if (memory == nullptr) return nullptr;
  GrabState* state = new (memory) GrabState;
  state->audioEnd = discSectors;
  state->check = newSectorCheck(false);
  if (state->check == nullptr) {
    std::free(memory);
    return nullptr;
  }
  return state;
}

void freeGrabState(GrabState* state) {
  if (state == nullptr) return;
  freeSectorCheck(state->check);
  std::free(state);
}

namespace {

// The first sector of a chunk read for sector, moved back so that the chunk
// ends at the last sector of the audio (the disc's end, or the sector before
// a data track) at the latest.
uint32_t chunkInsideDisc(const GrabState& state, uint32_t sector) {
  if (state.audioEnd < CHUNK_SECTORS) return sector;
  return minUnsigned(sector, state.audioEnd - CHUNK_SECTORS);
}

}  // namespace

void spinUp(GrabState& state, const GrabOptions& settings, CdDrive& drive, uint8_t* chunk) {
  const uint32_t startSector = chunkInsideDisc(state, static_cast<uint32_t>(settings.startSector));
  clearVotes(&state.votes);
  PlaceCounts farPlaces;
  bool haveFarReference = false;
  // Every spin-up read but the first comes after a far read; the votes are
  // counted after the last, with more reads, up to MOST_AGREEMENT_READS,
  // while no place has won and one still can.
  const bool agreeing = settings.spinupReads > 1;
  uint32_t reads = 0;
  for (uint32_t i = 0; i < settings.spinupReads ||
                       (agreeing && !state.firstAgreed && i < MOST_AGREEMENT_READS &&
                        canStillWin(state.votes, agreementLead(state.record), MOST_AGREEMENT_READS - i));
       ++i) {
    if (i > 0 && agreeing && readFar(state, drive, startSector)) {
      // The far reads, all of one stretch, show how often the drive begins
      // where it began before.
      int32_t deviation = 0;
      if (!haveFarReference) {
        std::memcpy(state.farReference, state.farRead, CHUNK_BYTES);
        haveFarReference = true;
        countPlace(&farPlaces, 0);
      } else if (measurePair(state.farReference, state.farRead, settings.mismatchLimit, &deviation)) {
        countPlace(&farPlaces, deviation);
      }
      recordPlaces(&state.record, farPlaces);
    }
    const bool ok = readLong(drive, static_cast<int32_t>(startSector), CHUNK_SECTORS, chunk) == 0;
    reads = i + 1;
    if (!ok || state.firstAgreed || !agreeing) continue;
    (void)addVote(&state.votes, chunk, 0);
    if (reads < settings.spinupReads) continue;
    // A drive whose reads do not agree more often than chance agrees on nothing.
    const uint32_t lead = agreementLead(state.record);
    const int32_t winner = lead > 0 ? winningGroup(state.votes, lead) : -1;
    if (winner >= 0) {
      state.firstAgreed = true;
      std::memcpy(state.agreedChunk, state.votes.first[winner], CHUNK_BYTES);
      if (settings.debug)
        std::fprintf(stderr, "agreed on sector %ld after %ld reads\n", static_cast<long>(startSector),
                     static_cast<long>(reads));
    }
  }
  if (agreeing && !state.firstAgreed) {
    state.record.spinupDisagreed = true;
    if (settings.debug)
      std::fprintf(stderr, "no agreement on sector %ld after %ld reads\n", static_cast<long>(startSector),
                   static_cast<long>(reads));
  }
  (void)drive.calls->sleep(uint32_t{settings.waitTenths} * 100);
}

ReadPlan planRead(const GrabState& state, const GrabOptions& settings) {
  const uint32_t startSector = static_cast<uint32_t>(settings.startSector);
  // The first chunk has nothing to align on: it is written as agreed or as read.
  if (state.position == 0) {
    const uint32_t sector = chunkInsideDisc(state, startSector);
    return {ReadKind::First, sector, static_cast<uint16_t>(startSector - sector), false, 0, 0, sector != startSector};
  }
  ReadPlan plan{ReadKind::Usual, 0, state.currentPreread, false, 0, 0, false};
  // The matcher looks up to two prereads either side of where it expects the window.
  plan.positioned = carriesPosition(state.history, 0, MATCH_WINDOW, settings.mismatchLimit,
                                    state.currentPreread * REACH_PER_PREREAD + MATCH_WINDOW);
  if (!plan.positioned) {
    // Silence and periodic sound carry no position: align on the latest
    // window before them that does, read early enough to hold it and reach
    // as far as the drive's reads have strayed (the whole preread on a retry).
    const uint32_t margin = state.consecutiveFailures == 0 ? bridgeMargin(state.record, state.currentPreread)
                                                           : state.currentPreread * RAW_SECTOR_SIZE;
    // The read must hold the window with the margin before it, and the
    // continuation with the margin after it and one sector to write.
    const int64_t room = (int64_t{CHUNK_BYTES} - RAW_SECTOR_SIZE - margin) / RAW_SECTOR_SIZE * RAW_SECTOR_SIZE;
    const int64_t maxDistance = room - margin - MATCH_WINDOW;
    const uint32_t reaching = consensusPreread(state.record, state.currentPreread);
    if (maxDistance >= 0 && findBridgeWindow(state.history, static_cast<uint32_t>(maxDistance), margin + MATCH_WINDOW,
                                             MATCH_WINDOW, settings.mismatchLimit, &plan.bridgeDistance)) {
      plan.kind = ReadKind::Bridge;
      plan.margin = margin;
      plan.preread =
          static_cast<uint16_t>((plan.bridgeDistance + MATCH_WINDOW + margin + RAW_SECTOR_SIZE - 1) / RAW_SECTOR_SIZE);
    } else if (!isQuiet(state.overlapWindow, settings.mismatchLimit) && reaching <= CHUNK_SECTORS / 2) {
      // Periodic sound: every place the drive may have begun at is within reach.
      plan.kind = ReadKind::Consensus;
      plan.preread = static_cast<uint16_t>(reaching);
    }
  }
  plan.sector = startSector + state.position - plan.preread;
  // Near the end of the disc the read begins earlier still, so that it ends
  // at the last sector: the expected place moves with it.
  const uint32_t inside = chunkInsideDisc(state, plan.sector);
  if (inside != plan.sector) {
    plan.preread = static_cast<uint16_t>(plan.preread + (plan.sector - inside));
    plan.sector = inside;
    plan.endsAtDisc = true;
  }
  return plan;
}

uint32_t readChunk(GrabState& state, const GrabOptions& settings, CdDrive& drive, const ReadPlan& plan,
                   uint8_t* chunk) {
  state.chunkUnread = 0;
  SectorCheck& check = *state.check;
  check.areaValid = false;
  if (plan.kind == ReadKind::First && state.firstAgreed) {
    std::memcpy(chunk, state.agreedChunk, CHUNK_BYTES);
    // One read with pointers: where it gives the agreed bytes, they hold for them.
    if (check.c2) (void)readChunkWithPointers(check, drive, plan.sector, nullptr);
    return 0;
  }
  if (check.c2) {
    const uint32_t rc = readChunkWithPointers(check, drive, plan.sector, chunk);
    if (rc == 0 || (settings.debug && check.c2)) return rc;
  }
  if (settings.debug) return readLong(drive, static_cast<int32_t>(plan.sector), CHUNK_SECTORS, chunk);
  return readLongInPieces(drive, static_cast<int32_t>(plan.sector), CHUNK_SECTORS, chunk, &state.chunkUnread);
}

bool seeksAgreement(const GrabState& state) {
  return state.consecutiveFailures == 0 && !state.agreementGivenUp && agreementLead(state.record) > 0;
}

Placement placeChunk(GrabState& state, const GrabOptions& settings, CdDrive& drive, const ReadPlan& plan,
                     uint32_t readRc, uint8_t* chunk, GrabStatistics& stats) {
  if (plan.kind == ReadKind::First) return {PlacedBy::First, -1, false, 0, 0};
  // A drive that found no agreement here will hardly find one in the
  // next chunk of the same stretch: try again once a window places a chunk.
  if (plan.positioned) state.agreementGivenUp = false;
  if (plan.kind == ReadKind::Bridge) return placeOnBridge(state, settings, plan, chunk);
  if (plan.kind == ReadKind::Consensus) {
    const Placement placed = placeByConsensus(state, settings, plan, chunk);
    if (placed.by == PlacedBy::Consensus) return placed;
  }
  const bool silent = isSilent(chunk, CHUNK_BYTES);
  const bool unconfirmed = !plan.positioned && !silent;
  // Silence on a window of silence is written short of the tail a read that
  // began early misses; at the disc's end no later read holds that tail, so
  // reads that agree on it must prove it silent.
  const bool silentEnd = plan.endsAtDisc && !plan.positioned && silent;
  const bool seeking = unconfirmed ? seeksAgreement(state)
                                   : silentEnd && state.consecutiveFailures == 0 && agreementLead(state.record) > 0;
  if (seeking) {
    // Nothing written says where this chunk lies: trust the drive only
    // when more of its reads agree than chance would make.
    uint32_t reads = 1;
    uint32_t back = 0;
    const uint32_t mostBack = minUnsigned(MOST_BACK, CHUNK_SECTORS - 1u - plan.preread);
    const bool agreed = agreeOnStretch(state, drive, plan.sector, mostBack, agreementLead(state.record), chunk,
                                       readRc == 0, &reads, &back);
    stats.rereads += reads - 1;
    if (settings.debug)
      std::fprintf(stderr, "%s on sector %ld after %ld reads\n", agreed ? "agreed" : "no agreement",
                   static_cast<long>(plan.sector), static_cast<long>(reads));
    state.agreementGivenUp = !agreed;
    (agreed ? state.record.agreementsFound : state.record.agreementsFailed) += 1;
    if (agreed) return {PlacedBy::Agreement, -1, false, 0, back};
  }
  Placement placed = placeOnWindow(state, settings, plan, chunk, unconfirmed);
  placed.endUnproven = silentEnd;
  return placed;
}

Decision decide(GrabState& state, const GrabOptions& settings, const ReadPlan& plan, const Placement& placed,
                const uint8_t* chunk, GrabStatistics& stats) {
  const uint32_t left = settings.sectorCount - state.position;
  switch (placed.by) {
    case PlacedBy::First:
      // Read earlier than the range's start only to stay inside the disc.
      state.currentPreread = firstPreread(state, settings);
      // Spin-up reads that found no agreement leave the first chunk where
      // one read put it: the whole grab may carry its shift.
      if (settings.spinupReads > 1 && !state.firstAgreed) stats.syncErrors += 1;
      return {Verdict::Write, static_cast<int32_t>(plan.preread * RAW_SECTOR_SIZE),
              limitTo(CHUNK_SECTORS - plan.preread, left)};
    case PlacedBy::Agreement:
      return {Verdict::Write, static_cast<int32_t>((plan.preread + placed.back) * RAW_SECTOR_SIZE),
              limitTo(CHUNK_SECTORS - plan.preread - placed.back, left)};
    case PlacedBy::Window:
    case PlacedBy::Bridge:
    case PlacedBy::Consensus: {
      const Decision aligned = alignOnMatch(state, settings, plan, placed, chunk, stats);
      if (aligned.verdict == Verdict::Write) return aligned;
      // What no read proves at the disc's end, no reread will.
      if (placed.endUnproven) return cutAtEnd(settings, state);
      break;
    }
    case PlacedBy::Nothing:
      break;
  }
  return failAlignment(state, settings, plan, placed, stats);
}

void countUnread(GrabState& state, const GrabOptions& settings, const Decision& decision, const AudioSink* sink) {
  if (state.chunkUnread == 0) return;
  // Every sector of the range that receives bytes of silence put in for a
  // sector no read delivered, counted once.
  const uint32_t begin = static_cast<uint32_t>(decision.dataOffset);
  const uint32_t end = begin + uint32_t{decision.sectorsToWrite} * RAW_SECTOR_SIZE;
  const uint32_t firstWritten = static_cast<uint32_t>(settings.startSector) + state.position;
  uint32_t counted = 0;  // sectors of this write counted so far, as 1 + their index
  for (uint32_t i = 0; i < CHUNK_SECTORS; ++i) {
    if ((state.chunkUnread >> i & 1) == 0) continue;
    const uint32_t from = i * RAW_SECTOR_SIZE > begin ? i * RAW_SECTOR_SIZE : begin;
    const uint32_t to = (i + 1) * RAW_SECTOR_SIZE < end ? (i + 1) * RAW_SECTOR_SIZE : end;
    if (from >= to) continue;
    for (uint32_t k = (from - begin) / RAW_SECTOR_SIZE; k <= (to - 1 - begin) / RAW_SECTOR_SIZE; ++k) {
      if (k + 1 <= counted) continue;
      counted = k + 1;
      if (state.unreadSectors == 0) state.firstUnread = firstWritten + k;
      state.unreadSectors += 1;
      if (sink != nullptr && sink->unread != nullptr) sink->unread(sink->state, firstWritten + k);
    }
  }
}

bool writeChunk(GrabState& state, std::FILE* output, const uint8_t* chunk, const Decision& decision) {
  return writeChunk(state, streamSink(output), chunk, decision);
}

bool writeChunk(GrabState& state, const AudioSink& sink, const uint8_t* chunk, const Decision& decision) {
  const uint32_t length = uint32_t{decision.sectorsToWrite} * RAW_SECTOR_SIZE;
  if (!sink.write(sink.state, chunk + decision.dataOffset, length)) return false;
  std::memcpy(state.overlapWindow, chunk + decision.dataOffset + length - MATCH_WINDOW, MATCH_WINDOW);
  appendHistory(state.history, chunk + decision.dataOffset, length);
  state.consecutiveFailures = 0;
  state.position += decision.sectorsToWrite;
  return true;
}
