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
uint32_t absolute(int32_t value) {
  return value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
}

// The sectors of the chunk after its first `skipped`; none past its end.
uint32_t sectorsAfter(const GrabState& state, uint32_t skipped) {
  return state.chunkSectors > skipped ? state.chunkSectors - skipped : 0;
}

uint16_t limitTo(uint32_t sectors, uint32_t left) {
  return static_cast<uint16_t>(minUnsigned(sectors, left));
}

// Where the window lies in the chunk: an exact copy first, then one within
// mismatchLimit differing bytes; -1 when neither.
int32_t findWindow(const uint8_t* window, const uint8_t* chunk, uint32_t searchLimit, uint32_t expectedOffset,
                   uint32_t mismatchLimit) {
  return findExactThenTolerant(window, MATCH_WINDOW, chunk, searchLimit, expectedOffset, mismatchLimit);
}

// Places of a window within reach past which a consensus is not sought: a
// window of near-silence can match nearly everywhere.
constexpr uint32_t MOST_PLACES = 400;
// Sectors an agreement's rereads may begin before the stretch, one more each.
constexpr uint32_t MOST_BACK = 8;
// Non-zero bytes, none of them sound, a chunk on a window of silence may
// hold and still be placed as silence: half the bytes two reads of one
// place may differ in, so that any two reads of it agree wherever they began.
constexpr uint32_t MOST_LONE_BYTES_AS_SILENCE = 16;
// Bytes of a stereo sample, and the samples within which a non-zero sample
// beside another is sound (as soundStart counts it).
constexpr uint32_t SAMPLE_BYTES = 4;
constexpr uint32_t SOUND_NEIGHBOUR_SAMPLES = 8;
// Rereads a hard passage may spend for each chunk written in it.
constexpr uint32_t PASSAGE_REREADS_PER_CHUNK = 3;
// Spin-up reads made again at once, to see whether the drive reads the disc again.
constexpr uint32_t NO_CACHE_FIRST_TRIES = 3;
// Chunks measured before an onset's rereads read only the window around it:
// the window must hold every place the drive begins at.
constexpr uint32_t REACH_MEASURED = 64;

// How far before the end of what was written a bridge window may lie: the
// chunk must hold it with the margin before it, and the continuation with
// the margin after it and one sector to write; below 0 when nothing fits.
// A bridge that is one long request holds more after its first chunk, but
// its window is looked for in that chunk alone.
int64_t bridgeReach(const GrabState& state, uint32_t margin) {
  const int64_t room = (int64_t{chunkBytesOf(state)} - RAW_SECTOR_SIZE - margin) / RAW_SECTOR_SIZE * RAW_SECTOR_SIZE;
  return room - margin - MATCH_WINDOW;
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
  const uint32_t bridgeLimit = minUnsigned(windowAt + margin + MATCH_WINDOW, chunkBytesOf(state));
  const int32_t match = findWindow(window, chunk, bridgeLimit, windowAt, settings.mismatchLimit);
  if (match == -1) return notPlaced(false);
  if (settings.debug)
    std::fprintf(stderr, "bridged %ld bytes with preread %d\n", static_cast<long>(plan.bridgeDistance),
                 static_cast<int>(plan.preread));
  return placedOnBridge(match + static_cast<int32_t>(plan.bridgeDistance));
}

// The last window written, found in the chunk.
Placement placeOnWindow(const GrabState& state, const GrabOptions& settings, const ReadPlan& plan,
                        const uint8_t* chunk, bool unconfirmed) {
  const uint32_t expectedOffset = plan.preread * RAW_SECTOR_SIZE;
  // A window of silence says nothing of where a chunk that is not silence
  // lies (a byte misread in it, or sound after it): an exact copy of the
  // silence elsewhere would move the chunk and all that follows. It is
  // written as read, unconfirmed.
  if (unconfirmed && isQuiet(state.overlapWindow, MATCH_WINDOW, settings.mismatchLimit))
    return placedOnWindow(static_cast<int32_t>(expectedOffset) - static_cast<int32_t>(MATCH_WINDOW), true);
  const uint32_t searchLimit = minUnsigned(plan.preread * REACH_PER_PREREAD + MATCH_WINDOW, chunkBytesOf(state));
  const int32_t match = findWindow(state.overlapWindow, chunk, searchLimit, expectedOffset, settings.mismatchLimit);
  if (match == -1) return notPlaced(unconfirmed);
  return placedOnWindow(match, unconfirmed);
}

// Every place within reach where the last window written occurs: when what
// follows them is alike for a sector or more, that is written (with its
// debug line when tell: not when only asked whether it would be).
Placement placeByConsensus(const GrabState& state, const GrabOptions& settings, const ReadPlan& plan,
                           const uint8_t* chunk, bool* soundEnds, bool tell) {
  // Once the drive is measured, the places from its reach before where an
  // exact drive puts the window to its reach after; until then, as far as
  // the usual search goes.
  const uint32_t reach = consensusReach(state.record);
  const uint32_t windowAt = reach > 0 ? plan.preread * RAW_SECTOR_SIZE - MATCH_WINDOW : plan.preread * RAW_SECTOR_SIZE;
  const uint32_t searchLimit = reach > 0 ? minUnsigned(windowAt + reach + MATCH_WINDOW, chunkBytesOf(state))
                                         : minUnsigned(plan.preread * REACH_PER_PREREAD + MATCH_WINDOW, chunkBytesOf(state));
  const Consensus c =
      findConsensus(state.overlapWindow, chunk, searchLimit, windowAt, settings.mismatchLimit, MOST_PLACES,
                    consensusReachTrusted(state.record) ? searchLimit : chunkBytesOf(state));
  *soundEnds = c.parted && c.sectors == 0;
  if (c.places == 0 || c.sectors == 0) return notPlaced(false);
  if (tell && settings.debug && c.places > 1)
    std::fprintf(stderr, "%ld places agree on %ld sectors\n", static_cast<long>(c.places),
                 static_cast<long>(c.sectors));
  return placedByConsensus(c.dataOffset - static_cast<int32_t>(MATCH_WINDOW), c.sectors);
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
  Decision decision = writeFrom(placed.match + static_cast<int32_t>(MATCH_WINDOW), 0);
  const int32_t deviation = decision.dataOffset - static_cast<int32_t>(expectedOffset);
  stats.totalDeviation += absolute(deviation);
  stats.alignedChunks += 1;
  const uint32_t sectorsPast = (static_cast<uint32_t>(decision.dataOffset) + RAW_SECTOR_SIZE - 1) / RAW_SECTOR_SIZE;
  // A bridge found late may put the data past the chunk's end: nothing to write.
  decision.sectorsToWrite = limitTo(sectorsAfter(state, sectorsPast), left);
  if (placed.by == PlacedBy::Consensus) decision.sectorsToWrite = limitTo(decision.sectorsToWrite, placed.sectors);
  // A silent chunk placed by a window of silence holds silence only as far
  // as it reaches: a drive that began early ends it early, and the sectors
  // after its end may hold sound. The tail the drive may fall short by, as
  // far as a bridge allows for, is not written.
  if (placed.by == PlacedBy::Window && !plan.positioned && !placed.unconfirmed) {
    const uint32_t end = static_cast<uint32_t>(decision.dataOffset) + bridgeMargin(state.record, plan.preread);
    const uint32_t silentSectors = end < chunkBytesOf(state) ? (chunkBytesOf(state) - end) / RAW_SECTOR_SIZE : 0;
    decision.sectorsToWrite = limitTo(decision.sectorsToWrite, silentSectors);
  }
  // What the drive does: where the reads placed by a window that occurs once began.
  if (plan.positioned || placed.by == PlacedBy::Bridge) {
    recordDeviation(&state.record, deviation);
    recordFollowing(&state.record, deviation, state.readsMade == state.lastMeasuredRead + 1);
    state.lastMeasuredRead = state.readsMade;
  }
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
    if (static_cast<uint32_t>(decision.dataOffset) <= chunkBytesOf(state))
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
Decision cutWithWarning(const GrabOptions& settings, const GrabState& state) {
  std::fprintf(stderr, "Warn: cannot read last %ld sectors, written as silence\n",
               static_cast<long>(settings.sectorCount - state.position));
  return cutAtEnd();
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
  if (plan.kind == ReadKind::Bridge && placed.by == PlacedBy::Nothing) state.failedBridges += 1;
  // Where no window places the chunk, the passage's budget bounds the
  // rereads as the retry limit does.
  if (!plan.positioned) state.passageRereads += 1;
  const bool spent = !plan.positioned && passageBudgetSpent(state);
  if (state.consecutiveFailures < settings.retryLimit && !spent) {
    if (placed.by == PlacedBy::Nothing && automaticPreread(settings) &&
        state.currentPreread < minUnsigned(MAX_AUTO_PREREAD, state.chunkSectors - 2u))
      state.currentPreread += 1;
    return readAgain();
  }
  if (plan.endsAtDisc) return cutWithWarning(settings, state);
  if (settings.exitOnSyncError) {
    std::fputs("Cannot synchronize data, aborting...\n", stderr);
    return giveUp();
  }
  std::fputs("Cannot synchronize data, writing as is...\n", stderr);
  stats.syncErrors += 1;
  const uint32_t left = settings.sectorCount - state.position;
  return writeAsIs(static_cast<int32_t>(plan.preread * RAW_SECTOR_SIZE), limitTo(sectorsAfter(state, plan.preread), left));
}

}  // namespace

