#include "dejitter/onset_trial.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "dejitter/grab_history.h"
#include "dejitter/overlap.h"
#include "dejitter/sector_check.h"

OnsetTrial* newOnsetTrial() {
  void* memory = std::calloc(1, sizeof(OnsetTrial));
  if (memory == nullptr) return nullptr;
  OnsetTrial* trial = new (memory) OnsetTrial;
  void* saved = std::calloc(1, sizeof(GrabState));
  trial->saved = saved != nullptr ? new (saved) GrabState : nullptr;
  trial->savedCheck = newSectorCheck(false);
  // Pages a trip does not fill are never touched.
  static_assert(TRIP_HELD_BYTES >= TRIAL_HELD_BYTES && MOST_HELD_EVENTS >= MOST_TRIAL_EVENTS, "a trip holds more");
  trial->held = static_cast<uint8_t*>(std::malloc(TRIP_HELD_BYTES));
  trial->trip = static_cast<TripOnset*>(std::calloc(MOST_TRIP_ONSETS, sizeof(TripOnset)));
  if (trial->saved == nullptr || trial->savedCheck == nullptr || trial->held == nullptr || trial->trip == nullptr) {
    freeOnsetTrial(trial);
    return nullptr;
  }
  return trial;
}

void freeOnsetTrial(OnsetTrial* trial) {
  if (trial == nullptr) return;
  std::free(trial->saved);
  freeSectorCheck(trial->savedCheck);
  std::free(trial->held);
  std::free(trial->trip);
  std::free(trial);
}

namespace {

// Whether the last window of what the read writes, from its preread on,
// occurs once in it: the next chunk is then placed by that window.
bool endCarriesPosition(const GrabState& state, const GrabOptions& settings, const ReadPlan& plan,
                        const uint8_t* chunk) {
  const uint32_t from = uint32_t{plan.preread} * RAW_SECTOR_SIZE;
  const uint32_t end = chunkBytesOf(state);
  if (from + MATCH_WINDOW >= end) return false;
  const uint32_t at = end - from - MATCH_WINDOW;
  const uint8_t* written = chunk + from;
  return !isQuiet(written + at, MATCH_WINDOW, settings.mismatchLimit) &&
         occursOnlyOnce(written, end - from, at, MATCH_WINDOW, 0) &&
         occursOnlyOnce(written, end - from, at, MATCH_WINDOW, settings.mismatchLimit);
}

// Whether the read's preread gives what was written there, byte for byte:
// a read of periodic sound that began as asked does; one that strayed by
// other than whole periods does not, and is left to the agreement.
bool prereadMeetsWritten(const GrabState& state, const ReadPlan& plan, const uint8_t* chunk) {
  const uint32_t bytes = uint32_t{plan.preread} * RAW_SECTOR_SIZE;
  return bytes > 0 && bytes <= state.history.length &&
         std::memcmp(chunk, historyEnd(state.history, bytes), bytes) == 0;
}

bool holdBlock(void* state, const uint8_t* data, uint32_t length) {
  OnsetTrial& trial = *static_cast<OnsetTrial*>(state);
  if (trial.overflowed || trial.eventCount == trial.eventLimit || length > trial.heldLimit - trial.heldBytes) {
    // Taken and dropped: the grab goes back before anything held reaches the sink.
    trial.overflowed = true;
    return true;
  }
  HeldEvent& event = trial.events[trial.eventCount++];
  event = HeldEvent();
  event.offset = trial.heldBytes;
  event.length = length;
  event.syncErrors = trial.stats->syncErrors;
  event.rereads = trial.stats->rereads;
  std::memcpy(trial.held + trial.heldBytes, data, length);
  trial.heldBytes += length;
  return true;
}

void holdUnread(void* state, uint32_t sector) {
  OnsetTrial& trial = *static_cast<OnsetTrial*>(state);
  if (trial.overflowed || trial.eventCount == trial.eventLimit) {
    trial.overflowed = true;
    return;
  }
  HeldEvent& event = trial.events[trial.eventCount++];
  event = HeldEvent();
  event.unread = true;
  event.sector = sector;
  event.syncErrors = trial.stats->syncErrors;
  event.rereads = trial.stats->rereads;
}

// Whether the sector check leaves a trial's votes to placement alone: no
// earlier copy to check against, no C2, no reads seen to differ.
bool checkAllowsTrial(const GrabState& state, const GrabOptions& settings) {
  const SectorCheck& check = *state.check;
  const bool copyChecks = settings.reference != nullptr && settings.reference->matches != nullptr;
  return !copyChecks && !check.c2 && !check.c2Misses && !check.readsDiffered;
}

}  // namespace

