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
  trial->held = static_cast<uint8_t*>(std::malloc(TRIAL_HELD_BYTES));
  if (trial->saved == nullptr || trial->savedCheck == nullptr || trial->held == nullptr) {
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

bool holdBlock(void* state, const uint8_t* data, uint32_t length) {
  OnsetTrial& trial = *static_cast<OnsetTrial*>(state);
  if (trial.overflowed || trial.eventCount == MOST_TRIAL_EVENTS || length > TRIAL_HELD_BYTES - trial.heldBytes) {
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
  if (trial.overflowed || trial.eventCount == MOST_TRIAL_EVENTS) {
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
  trial.firstChunk = false;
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
}