// Reads a chunk far from the chunk at sector, inside the audio around the
// range and short of its last chunk, on the side with more room; nothing
// when the audio is too small to hold one beside the chunk.
namespace {

// The sectors a far read from the chunk at sector may move after it and
// before it, inside the audio around the range.
void farRoom(const GrabState& state, uint32_t sector, uint32_t* roomAfter, uint32_t* roomBefore) {
  const uint32_t first = state.audioFirst;
  const uint32_t end = state.audioEnd;
  const uint32_t chunk = state.chunkSectors;
  const uint32_t lastStart = end > first + 2 * chunk ? end - 2 * chunk : first;
  *roomAfter = lastStart > sector + chunk ? lastStart - sector - chunk : 0;
  *roomBefore = sector >= first + 2 * chunk ? sector - first - 2 * chunk : 0;
}

}  // namespace

bool farReadLeavesCache(const GrabState& state, uint32_t sector) {
  uint32_t roomAfter = 0;
  uint32_t roomBefore = 0;
  farRoom(state, sector, &roomAfter, &roomBefore);
  return roomAfter >= FAR_SECTORS || roomBefore >= FAR_SECTORS;
}

bool readFar(GrabState& state, CdDrive& drive, uint32_t sector, uint16_t sectors) {
  const uint32_t chunk = state.chunkSectors;
  uint32_t roomAfter = 0;
  uint32_t roomBefore = 0;
  farRoom(state, sector, &roomAfter, &roomBefore);
  if (roomAfter == 0 && roomBefore == 0) return false;
  const uint32_t far = roomAfter >= roomBefore ? sector + chunk + minUnsigned(FAR_SECTORS, roomAfter)
                                               : sector - chunk - minUnsigned(FAR_SECTORS, roomBefore);
  return readLong(drive, static_cast<int32_t>(far), static_cast<uint16_t>(minUnsigned(sectors, chunk)), state.farRead) == 0;
}

bool readFarFrom(GrabState& state, CdDrive& drive, uint32_t first, uint32_t end) {
  const uint32_t chunk = state.chunkSectors;
  const uint32_t lastStart = state.audioEnd > state.audioFirst + 2 * chunk ? state.audioEnd - 2 * chunk : state.audioFirst;
  uint32_t far = 0;
  if (end + FAR_SECTORS <= lastStart)
    far = end + FAR_SECTORS;
  else if (first >= state.audioFirst + FAR_SECTORS + FAR_MOVE_SECTORS)
    far = first - FAR_SECTORS - FAR_MOVE_SECTORS;
  else
    return false;
  return readLong(drive, static_cast<int32_t>(far), FAR_MOVE_SECTORS, state.farRead) == 0;
}

uint16_t chunkSectorsFor(uint32_t limit) {
  if (limit == 0 || limit >= CHUNK_SECTORS) return CHUNK_SECTORS;
  return static_cast<uint16_t>(limit < 2 ? 2 : limit);
}

void followTransferLimit(GrabState& state, CdDrive& drive) {
  state.hostLimit = queryTransferLimit(drive);
  const uint16_t sectors = chunkSectorsFor(state.hostLimit);
  if (sectors == state.chunkSectors) return;
  state.chunkSectors = sectors;
  // Past a smaller chunk the buffers hold silence, alike in every read, not
  // what a larger read left there.
  const uint32_t from = chunkBytesOf(state);
  std::memset(state.farRead + from, 0, CHUNK_BYTES - from);
  std::memset(state.farReference + from, 0, CHUNK_BYTES - from);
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

// The lead the spin-up's votes need: the spin-up reads, all of one stretch,
// measure the drive as its far reads do, its largest group counted on
// target and the next off target.
uint32_t spinupLead(const DriveRecord& record, const AgreementVotes& votes) {
  uint32_t best = 0;
  uint32_t second = 0;
  (void)largestGroup(votes, &best, &second);
  DriveRecord judged = record;
  judged.measured += votes.reads;
  judged.onTarget += best;
  if (second > judged.mostOffTarget) judged.mostOffTarget = second;
  return agreementLead(judged);
}

// The first sector of a chunk read for sector, moved back so that the chunk
// ends at the last sector of the audio (the disc's end, or the sector before
// a data track) at the latest.
uint32_t chunkInsideDisc(const GrabState& state, uint32_t sector) {
  if (state.audioEnd < state.chunkSectors) return sector;
  return minUnsigned(sector, state.audioEnd - state.chunkSectors);
}

}  // namespace

ReadPlan firstPlan(uint32_t sector, uint16_t preread, bool endsAtDisc) {
  ReadPlan plan;
  plan.kind = ReadKind::First;
  plan.sector = sector;
  plan.preread = preread;
  plan.endsAtDisc = endsAtDisc;
  return plan;
}

ReadPlan usualPlan(uint16_t preread, bool positioned) {
  ReadPlan plan;
  plan.kind = ReadKind::Usual;
  plan.preread = preread;
  plan.positioned = positioned;
  return plan;
}

ReadPlan bridgePlan(uint16_t preread, uint32_t bridgeDistance, uint32_t margin) {
  ReadPlan plan = usualPlan(preread, false);
  plan.kind = ReadKind::Bridge;
  plan.bridgeDistance = bridgeDistance;
  plan.margin = margin;
  return plan;
}

ReadPlan consensusPlan(uint16_t preread) {
  ReadPlan plan = usualPlan(preread, false);
  plan.kind = ReadKind::Consensus;
  return plan;
}

ReadPlan agreementPlan(const Agreement& agreement, uint32_t back, bool farFirst) {
  ReadPlan plan;
  plan.kind = ReadKind::Agreement;
  plan.sector = agreement.sector + agreement.windowFirst - back;
  plan.preread = static_cast<uint16_t>(agreement.preread + back);
  plan.endsAtDisc = agreement.endsAtDisc;
  plan.back = back;
  plan.farFirst = farFirst;
  if (agreement.windowSectors != 0) plan.sectors = static_cast<uint16_t>(agreement.windowSectors + back);
  return plan;
}