bool onsetTrialFits(const GrabState& state, const GrabOptions& settings, const ReadPlan& plan, uint32_t readRc,
                    const uint8_t* chunk) {
  if (!checkAllowsTrial(state, settings)) return false;
  if (!straysIndependent(state.record)) return false;
  return readRc == 0 && state.chunkUnread == 0 && beginsAgreementOnSound(state, settings, plan, chunk) &&
         endCarriesPosition(state, settings, plan, chunk);
}

bool toneEndTrialFits(const GrabState& state, const GrabOptions& settings, const ReadPlan& plan, uint32_t readRc,
                      const uint8_t* chunk) {
  if (!checkAllowsTrial(state, settings)) return false;
  if (!straysIndependent(state.record)) return false;
  return readRc == 0 && state.chunkUnread == 0 && prereadMeetsWritten(state, plan, chunk) &&
         endCarriesPosition(state, settings, plan, chunk) && beginsAgreementOnToneEnd(state, settings, plan, chunk);
}

bool firstChunkTrialFits(const GrabState& state, const GrabOptions& settings, const ReadPlan& plan, uint32_t readRc,
                         const uint8_t* chunk) {
  if (!checkAllowsTrial(state, settings)) return false;
  if (plan.kind != ReadKind::First || plan.endsAtDisc || settings.spinupReads <= 1 ||
      state.agreement.stage == AgreementStage::FirstAgreed)
    return false;
  return readRc == 0 && state.chunkUnread == 0 && endCarriesPosition(state, settings, plan, chunk);
}

void beginOnsetTrial(OnsetTrial& trial, const GrabState& state, const GrabStatistics& stats, const ReadPlan& plan,
                     uint32_t readRc, const uint8_t* chunk, const AudioSink& sink, GrabStatistics& grabStats) {
  trial.active = true;
  trial.kind = TrialKind::Votes;
  trial.heldLimit = TRIAL_HELD_BYTES;
  trial.eventLimit = MOST_TRIAL_EVENTS;
  trial.tripOnsets = 0;
  trial.firstChunk = false;
  trial.toneEnd = false;
  trial.placedShift = 0;
  *trial.saved = state;
  *trial.savedCheck = *state.check;
  trial.savedStats = stats;
  std::memcpy(trial.onset, chunk, CHUNK_BYTES);
  trial.plan = plan;
  trial.readRc = readRc;
  trial.votes = PlaceCounts();
  countPlace(&trial.votes, 0);
  trial.lead = agreementLeadFor(state.record, MOST_TRIAL_LEAD, TRIAL_WRONG_PLACE);
  trial.least = agreementLeast(state, plan, chunk, false);
  trial.heldBytes = 0;
  trial.eventCount = 0;
  trial.overflowed = false;
  trial.sink = &sink;
  trial.stats = &grabStats;
}

void beginFirstChunkTrial(OnsetTrial& trial, const GrabState& state, const GrabStatistics& stats,
                          const ReadPlan& plan, const uint8_t* chunk, const AudioSink& sink,
                          GrabStatistics& grabStats) {
  beginOnsetTrial(trial, state, stats, plan, 0, chunk, sink, grabStats);
  trial.firstChunk = true;
  trial.lead = 0;
}

bool placeStrayedFirstChunk(OnsetTrial& trial, uint32_t chunkBytes) {
  const int32_t shift = trialShift(trial);
  const int64_t from = int64_t{trial.plan.preread} * RAW_SECTOR_SIZE + shift;
  if (from >= 0 && from + RAW_SECTOR_SIZE <= chunkBytes) {
    trial.placedShift = shift;
    return true;
  }
  // The read began later than its preread allows for: a spin-up read at the
  // true place holds the first read's bytes from |shift| on. Only a read
  // whose compared bytes hold sound says where it began, and only one such.
  const uint32_t late = static_cast<uint32_t>(shift < 0 ? -shift : shift);
  if (shift >= 0 || late + RAW_SECTOR_SIZE > chunkBytes) return false;
  const uint32_t length = chunkBytes - late;
  if (isSilent(trial.onset, length)) return false;
  const AgreementVotes& spinup = trial.saved->votes;
  int32_t found = -1;
  for (uint32_t g = 0; g < spinup.groups && g < MOST_GROUPS; ++g) {
    if (spinup.firstBack[g] != 0 || spinup.bytes != CHUNK_BYTES) return false;
    if (!readsAgree(spinup.first[g] + late, trial.onset, length, agreementDiffering(length))) continue;
    if (found >= 0) return false;
    found = static_cast<int32_t>(g);
  }
  if (found < 0) return false;
  std::memcpy(trial.onset, spinup.first[found], CHUNK_BYTES);
  trial.placedShift = 0;
  return true;
}