ReadPlan continuedPlan(uint32_t sector) {
  ReadPlan plan = usualPlan(0, true);
  plan.kind = ReadKind::Continued;
  plan.sector = sector;
  return plan;
}

namespace {

// Whether a request may be longer than a chunk: the host carries more, and
// no sector need be read twice. Within one request no sector is read
// twice: where the chunks' preread sectors are what compares reads, a drive
// seen to misread, or one whose pointers are checked against them, keeps
// reading chunk by chunk.
bool longRequestsAllowed(const GrabState& state, const GrabOptions& settings) {
  if (state.chunkSectors != CHUNK_SECTORS || state.hostLimit <= CHUNK_SECTORS) return false;
  const SectorCheck& check = *state.check;
  const bool copyChecks = settings.reference != nullptr && settings.reference->matches != nullptr;
  return !check.c2 && !(check.readsDiffered && !copyChecks);
}

// The most sectors one request takes where they are allowed.
uint32_t longestRequest(const GrabState& state) { return minUnsigned(state.hostLimit, MOST_REQUEST_SECTORS); }

// The sectors a request of plan may take, where long requests are allowed:
// the host's limit, four chunks at most, no farther than the range's end
// and the audio's. 0 for one chunk, and for a read moved back to end at the
// disc's end.
uint16_t longRequestSectors(const GrabState& state, const GrabOptions& settings, const ReadPlan& plan) {
  if (plan.endsAtDisc || !longRequestsAllowed(state, settings)) return 0;
  const uint32_t left = settings.sectorCount - state.position;
  uint32_t sectors = minUnsigned(longestRequest(state), plan.preread + left);
  if (state.audioEnd > plan.sector) sectors = minUnsigned(sectors, state.audioEnd - plan.sector);
  return static_cast<uint16_t>(sectors > CHUNK_SECTORS ? sectors : 0);
}

}  // namespace

uint16_t requestSectorsFor(const GrabState& state, const GrabOptions& settings, const ReadPlan& plan) {
  // A bridge holds the silence after its window in the same request, which
  // the drive delivers contiguously wherever it began: the longer, the
  // longer the silence it crosses.
  if (plan.kind == ReadKind::Bridge) return longRequestSectors(state, settings, plan);
  if (plan.kind != ReadKind::Usual || !plan.positioned) return 0;
  if (settings.prereadPolicy != PrereadPolicy::Measured || plan.preread != LEAST_PREREAD ||
      !readsWhereAsked(state.record))
    return 0;
  if (state.consecutiveFailures != 0 || state.agreement.stage != AgreementStage::None) return 0;
  return longRequestSectors(state, settings, plan);
}

Placement placedFirst() {
  Placement placed;
  placed.by = PlacedBy::First;
  return placed;
}

Placement placedOnWindow(int32_t match, bool unconfirmed) {
  Placement placed;
  placed.by = PlacedBy::Window;
  placed.match = match;
  placed.unconfirmed = unconfirmed;
  return placed;
}

Placement placedAsSilence(const ReadPlan& plan) {
  return placedOnWindow(static_cast<int32_t>(plan.preread * RAW_SECTOR_SIZE) - static_cast<int32_t>(MATCH_WINDOW), false);
}

Placement placedOnBridge(int32_t match) {
  Placement placed;
  placed.by = PlacedBy::Bridge;
  placed.match = match;
  return placed;
}

Placement placedByConsensus(int32_t match, uint32_t sectors) {
  Placement placed;
  placed.by = PlacedBy::Consensus;
  placed.match = match;
  placed.sectors = sectors;
  return placed;
}

Placement placedByAgreement(uint32_t back) {
  Placement placed;
  placed.by = PlacedBy::Agreement;
  placed.back = back;
  return placed;
}

Placement placedInOnsetRead(int32_t shift) {
  Placement placed;
  placed.by = PlacedBy::Agreement;
  placed.inOnsetRead = true;
  placed.shift = shift;
  return placed;
}

Placement placedAtShift(int32_t shift) {
  Placement placed;
  placed.by = PlacedBy::Agreement;
  placed.shift = shift;
  return placed;
}

Placement placedContinued(uint32_t sectors) {
  Placement placed;
  placed.by = PlacedBy::Continued;
  placed.sectors = sectors;
  return placed;
}

Placement awaitingAgreement() {
  Placement placed;
  placed.by = PlacedBy::Pending;
  return placed;
}

Placement notPlaced(bool unconfirmed) {
  Placement placed;
  placed.unconfirmed = unconfirmed;
  return placed;
}

namespace {

Decision decision(Verdict verdict, int32_t dataOffset, uint16_t sectors) {
  Decision d;
  d.verdict = verdict;
  d.dataOffset = dataOffset;
  d.sectorsToWrite = sectors;
  return d;
}

// The next reread of the stretch: on a drive that has shown it reads the
// disc again, the stretch itself; else each begins a sector before the one
// before it (up to mostBack sectors), which no cache holds, so only the
// first needs a far read before it, and each after the last step back does.
ReadPlan nextAgreementRead(const GrabState& state) {
  const Agreement& a = state.agreement;
  if (state.record.showsNoCache) return agreementPlan(a, 0, false);
  const bool canStep = a.back < a.mostBack && a.sector > a.back;
  return agreementPlan(a, canStep ? a.back + 1 : a.back, a.back == 0 || !canStep);
}

}  // namespace

Decision writeFrom(int32_t dataOffset, uint16_t sectors) { return decision(Verdict::Write, dataOffset, sectors); }
Decision writeAsIs(int32_t dataOffset, uint16_t sectors) { return decision(Verdict::WriteAsIs, dataOffset, sectors); }
Decision readAgain() { return decision(Verdict::Reread, 0, 0); }
Decision readOn() { return decision(Verdict::ReadOn, 0, 0); }
Decision giveUp() { return decision(Verdict::GiveUp, 0, 0); }
Decision cutAtEnd() { return decision(Verdict::CutAtEnd, 0, 0); }

namespace {

// Beside an earlier copy of the range, spin-up reads that found no
// agreement may still prove the first chunk: a read whose every sector is
// the copy's, sound among them, began where it was asked to, and is the
// agreed one. Only when exactly one place of the reads is so.
bool agreeWithCopy(GrabState& state, const GrabOptions& settings, uint32_t readStart) {
  const SectorReference* r = settings.reference;
  if (r == nullptr || r->matches == nullptr) return false;
  const uint32_t first = static_cast<uint32_t>(settings.startSector);
  const uint32_t skip = first - readStart;
  const uint32_t sectors = minUnsigned(sectorsAfter(state, skip), settings.sectorCount);
  int32_t found = -1;
  // Only the first reads of the groups kept can be looked at again.
  for (uint32_t g = 0; g < state.votes.groups && g < MOST_GROUPS; ++g) {
    const uint8_t* read = state.votes.first[g] + size_t{skip} * RAW_SECTOR_SIZE;
    bool all = sectors > 0;
    bool sound = false;
    for (uint32_t k = 0; k < sectors && all; ++k) {
      const uint8_t* bytes = read + size_t{k} * RAW_SECTOR_SIZE;
      all = r->matches(r->state, first + k, bytes);
      sound = sound || !isSilent(bytes, RAW_SECTOR_SIZE);
    }
    if (!all || !sound) continue;
    if (found >= 0) return false;
    found = static_cast<int32_t>(g);
  }
  if (found < 0) return false;
  state.agreement.stage = AgreementStage::FirstAgreed;
  std::memcpy(state.agreedChunk, state.votes.first[found], CHUNK_BYTES);
  return true;
}

}  // namespace