namespace {

// Two reads that agree win: the onset's and one reread.
constexpr uint32_t ONE_REREAD_WINS = 2;
// A trip that finds an onset astray costs its whole hold read again, where
// it saves a seek an onset: only on a drive whose reads have strayed once
// in 1000 or less, counted one more, so that a trip seldom fails.
constexpr double MOST_TRIP_STRAYS = 1.0 / 1000;

// The trip's reread of one onset's window, and whether it agrees with what
// the onset's read gave there.
bool rereadAgrees(OnsetTrial& trial, GrabState& state, CdDrive& drive, const TripOnset& onset) {
  state.readsMade += 1;
  if (readLong(drive, static_cast<int32_t>(onset.sector), onset.sectors, trial.reread) != 0) return false;
  const uint32_t bytes = uint32_t{onset.sectors} * RAW_SECTOR_SIZE;
  return readsAgree(trial.reread, onset.window, bytes, agreementDiffering(bytes));
}

}  // namespace

bool tripOnsetFits(const OnsetTrial& trial, const GrabState& state, const GrabOptions& settings,
                   const ReadPlan& plan, uint32_t readRc, const uint8_t* chunk) {
  if (trial.active && (trial.kind != TrialKind::Trip || trial.overflowed || trial.tripOnsets == MOST_TRIP_ONSETS))
    return false;
  if (plan.sector < trial.tripsFrom || !checkAllowsTrial(state, settings)) return false;
  if (readRc != 0 || state.chunkUnread != 0 || !beginsAgreementOnSound(state, settings, plan, chunk)) return false;
  if (!farReadLeavesCache(state, plan.sector)) return false;
  // Where the chunks after an onset can vote on it, they cost no seek at all.
  const DriveRecord& record = state.record;
  if (straysIndependent(record)) return false;
  if ((record.measured - record.onTarget + 1.0) / (record.measured + 1.0) > MOST_TRIP_STRAYS) return false;
  const uint32_t lead = agreementLead(state.record);
  return lead != 0 && lead <= ONE_REREAD_WINS && agreementLeast(state, plan, chunk, false) <= ONE_REREAD_WINS;
}

void beginOnsetTrip(OnsetTrial& trial, const GrabState& state, const GrabStatistics& stats, const ReadPlan& plan,
                    uint32_t readRc, const uint8_t* chunk, const AudioSink& sink, GrabStatistics& grabStats) {
  beginOnsetTrial(trial, state, stats, plan, readRc, chunk, sink, grabStats);
  trial.kind = TrialKind::Trip;
  trial.heldLimit = TRIP_HELD_BYTES;
  trial.eventLimit = MOST_HELD_EVENTS;
  trial.tripAt = plan.sector + state.chunkSectors + TRIP_DISTANCE;
}

void addTripOnset(OnsetTrial& trial, const GrabState& state, const ReadPlan& plan, const uint8_t* chunk) {
  // Where the sound lies too near either end of the read for a window,
  // the agreement would vote on whole chunks: so does the trip.
  uint32_t first = 0;
  uint32_t sectors = state.chunkSectors;
  if (!onsetWindow(state, chunk, &first, &sectors)) {
    first = 0;
    sectors = state.chunkSectors;
  }
  TripOnset& onset = trial.trip[trial.tripOnsets++];
  onset.sector = plan.sector + first;
  onset.sectors = static_cast<uint16_t>(sectors);
  onset.readEnd = plan.sector + state.chunkSectors;
  std::memcpy(onset.window, chunk + size_t{first} * RAW_SECTOR_SIZE, size_t{sectors} * RAW_SECTOR_SIZE);
}