void spinUp(GrabState& state, const GrabOptions& settings, CdDrive& drive, uint8_t* chunk) {
  const uint32_t startSector = chunkInsideDisc(state, static_cast<uint32_t>(settings.startSector));
  clearVotes(&state.votes);
  PlaceCounts farPlaces;
  bool haveFarReference = false;
  // Every spin-up read but the first comes after a far read; the votes are
  // counted after the last, with more reads, up to MOST_SPINUP_READS,
  // while no place has won and one still can.
  const bool agreeing = settings.spinupReads > 1;
  uint32_t reads = 0;
  for (uint32_t i = 0; i < settings.spinupReads ||
                       (agreeing && state.agreement.stage != AgreementStage::FirstAgreed && i < MOST_SPINUP_READS &&
                        canStillWin(state.votes, spinupLead(state.record, state.votes), COARSE_GROUP,
                                    MOST_SPINUP_READS - i));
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
    const bool ok = readLong(drive, static_cast<int32_t>(startSector), state.chunkSectors, chunk) == 0;
    reads = i + 1;
    // Past the first few, only while the drive may jitter: reads that always
    // begin where asked show nothing by their sameness. Far reads that
    // measured nothing, or began at other places, or spin-up reads of
    // other places, leave it open.
    const bool jitters = state.record.measured == 0 || state.record.onTarget < state.record.measured ||
                         state.votes.groups > 1;
    if (ok && agreeing && i < NO_CACHE_TRIES && (i < NO_CACHE_FIRST_TRIES || jitters) && !state.record.showsNoCache &&
        readLong(drive, static_cast<int32_t>(startSector), state.chunkSectors, state.farRead) == 0 &&
        std::memcmp(chunk, state.farRead, chunkBytesOf(state)) != 0)
      state.record.showsNoCache = true;
    if (!ok || state.agreement.stage == AgreementStage::FirstAgreed || !agreeing) continue;
    (void)addVote(&state.votes, chunk, 0);
    if (reads < settings.spinupReads) continue;
    // A drive whose reads do not agree more often than chance agrees on nothing.
    const uint32_t lead = spinupLead(state.record, state.votes);
    const int32_t winner = lead > 0 ? winningGroup(state.votes, lead, COARSE_GROUP) : -1;
    if (winner >= 0) {
      state.agreement.stage = AgreementStage::FirstAgreed;
      std::memcpy(state.agreedChunk, state.votes.first[winner], CHUNK_BYTES);
      if (settings.debug)
        std::fprintf(stderr, "agreed on sector %ld after %ld reads\n", static_cast<long>(startSector),
                     static_cast<long>(reads));
    }
  }
  if (agreeing && state.agreement.stage != AgreementStage::FirstAgreed) {
    state.record.spinupDisagreed = true;
    uint32_t best = 0;
    uint32_t second = 0;
    (void)largestGroup(state.votes, &best, &second);
    state.record.spinupVotes[0] = state.votes.reads;
    state.record.spinupVotes[1] = best;
    state.record.spinupVotes[2] = second;
    if (agreeWithCopy(state, settings, startSector) && settings.debug)
      std::fprintf(stderr, "placed sector %ld on the earlier copy\n", static_cast<long>(startSector));
  }
  if (agreeing && state.agreement.stage != AgreementStage::FirstAgreed) {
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
    return firstPlan(sector, static_cast<uint16_t>(startSector - sector), sector != startSector);
  }
  if (state.agreement.stage == AgreementStage::Rereading) return nextAgreementRead(state);
  // The rest of a long request follows what its last chunk wrote.
  const LongRequest& request = state.request;
  if (request.position == state.position && request.length >= request.taken + RAW_SECTOR_SIZE)
    return continuedPlan(startSector + state.position);
  // The matcher looks up to two prereads either side of where it expects the window.
  const bool positioned = carriesPosition(state.history, 0, MATCH_WINDOW, settings.mismatchLimit,
                                          state.currentPreread * REACH_PER_PREREAD + MATCH_WINDOW);
  ReadPlan plan = usualPlan(state.currentPreread, positioned);
  if (!positioned) {
    // Silence and periodic sound carry no position: align on the latest
    // window before them that does, read early enough to hold it and reach
    // as far as the drive's reads have strayed (the whole preread on a retry).
    const uint32_t margin = state.consecutiveFailures == 0 ? bridgeMargin(state.record, state.currentPreread)
                                                           : state.currentPreread * RAW_SECTOR_SIZE;
    const int64_t maxDistance = bridgeReach(state, margin);
    const uint32_t reaching = consensusPreread(state.record, state.currentPreread);
    uint32_t distance = 0;
    if (maxDistance >= 0 && findBridgeWindow(state.history, static_cast<uint32_t>(maxDistance), margin + MATCH_WINDOW,
                                             MATCH_WINDOW, settings.mismatchLimit, &distance)) {
      plan = bridgePlan(
          static_cast<uint16_t>((distance + MATCH_WINDOW + margin + RAW_SECTOR_SIZE - 1) / RAW_SECTOR_SIZE), distance,
          margin);
    } else if (!isQuiet(state.overlapWindow, MATCH_WINDOW, settings.mismatchLimit) &&
               reaching <= state.chunkSectors / 2u) {
      // Periodic sound: every place the drive may have begun at is within reach.
      plan = consensusPlan(static_cast<uint16_t>(reaching));
    }
  }
  // A chunk smaller than 27 sectors (a host's limit) leaves a sector to write.
  if (plan.preread >= state.chunkSectors) plan.preread = static_cast<uint16_t>(state.chunkSectors - 1);
  plan.sector = startSector + state.position - plan.preread;
  // Near the end of the disc the read begins earlier still, so that it ends
  // at the last sector: the expected place moves with it.
  const uint32_t inside = chunkInsideDisc(state, plan.sector);
  if (inside != plan.sector) {
    plan.preread = static_cast<uint16_t>(plan.preread + (plan.sector - inside));
    plan.sector = inside;
    plan.endsAtDisc = true;
  }
  plan.requestSectors = requestSectorsFor(state, settings, plan);
  return plan;
}

namespace {

// An agreement's reread that needed a far read before it, made again at
// once, not a vote: when the two differ, the drive read the disc again and
// has no cache to answer a read made again, and the agreement's later
// rereads need no far read. Only a drive seen to jitter can show it, and
// only a few tries are made.
void tryShowingNoCache(GrabState& state, CdDrive& drive, const ReadPlan& plan, const uint8_t* chunk) {
  const bool jitters = state.record.onTarget < state.record.measured || state.votes.groups > 1;
  if (state.record.showsNoCache || !jitters || state.noCacheTries >= NO_CACHE_TRIES) return;
  state.noCacheTries += 1;
  const uint16_t sectors = plan.sectors != 0 ? plan.sectors : state.chunkSectors;
  if (readLong(drive, static_cast<int32_t>(plan.sector), sectors, state.farRead) == 0 &&
      std::memcmp(chunk, state.farRead, uint32_t{sectors} * RAW_SECTOR_SIZE) != 0)
    state.record.showsNoCache = true;
}

}  // namespace

uint32_t readChunk(GrabState& state, const GrabOptions& settings, CdDrive& drive, const ReadPlan& plan,
                   uint8_t* chunk) {
  state.chunkUnread = 0;
  SectorCheck& check = *state.check;
  check.areaValid = false;
  if (plan.kind == ReadKind::First && state.agreement.stage == AgreementStage::FirstAgreed) {
    std::memcpy(chunk, state.agreedChunk, CHUNK_BYTES);
    // One read with pointers: where it gives the agreed bytes, they hold for them.
    if (check.c2) (void)readChunkWithPointers(check, drive, plan.sector, nullptr);
    return 0;
  }
  if (plan.kind == ReadKind::Continued) {
    // No read: the next bytes of the request, as many whole sectors as are left.
    const uint32_t bytes = minUnsigned(chunkBytesOf(state), state.request.length - state.request.taken);
    std::memcpy(chunk, state.request.bytes + state.request.taken, bytes);
    std::memset(chunk + bytes, 0, CHUNK_BYTES - bytes);
    return 0;
  }
  state.readsMade += 1;
  // Any other read leaves what a request had left.
  state.request.length = 0;
  if (plan.requestSectors > 0 &&
      readLong(drive, static_cast<int32_t>(plan.sector), plan.requestSectors, state.request.bytes) == 0) {
    state.request.length = uint32_t{plan.requestSectors} * RAW_SECTOR_SIZE;
    state.request.taken = 0;
    state.request.bridge = plan.kind == ReadKind::Bridge;
    state.request.position = state.position;
    std::memcpy(chunk, state.request.bytes, CHUNK_BYTES);
    return 0;
  }
  // A request that failed is made again as a chunk, in pieces where it fails.
  if (plan.farFirst) (void)readFar(state, drive, plan.sector + plan.back, FAR_MOVE_SECTORS);
  // A reread of an onset's window alone: its bytes past the window are not looked at.
  if (plan.sectors != 0) {
    const uint32_t rc = readLongInPieces(drive, static_cast<int32_t>(plan.sector), plan.sectors, chunk, &state.chunkUnread);
    if (rc == 0 && plan.farFirst) tryShowingNoCache(state, drive, plan, chunk);
    return rc;
  }
  uint32_t rc = 0;
  if (check.c2) {
    rc = readChunkWithPointers(check, drive, plan.sector, chunk);
    if (rc == 0 || (settings.debug && check.c2 && plan.kind != ReadKind::Agreement)) {
      if (rc == 0 && plan.farFirst) tryShowingNoCache(state, drive, plan, chunk);
      return rc;
    }
  }
  // Past a chunk smaller than 27 sectors (a host's limit) the buffer holds
  // silence, alike in every read, not what an earlier read left there.
  if (state.chunkSectors < CHUNK_SECTORS)
    std::memset(chunk + chunkBytesOf(state), 0, CHUNK_BYTES - chunkBytesOf(state));
  if (settings.debug && plan.kind != ReadKind::Agreement)
    return readLong(drive, static_cast<int32_t>(plan.sector), state.chunkSectors, chunk);
  rc = readLongInPieces(drive, static_cast<int32_t>(plan.sector), state.chunkSectors, chunk, &state.chunkUnread);
  if (rc == 0 && plan.farFirst) tryShowingNoCache(state, drive, plan, chunk);
  return rc;
}

bool endsAtFailedRead(const GrabOptions& settings, const ReadPlan& plan, uint32_t readRc) {
  return readRc != 0 && settings.debug && plan.kind != ReadKind::Agreement;
}

bool passageBudgetSpent(const GrabState& state) {
  return state.passageRereads >= MOST_AGREEMENT_READS + PASSAGE_REREADS_PER_CHUNK * state.passageChunks;
}

namespace {

// Whether an agreement may begin here, whatever was given up before: no
// failed alignment at this position but a bridge's, the passage's budget
// not spent, and a drive whose reads can agree (agreementLead).
bool mayBeginAgreement(const GrabState& state) {
  return state.consecutiveFailures == state.failedBridges && !passageBudgetSpent(state) &&
         agreementLead(state.record) > 0;
}

}  // namespace

bool seeksAgreement(const GrabState& state) {
  return mayBeginAgreement(state) && state.agreement.stage != AgreementStage::GivenUp;
}

uint32_t agreementLeast(const GrabState& state, const ReadPlan& plan, const uint8_t* chunk, bool silentEnd) {
  // Two reads that agree are enough only where the reread is the disc's
  // own: past a far read that leaves the cache, or from a drive that reads
  // the disc again; a cache's copy of a stray first read would confirm it,
  // where a third read still outvotes it. Reads of silence (at the disc's
  // end, or with no sound but the drive's lone misread bytes) are alike
  // wherever they began: their places say nothing of the odds.
  const bool placeless = silentEnd || soundStart(chunk, chunkBytesOf(state)) >= chunkBytesOf(state);
  if (placeless || (!state.record.showsNoCache && !farReadLeavesCache(state, plan.sector))) return COARSE_GROUP;
  return agreementGroup(state.record);
}