bool tripDue(const OnsetTrial& trial, uint32_t nextSector) {
  // A block is a chunk at most: room for a few more.
  return nextSector >= trial.tripAt || trial.heldBytes + 4 * CHUNK_BYTES > trial.heldLimit ||
         trial.eventCount + 8 > trial.eventLimit;
}

bool makeOnsetTrip(OnsetTrial& trial, GrabState& state, CdDrive& drive, uint32_t nextSector) {
  const uint32_t count = trial.tripOnsets;
  // The onsets are held in the order the grab met them, lowest first.
  uint32_t behind = 0;
  while (behind < count && trial.trip[behind].readEnd + FAR_SECTORS <= nextSector) ++behind;
  // Highest first: a reread below the one before it is never the drive's read-ahead.
  for (uint32_t i = behind; i-- > 0;)
    if (!rereadAgrees(trial, state, drive, trial.trip[i])) return false;
  if (behind == count) return true;
  const TripOnset& lowest = trial.trip[behind];
  const TripOnset& highest = trial.trip[count - 1];
  const bool leftCache = behind > 0 && trial.trip[0].sector + trial.trip[0].sectors + FAR_SECTORS <= lowest.sector;
  if (!leftCache && !readFarFrom(state, drive, lowest.sector, highest.sector + highest.sectors)) return false;
  for (uint32_t i = count; i-- > behind;)
    if (!rereadAgrees(trial, state, drive, trial.trip[i])) return false;
  return true;
}

AudioSink holdingSink(OnsetTrial& trial) {
  AudioSink sink;
  sink.state = &trial;
  sink.write = holdBlock;
  sink.unread = holdUnread;
  return sink;
}

TrialVerdict countTrialVote(OnsetTrial& trial, int32_t deviation) {
  countPlace(&trial.votes, deviation);
  if (trial.overflowed) return TrialVerdict::Failed;
  uint32_t best = 0;
  uint32_t second = 0;
  const int32_t most = mostCommonPlace(trial.votes, &best, &second);
  if (trial.firstChunk) trial.lead = leadFromVotes(best, second, MOST_TRIAL_LEAD, TRIAL_WRONG_PLACE);
  if (most >= 0 && trial.lead > 0 && best >= trial.least && best >= second + trial.lead)
    return trial.votes.deviation[most] == 0 ? TrialVerdict::Settled : TrialVerdict::Strayed;
  // The largest place gains every vote left: no other can lead by more.
  const uint32_t left = MOST_TRIAL_VOTES - trial.votes.reads;
  if (trial.firstChunk) return left == 0 ? TrialVerdict::Failed : TrialVerdict::Open;
  if (trial.lead == 0 || best + left < trial.least || best + left < second + trial.lead) return TrialVerdict::Failed;
  return TrialVerdict::Open;
}

int32_t trialShift(const OnsetTrial& trial) {
  uint32_t best = 0;
  uint32_t second = 0;
  const int32_t most = mostCommonPlace(trial.votes, &best, &second);
  // The chunks on target measure minus the onset read's stray.
  return most >= 0 ? -trial.votes.deviation[most] : 0;
}

bool settleOnsetTrial(OnsetTrial& trial) {
  trial.active = false;
  GrabStatistics& stats = *trial.stats;
  const uint32_t syncErrors = stats.syncErrors;
  const uint32_t rereads = stats.rereads;
  bool taken = true;
  for (uint32_t i = 0; i < trial.eventCount && taken; ++i) {
    const HeldEvent& event = trial.events[i];
    // The sink reads the counters as they stood when the block was handed on.
    stats.syncErrors = event.syncErrors;
    stats.rereads = event.rereads;
    if (event.unread) {
      if (trial.sink->unread != nullptr) trial.sink->unread(trial.sink->state, event.sector);
    } else {
      taken = trial.sink->write(trial.sink->state, trial.held + event.offset, event.length);
    }
  }
  stats.syncErrors = syncErrors;
  stats.rereads = rereads;
  trial.eventCount = 0;
  trial.heldBytes = 0;
  trial.tripOnsets = 0;
  return taken;
}

void rollBackOnsetTrial(OnsetTrial& trial, GrabState& state, GrabStatistics& stats) {
  trial.active = false;
  SectorCheck* check = state.check;
  state = *trial.saved;
  state.check = check;
  *check = *trial.savedCheck;
  stats = trial.savedStats;
  trial.eventCount = 0;
  trial.heldBytes = 0;
  trial.tripOnsets = 0;
}