namespace {

// The end of an agreement: won, with the debug line, or given up for the
// rest of the stretch.
void endAgreement(GrabState& state, const GrabOptions& settings, bool agreed) {
  Agreement& a = state.agreement;
  if (settings.debug)
    std::fprintf(stderr, "%s on sector %ld after %ld reads\n", agreed ? "agreed" : "no agreement",
                 static_cast<long>(a.sector), static_cast<long>(a.reads));
  a.stage = agreed ? AgreementStage::None : AgreementStage::GivenUp;
  (agreed ? state.record.agreementsFound : state.record.agreementsFailed) += 1;
}

// The chunk of a stretch whose agreement no place can win: the latest read,
// aligned on the last window written, as though no agreement had been
// sought; after rereads of an onset's window alone, the stretch's first read.
Placement placeWithoutAgreement(GrabState& state, const GrabOptions& settings, const ReadPlan& plan,
                                const uint8_t* chunk) {
  const Agreement& a = state.agreement;
  const bool onset = a.windowSectors != 0;
  if (onset) state.chunkUnread = 0;
  Placement placed = onset ? placeOnWindow(state, settings, state.onsetPlan, state.onsetRead, a.unconfirmed)
                           : placeOnWindow(state, settings, plan, chunk, a.unconfirmed);
  placed.endUnproven = a.silentEnd;
  placed.inOnsetRead = onset;
  return placed;
}

// The stretch's first read placed on the winning window: where its first
// sound lies against the winner's says how far the read strayed, and the
// sound after it must be the winner's. A byte the drive misread in the
// silence just before the onset (within the samples that make a lone byte
// sound) moves the first read's first sound earlier: where the sound does
// not agree so, the one later place within those samples at which the first
// read's sound from the winner's first sound on agrees with the winner's,
// with no more than a few lone bytes before it, places it. False when
// neither does, or when the read, so placed, holds no sector to write.
bool placeOnsetRead(const GrabState& state, int32_t winner, int32_t* shift) {
  const Agreement& a = state.agreement;
  const uint32_t bytes = state.votes.bytes;
  const uint8_t* won = state.votes.first[winner];
  const size_t wonSound = soundStart(won, bytes);
  const size_t firstSoundAt = soundStart(state.votes.first[0], bytes);
  // Both windows must begin in silence: a window of sound only says nothing of where its sound began.
  if (wonSound == 0 || wonSound >= bytes || firstSoundAt == 0 || firstSoundAt >= bytes) return false;
  const uint32_t chunkBytes = chunkBytesOf(state);
  // The winner's window as the first read holds it at this shift, as far as
  // it does: its first sound and a sector after it at least.
  const auto agreesAt = [&](int64_t early, bool misreadBefore) {
    const int64_t at = int64_t{a.windowFirst} * RAW_SECTOR_SIZE + early;
    const int64_t from = at < 0 ? -at : 0;
    const int64_t to = at + bytes > chunkBytes ? chunkBytes - at : bytes;
    if (from > static_cast<int64_t>(wonSound) || to < static_cast<int64_t>(wonSound + RAW_SECTOR_SIZE)) return false;
    const uint8_t* first = state.onsetRead + at;
    if (!misreadBefore) {
      const uint32_t length = static_cast<uint32_t>(to - from);
      return readsAgree(first + from, won + from, length, agreementDiffering(length));
    }
    const uint32_t length = static_cast<uint32_t>(to - static_cast<int64_t>(wonSound));
    return nonZeroBytes(first + from, static_cast<uint32_t>(wonSound - from)) <= MOST_LONE_BYTES_AS_SILENCE &&
           readsAgree(first + wonSound, won + wonSound, length, agreementDiffering(length));
  };
  int64_t early = static_cast<int64_t>(firstSoundAt) - static_cast<int64_t>(wonSound);
  if (!agreesAt(early, false)) {
    int64_t found = 0;
    uint32_t places = 0;
    for (uint32_t k = 1; k <= SOUND_NEIGHBOUR_SAMPLES; ++k) {
      const int64_t later = early + int64_t{k} * SAMPLE_BYTES;
      if (!agreesAt(later, true)) continue;
      found = later;
      ++places;
    }
    if (places != 1) return false;
    early = found;
  }
  const int64_t dataOffset = int64_t{a.preread} * RAW_SECTOR_SIZE + early;
  if (dataOffset < 0 || dataOffset + RAW_SECTOR_SIZE > chunkBytes) return false;
  *shift = static_cast<int32_t>(early);
  return true;
}

// Whether the reads that won agree that the window around the stretch's
// first sound holds none: the first read's sound was a few bytes the drive
// misread in silence (two lone bytes close together), when that read holds
// no more than a few non-zero bytes and no sound outside the window. The
// stretch is then silence, placed as silence is.
bool soundWasMisread(const GrabState& state, int32_t winner) {
  const Agreement& a = state.agreement;
  const uint32_t bytes = state.votes.bytes;
  if (soundStart(state.votes.first[winner], bytes) < bytes) return false;
  const uint32_t chunkBytes = chunkBytesOf(state);
  const uint32_t windowEnd = (a.windowFirst + a.windowSectors) * RAW_SECTOR_SIZE;
  if (windowEnd > chunkBytes || soundStart(state.onsetRead + windowEnd, chunkBytes - windowEnd) < chunkBytes - windowEnd)
    return false;
  return nonZeroBytes(state.onsetRead, chunkBytes) <= MOST_LONE_BYTES_AS_SILENCE;
}

// Begins the agreement on the stretch just read: its read is the first vote.
// Nothing written says where the chunk lies: trust the drive only when more
// of its reads agree than chance would make.
Placement beginAgreement(GrabState& state, const GrabOptions& settings, const ReadPlan& plan, uint32_t readRc,
                         const uint8_t* chunk, bool unconfirmed, bool silentEnd) {
  Agreement& a = state.agreement;
  a.stage = AgreementStage::Rereading;
  a.sector = plan.sector;
  a.preread = plan.preread;
  a.endsAtDisc = plan.endsAtDisc;
  a.unconfirmed = unconfirmed;
  a.silentEnd = silentEnd;
  a.back = 0;
  a.reads = 1;
  a.lead = agreementLead(state.record);
  a.least = agreementLeast(state, plan, chunk, silentEnd);
  // A read that begins earlier ends earlier: it must still hold the first
  // sound of the stretch, a sector of it and the drive's reach, and a sector
  // to write.
  const uint32_t chunkBytes = chunkBytesOf(state);
  const size_t kept = firstSound(chunk, chunkBytes) + RAW_SECTOR_SIZE + state.record.largest + RAW_SECTOR_SIZE - 1;
  const uint32_t soundBack = kept >= chunkBytes ? 0 : static_cast<uint32_t>((chunkBytes - kept) / RAW_SECTOR_SIZE);
  a.mostBack = minUnsigned(minUnsigned(MOST_BACK, sectorsAfter(state, 1u + plan.preread)), soundBack);
  // A stretch that begins in silence: the rereads need hold only the window
  // around its first sound, and the first read is kept to be written.
  a.windowFirst = 0;
  a.windowSectors = 0;
  uint32_t windowFirst = 0;
  uint32_t windowSectors = 0;
  if (unconfirmed && !silentEnd && !plan.endsAtDisc && readRc == 0 && state.chunkUnread == 0 && !state.check->c2 &&
      onsetWindow(state, chunk, &windowFirst, &windowSectors)) {
    a.windowFirst = windowFirst;
    a.windowSectors = windowSectors;
    // A reread that begins earlier reads as much more: a chunk at most.
    const uint32_t room = plan.sector + windowFirst - state.audioFirst;
    a.mostBack = minUnsigned(minUnsigned(MOST_BACK, room), state.chunkSectors - windowSectors);
    std::memcpy(state.onsetRead, chunk, CHUNK_BYTES);
    state.onsetPlan = plan;
  }
  clearVotes(&state.votes, windowSectors != 0 ? windowSectors * RAW_SECTOR_SIZE : CHUNK_BYTES);
  a.latestKept = readRc == 0;
  std::memset(a.copies, 0, sizeof a.copies);
  if (readRc == 0) {
    (void)addVote(&state.votes, chunk + windowFirst * RAW_SECTOR_SIZE, 0);
    std::memcpy(state.agreementLatest, chunk + windowFirst * RAW_SECTOR_SIZE, state.votes.bytes);
  }
  if (canStillWin(state.votes, a.lead, a.least, MOST_AGREEMENT_READS - a.reads)) return awaitingAgreement();
  endAgreement(state, settings, false);
  return placeWithoutAgreement(state, settings, plan, chunk);
}

// Whether a reread that began where the latest read did gave its bytes
// again, on a drive that has not shown that it reads the disc again, where
// no far read goes the distance that leaves a cache: the drive's cache may
// have answered it, and it proves nothing of its own. Once the steps back
// are all taken, every reread would be such a copy. Silence at the disc's
// end is alike wherever a read of it began: its reads are alike without a cache.
bool copiesLatestRead(const GrabState& state, const ReadPlan& plan, const uint8_t* vote) {
  const Agreement& a = state.agreement;
  return a.latestKept && !a.silentEnd && plan.back == a.back && !state.record.showsNoCache &&
         !farReadLeavesCache(state, plan.sector + plan.back) &&
         std::memcmp(vote, state.agreementLatest, state.votes.bytes) == 0;
}

// Whether the group wins by the agreement's lead with the votes that may be
// a cache's copies left out of every group.
bool winsWithoutCopies(const AgreementVotes& votes, const Agreement& a, uint32_t group) {
  const uint32_t own = votes.size[group] - a.copies[group];
  uint32_t other = 0;
  for (uint32_t g = 0; g < votes.groups; ++g)
    if (g != group && votes.size[g] - a.copies[g] > other) other = votes.size[g] - a.copies[g];
  return own >= a.least && own >= other + a.lead;
}

// One more read of the stretch: its vote, and the agreement won, given up or
// read on; a win that only copies the drive's cache may have given could
// make is counted as a synchronization error.
Placement continueAgreement(GrabState& state, const GrabOptions& settings, const ReadPlan& plan, uint32_t readRc,
                            const uint8_t* chunk, GrabStatistics& stats) {
  Agreement& a = state.agreement;
  a.reads += 1;
  stats.rereads += 1;
  state.passageRereads += 1;
  const bool onset = a.windowSectors != 0;
  const uint8_t* vote = onset ? chunk + plan.back * RAW_SECTOR_SIZE : chunk;
  const bool copy = readRc == 0 && copiesLatestRead(state, plan, vote);
  a.back = plan.back;
  a.latestKept = readRc == 0;
  if (readRc == 0) {
    std::memcpy(state.agreementLatest, vote, state.votes.bytes);
    const uint32_t group = onset ? addVote(&state.votes, vote, 0) : addVote(&state.votes, vote, plan.back);
    if (copy) a.copies[group] += 1;
    if (winningGroup(state.votes, a.lead, a.least) == static_cast<int32_t>(group)) {
      if (onset && soundWasMisread(state, static_cast<int32_t>(group))) {
        endAgreement(state, settings, true);
        state.chunkUnread = 0;
        Placement silence = placedAsSilence(state.onsetPlan);
        silence.inOnsetRead = true;
        return silence;
      }
      int32_t shift = 0;
      // A first read that the agreed window does not place is not written as agreed.
      const bool placed = !onset || placeOnsetRead(state, static_cast<int32_t>(group), &shift);
      endAgreement(state, settings, placed);
      if (!placed) return placeWithoutAgreement(state, settings, plan, chunk);
      Placement agreed = onset ? placedInOnsetRead(shift) : placedByAgreement(plan.back);
      agreed.byCopies = !winsWithoutCopies(state.votes, a, group);
      if (onset) state.chunkUnread = 0;
      return agreed;
    }
  }
  if (a.reads < MOST_AGREEMENT_READS && !passageBudgetSpent(state) &&
      canStillWin(state.votes, a.lead, a.least, MOST_AGREEMENT_READS - a.reads))
    return awaitingAgreement();
  endAgreement(state, settings, false);
  return placeWithoutAgreement(state, settings, plan, chunk);
}

}  // namespace

bool holdsOnlyLoneBytes(const uint8_t* chunk, uint32_t length) {
  if (soundStart(chunk, length) < length) return false;
  return nonZeroBytes(chunk, length) <= MOST_LONE_BYTES_AS_SILENCE;
}

namespace {

// Whether the chunk is silence for its placement: every byte zero, or, on
// a window of silence, no sound but a few lone bytes (bytes the drive
// misread in silence). Reads of such a chunk agree wherever the drive began
// them, so an agreement on it would place nothing; it is placed on the
// silence before it, short of the tail a read that began early misses, as
// silence is.
bool readsAsSilence(const GrabState& state, const GrabOptions& settings, const uint8_t* chunk) {
  const uint32_t length = chunkBytesOf(state);
  if (isSilent(chunk, length)) return true;
  return isQuiet(state.overlapWindow, MATCH_WINDOW, settings.mismatchLimit) && holdsOnlyLoneBytes(chunk, length);
}

}  // namespace

Placement placeChunk(GrabState& state, const GrabOptions& settings, const ReadPlan& plan, uint32_t readRc,
                     const uint8_t* chunk, GrabStatistics& stats) {
  if (plan.kind == ReadKind::First) return placedFirst();
  // Contiguous with what the request's chunk before it wrote: no window to find.
  if (plan.kind == ReadKind::Continued)
    return placedContinued(minUnsigned(state.chunkSectors, (state.request.length - state.request.taken) / RAW_SECTOR_SIZE));
  if (plan.kind == ReadKind::Agreement) return continueAgreement(state, settings, plan, readRc, chunk, stats);
  // A drive that found no agreement here will hardly find one in the
  // next chunk of the same stretch: try again once a window places a chunk.
  if (plan.positioned && state.agreement.stage == AgreementStage::GivenUp) state.agreement.stage = AgreementStage::None;
  // A window that places the chunk ends the hard passage, and its budget.
  if (plan.positioned) {
    state.passageRereads = 0;
    state.passageChunks = 0;
  }
  if (plan.kind == ReadKind::Bridge) return placeOnBridge(state, settings, plan, chunk);
  if (plan.kind == ReadKind::Consensus) {
    bool soundEnds = false;
    const Placement placed = placeByConsensus(state, settings, plan, chunk, &soundEnds, true);
    if (placed.by == PlacedBy::Consensus) return placed;
    // The periodic sound ends within a sector of its window: what follows
    // is new sound, which the window places a period off as readily as
    // right. An agreement given up on the periodic stretch says nothing of it.
    if (soundEnds && state.agreement.stage == AgreementStage::GivenUp)
      state.agreement.stage = AgreementStage::None;
  }
  const bool silent = readsAsSilence(state, settings, chunk);
  const bool unconfirmed = !plan.positioned && !silent;
  // Silence on a window of silence is written short of the tail a read that
  // began early misses; at the disc's end no later read holds that tail, so
  // reads that agree on it must prove it silent.
  const bool silentEnd = plan.endsAtDisc && !plan.positioned && silent;
  const bool seeking = unconfirmed ? seeksAgreement(state) : silentEnd && mayBeginAgreement(state);
  if (seeking) return beginAgreement(state, settings, plan, readRc, chunk, unconfirmed, silentEnd);
  // Silence but for a few lone bytes is written as read: an exact copy of
  // the silence elsewhere in it would move its lone bytes for no reason.
  Placement placed = silent && !isSilent(chunk, chunkBytesOf(state)) ? placedAsSilence(plan)
                                                                       : placeOnWindow(state, settings, plan, chunk, unconfirmed);
  placed.endUnproven = silentEnd;
  return placed;
}

bool onsetWindow(const GrabState& state, const uint8_t* chunk, uint32_t* first, uint32_t* sectors) {
  if (state.record.measured < REACH_MEASURED) return false;
  const uint32_t reach = consensusReach(state.record);
  const uint32_t chunkBytes = chunkBytesOf(state);
  const size_t sound = soundStart(chunk, chunkBytes);
  const uint64_t before = 2 * uint64_t{reach} + RAW_SECTOR_SIZE;
  const uint64_t after = 2 * uint64_t{reach} + 2 * RAW_SECTOR_SIZE;
  if (sound < before || sound + after > chunkBytes) return false;
  const uint32_t from = static_cast<uint32_t>((sound - before) / RAW_SECTOR_SIZE);
  const uint32_t to = static_cast<uint32_t>((sound + after + RAW_SECTOR_SIZE - 1) / RAW_SECTOR_SIZE);
  if (to - from + 2 > state.chunkSectors) return false;
  *first = from;
  *sectors = to - from;
  return true;
}

bool beginsAgreementOnSound(const GrabState& state, const GrabOptions& settings, const ReadPlan& plan, const uint8_t* chunk) {
  // A usual read that nothing written places goes straight to the
  // agreement in placeChunk; the other kinds may change the state first.
  if (plan.kind != ReadKind::Usual || plan.positioned || plan.endsAtDisc) return false;
  return !readsAsSilence(state, settings, chunk) && seeksAgreement(state);
}

bool beginsAgreementOnToneEnd(const GrabState& state, const GrabOptions& settings, const ReadPlan& plan,
                              const uint8_t* chunk) {
  if (plan.kind != ReadKind::Consensus || plan.positioned || plan.endsAtDisc) return false;
  if (!mayBeginAgreement(state) || readsAsSilence(state, settings, chunk)) return false;
  bool soundEnds = false;
  const Placement placed = placeByConsensus(state, settings, plan, chunk, &soundEnds, false);
  return placed.by != PlacedBy::Consensus && soundEnds;
}

namespace {

Decision decideChunk(GrabState& state, const GrabOptions& settings, const ReadPlan& plan, const Placement& placed,
                     const uint8_t* chunk, GrabStatistics& stats) {
  const uint32_t left = settings.sectorCount - state.position;
  switch (placed.by) {
    case PlacedBy::Continued:
      return writeFrom(0, limitTo(placed.sectors, left));
    case PlacedBy::First:
      // Read earlier than the range's start only to stay inside the disc.
      state.currentPreread = firstPreread(state, settings);
      // Spin-up reads that found no agreement leave the first chunk where
      // one read put it: the whole grab may carry its shift.
      if (settings.spinupReads > 1 && state.agreement.stage != AgreementStage::FirstAgreed) {
        stats.syncErrors += 1;
        stats.startUnplaced = true;
      }
      state.agreement.stage = AgreementStage::None;
      // The chunks after it may have placed it placed.shift bytes on.
      if (placed.shift != 0) {
        const int32_t dataOffset = static_cast<int32_t>(plan.preread * RAW_SECTOR_SIZE) + placed.shift;
        return writeFrom(dataOffset,
                         limitTo((chunkBytesOf(state) - static_cast<uint32_t>(dataOffset)) / RAW_SECTOR_SIZE, left));
      }
      return writeFrom(static_cast<int32_t>(plan.preread * RAW_SECTOR_SIZE), limitTo(sectorsAfter(state, plan.preread), left));
    case PlacedBy::Agreement: {
      if (placed.byCopies) stats.syncErrors += 1;
      // The agreement's read began placed.back sectors before the stretch's
      // first read, and plan.preread counts them; the stretch's first read,
      // placed on an agreed window, began placed.shift bytes early.
      const int32_t dataOffset = static_cast<int32_t>(plan.preread * RAW_SECTOR_SIZE) + placed.shift;
      return writeFrom(dataOffset,
                       limitTo((chunkBytesOf(state) - static_cast<uint32_t>(dataOffset)) / RAW_SECTOR_SIZE, left));
    }
    case PlacedBy::Pending:
      return readOn();
    case PlacedBy::Window:
    case PlacedBy::Bridge:
    case PlacedBy::Consensus: {
      const Decision aligned = alignOnMatch(state, settings, plan, placed, chunk, stats);
      if (aligned.verdict == Verdict::Write) return aligned;
      // What no read proves at the disc's end, no reread will.
      if (placed.endUnproven) return cutWithWarning(settings, state);
      break;
    }
    case PlacedBy::Nothing:
      break;
  }
  return failAlignment(state, settings, plan, placed, stats);
}

// What a chunk of a long request leaves of it: the bytes after those the
// decision writes, for the next chunk at the position after them; nothing
// once a chunk of it is not written as placed.
void followRequest(GrabState& state, const ReadPlan& plan, const Decision& decision) {
  LongRequest& request = state.request;
  if (request.length == 0 || (plan.kind != ReadKind::Continued && plan.requestSectors == 0)) return;
  if (decision.verdict != Verdict::Write) {
    request.length = 0;
    return;
  }
  const uint32_t from = plan.kind == ReadKind::Continued ? request.taken : 0;
  request.taken = from + static_cast<uint32_t>(decision.dataOffset) + uint32_t{decision.sectorsToWrite} * RAW_SECTOR_SIZE;
  request.position = state.position + decision.sectorsToWrite;
}

}  // namespace

namespace {

// Bytes of silence at the end of the write, counted on into the history
// when the whole write is silence.
uint32_t silentTail(const GrabState& state, const uint8_t* bytes, uint32_t length) {
  uint32_t silent = 0;
  while (silent < length && bytes[length - 1 - silent] == 0) ++silent;
  if (silent < length) return silent;
  const uint8_t* held = historyEnd(state.history, state.history.length);
  uint32_t before = 0;
  while (before < state.history.length && held[state.history.length - 1 - before] == 0) ++before;
  return silent + before;
}

// A write that ends in silence leaves the next read a bridge from the last
// window of sound before it, which reaches back only so far: a longer
// silence written leaves the grab nothing but an agreement where sound
// comes back. Where a bridge is one long request, a write of a read placed
// on a window whose silence would reach past a bridge's reach, with no sound
// after it in the same read, is cut so that the silence written stays
// within it, when that bridge reaches farther than the read does: the sectors
// past the cut are read again in the bridge's request with the silence
// that follows. A bridge's own writes stay whole: a bridge from the same
// window would reach no farther. Gives the sectors to write.
uint16_t sectorsWithinBridgeReach(const GrabState& state, const GrabOptions& settings, const ReadPlan& plan,
                                  const Placement& placed, const uint8_t* chunk, const Decision& decision) {
  const uint16_t sectors = decision.sectorsToWrite;
  const LongRequest& request = state.request;
  const bool continued = placed.by == PlacedBy::Continued;
  if (decision.verdict != Verdict::Write || sectors == 0) return sectors;
  if (!(placed.by == PlacedBy::Window && plan.positioned) && !(continued && !request.bridge)) return sectors;
  if (!longRequestsAllowed(state, settings)) return sectors;
  const uint32_t left = settings.sectorCount - state.position - sectors;
  // What the read holds after the write: the rest of a long request, which
  // its next chunks write, or the end of the chunk.
  const uint32_t writeEnd = static_cast<uint32_t>(decision.dataOffset) + uint32_t{sectors} * RAW_SECTOR_SIZE;
  const bool inRequest = request.length > 0 && (continued || plan.requestSectors > 0);
  const uint32_t restStart = (continued ? request.taken : 0) + writeEnd;
  const uint32_t rest = inRequest ? request.length - minUnsigned(restStart, request.length) : chunkBytesOf(state) - writeEnd;
  if (inRequest && !isSilent(request.bytes + restStart, rest / RAW_SECTOR_SIZE * RAW_SECTOR_SIZE)) return sectors;
  const uint32_t margin = bridgeMargin(state.record, state.currentPreread);
  // A window is looked for every MATCH_WINDOW bytes back: one step to spare.
  const int64_t reach = bridgeReach(state, margin) - 2 * int64_t{MATCH_WINDOW};
  const uint32_t tail = silentTail(state, chunk + decision.dataOffset, uint32_t{sectors} * RAW_SECTOR_SIZE);
  if (reach <= 0 || tail <= reach) return sectors;
  const uint32_t cut = static_cast<uint32_t>((tail - reach + RAW_SECTOR_SIZE - 1) / RAW_SECTOR_SIZE);
  if (cut >= sectors) return sectors;
  // The bridge after the cut: its preread holds the window and the margin
  // before it; it must reach past the end of this read, wherever the drive begins it.
  const uint32_t bridgePreread =
      static_cast<uint32_t>((reach + 2 * MATCH_WINDOW + margin + RAW_SECTOR_SIZE - 1) / RAW_SECTOR_SIZE);
  const uint32_t bridgeSectors = minUnsigned(longestRequest(state), bridgePreread + cut + left);
  if (bridgeSectors <= bridgePreread + cut) return sectors;
  const uint32_t beyond = (bridgeSectors - bridgePreread - cut) * RAW_SECTOR_SIZE;
  if (beyond <= rest + margin) return sectors;
  return static_cast<uint16_t>(sectors - cut);
}

}  // namespace

Decision decide(GrabState& state, const GrabOptions& settings, const ReadPlan& plan, const Placement& placed,
                const uint8_t* chunk, GrabStatistics& stats) {
  Decision decision = decideChunk(state, settings, plan, placed, chunk, stats);
  const uint16_t sectors = sectorsWithinBridgeReach(state, settings, plan, placed, chunk, decision);
  const uint16_t cut = static_cast<uint16_t>(decision.sectorsToWrite - sectors);
  decision.sectorsToWrite = sectors;
  followRequest(state, plan, decision);
  // The rest of a request cut short is the bridge's to read.
  if (cut != 0) state.request.length = 0;
  if (cut != 0 && settings.debug)
    std::fprintf(stderr, "left %ld sectors of silence to a bridge\n", static_cast<long>(cut));
  return decision;
}

PlacedRead placedRead(const GrabState& state, const Placement& placed, const ReadPlan& plan, const uint8_t* chunk) {
  if (placed.inOnsetRead) return PlacedRead{&state.onsetPlan, state.onsetRead};
  return PlacedRead{&plan, chunk};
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
  state.failedBridges = 0;
  state.position += decision.sectorsToWrite;
  state.passageChunks += 1;
  return true;
}
