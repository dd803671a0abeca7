// An onset after a long silence confirmed by the chunks read after it: the
// votes that settle it, find it strayed or give no verdict; what the grab
// holds meanwhile and hands on once it is settled; and the steps on bytes in
// memory, from the onset's read written as read to the place the chunks
// give, with the state put back as it was before the onset.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "audio_patterns.h"
#include "base/sectors.h"
#include "base/settings.h"
#include "dejitter/grab_steps.h"
#include "dejitter/onset_trial.h"
#include "dejitter/sector_check.h"
#include "grab_state.h"
#include "platform/virtual/vdrive_config.h"
#include "test_files.h"
#include "traced_reads.h"
#include "virtual_cd_drive.h"

namespace {

constexpr uint32_t SECTOR = RAW_SECTOR_SIZE;
constexpr int32_t SAMPLE = 4;

struct FreeTrial {
  void operator()(OnsetTrial* trial) const { freeOnsetTrial(trial); }
};
using TrialPointer = std::unique_ptr<OnsetTrial, FreeTrial>;

// What a sink was handed: the bytes, the unread sectors and the grab's
// synchronization errors at each call, in order.
struct Taken {
  std::vector<uint8_t> bytes;
  std::vector<std::string> calls;
  const GrabStatistics* stats = nullptr;
};

bool takeBytes(void* state, const uint8_t* data, uint32_t length) {
  Taken& t = *static_cast<Taken*>(state);
  t.bytes.insert(t.bytes.end(), data, data + length);
  t.calls.push_back("write " + std::to_string(length) + " at " + std::to_string(t.stats->syncErrors));
  return true;
}

void takeUnread(void* state, uint32_t sector) {
  Taken& t = *static_cast<Taken*>(state);
  t.calls.push_back("unread " + std::to_string(sector) + " at " + std::to_string(t.stats->syncErrors));
}

// Chunks of a drive that read one after another, a read in three off target
// somewhere within 400 samples and each stray its own, or carried over to
// the read after it.
void recordDrive(DriveRecord* record, bool carried) {
  int32_t previous = 0;
  for (uint32_t i = 0; i < 300; ++i) {
    int32_t deviation = i % 3 == 0 ? SAMPLE * static_cast<int32_t>((i * 37) % 800) - 400 * SAMPLE : 0;
    if (carried && i % 3 == 1) deviation = previous;
    recordDeviation(record, deviation);
    recordFollowing(record, deviation, true);
    previous = deviation;
  }
}

// The read just made (plan, read) written on trial as read, then the
// chunks after it, the k-th read chunkEarly[k % size] bytes early, each
// placed by its window and voting, until the votes give a verdict or
// MOST_TRIAL_VOTES have voted.
template <typename ReadAt>
void voteOnTrial(GrabState& state, const GrabOptions& settings, OnsetTrial& trial, GrabStatistics& stats,
                 const AudioSink& sink, ReadPlan plan, std::vector<uint8_t> read, const ReadAt& readAt,
                 const std::vector<int32_t>& chunkEarly, TrialVerdict* verdict) {
  beginOnsetTrial(trial, state, stats, plan, 0, read.data(), sink, stats);
  const AudioSink holding = holdingSink(trial);
  Decision decision = decide(state, settings, plan, placedAtShift(0), read.data(), stats);
  ASSERT_EQ(decision.verdict, Verdict::Write);
  ASSERT_TRUE(writeChunk(state, holding, read.data(), decision));
  *verdict = TrialVerdict::Open;
  for (uint32_t k = 0; *verdict == TrialVerdict::Open && k < MOST_TRIAL_VOTES; ++k) {
    plan = planRead(state, settings);
    ASSERT_TRUE(plan.positioned);
    read = readAt(plan.sector, chunkEarly[k % chunkEarly.size()]);
    const Placement placed = placeChunk(state, settings, plan, 0, read.data(), stats);
    ASSERT_EQ(placed.by, PlacedBy::Window);
    decision = decide(state, settings, plan, placed, read.data(), stats);
    ASSERT_EQ(decision.verdict, Verdict::Write);
    ASSERT_TRUE(writeChunk(state, holding, read.data(), decision));
    *verdict = countTrialVote(trial, decision.dataOffset - static_cast<int32_t>(plan.preread * SECTOR));
  }
}

// After a roll-back: the trial's read, written at the shift the votes
// gave, is the disc's audio from where the grab stood (expected), over
// more than fewestSectors sectors.
void expectReplayedExact(GrabState& state, const GrabOptions& settings, const OnsetTrial& trial,
                         GrabStatistics& stats, const uint8_t* expected, uint32_t fewestSectors) {
  const Decision decision = decide(state, settings, trial.plan, placedAtShift(trialShift(trial)), trial.onset, stats);
  ASSERT_EQ(decision.verdict, Verdict::Write);
  ASSERT_GT(decision.sectorsToWrite, fewestSectors);
  EXPECT_EQ(std::memcmp(trial.onset + decision.dataOffset, expected, uint32_t{decision.sectorsToWrite} * SECTOR), 0);
}

// The votes of the chunks after the onset, against the rule of an
// agreement: the place with `least` votes or more, `lead` ahead of any
// other, wins; the onset's own read is a vote at 0; a place the chunks on
// target measure elsewhere says how far the onset's read strayed.
TEST(OnsetTrialVotes, SettleFindAStrayOrGiveNoVerdictByTheRuleOfAnAgreement) {
  struct Case {
    const char* name;
    uint32_t lead;
    uint32_t least;
    std::vector<int32_t> deviations;  // of the chunks after the onset, in bytes
    TrialVerdict verdict;             // after the last of them
    int32_t shift;                    // Strayed: bytes the onset's read began early by
  };
  std::vector<int32_t> scattered;
  // Distinct places: after the last, no place can lead by 2 within the votes left.
  for (int32_t i = 1; i <= int32_t{MOST_TRIAL_VOTES} - 2; ++i) scattered.push_back(i * SAMPLE);
  const Case cases[] = {
      {"one chunk on target, two reads enough", 2, 2, {0}, TrialVerdict::Settled, 0},
      {"one chunk on target, three reads asked", 2, 3, {0}, TrialVerdict::Open, 0},
      {"two chunks on target, three reads asked", 2, 3, {0, 0}, TrialVerdict::Settled, 0},
      {"a stray chunk between", 2, 3, {0, 400, 0}, TrialVerdict::Settled, 0},
      {"the onset 300 samples early", 2, 3, {-1200, -1200, -1200}, TrialVerdict::Strayed, 1200},
      {"the onset a sector late", 2, 3, {2352, 2352, 8, 2352}, TrialVerdict::Strayed, -2352},
      {"a lead of 6 not reached", 6, 3, {0, 0, 2352, 0, 0, 0}, TrialVerdict::Open, 0},
      {"a lead of 6", 6, 3, {0, 0, 2352, 0, 0, 0, 0}, TrialVerdict::Settled, 0},
      {"futile odds", 0, 3, {0}, TrialVerdict::Failed, 0},
      {"every chunk elsewhere", 2, 3, scattered, TrialVerdict::Failed, 0},
  };
  TrialPointer trial(newOnsetTrial());
  ASSERT_TRUE(trial != nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    trial->votes = PlaceCounts();
    countPlace(&trial->votes, 0);
    trial->lead = c.lead;
    trial->least = c.least;
    trial->overflowed = false;
    TrialVerdict verdict = TrialVerdict::Open;
    for (size_t i = 0; i < c.deviations.size(); ++i) {
      verdict = countTrialVote(*trial, c.deviations[i]);
      // No verdict comes before the last vote.
      if (i + 1 < c.deviations.size()) {
        ASSERT_EQ(verdict, TrialVerdict::Open) << "at vote " << i;
      }
    }
    EXPECT_EQ(verdict, c.verdict);
    if (c.verdict == TrialVerdict::Strayed) {
      EXPECT_EQ(trialShift(*trial), c.shift);
    }
  }
}

// The chunks' votes cost no reread: the lead they must win by is the one at
// which a wrong place wins a hundred times less often than a reread
// agreement allows: the least L with odds^L at most 1e-7 (1e-5),
// the odds of one wrong place (51/901, 101/801, 151/701) against 1e-5.
TEST(OnsetTrialVotes, ALeadLongerThanAnAgreementsWhereTheOddsAskIt) {
  struct Case {
    const char* name;
    uint32_t offEachSide;  // chunks a sector early and as many late, of 1000
    uint32_t agreementLead;
    uint32_t trialLead;
  };
  const Case cases[] = {
      {"a read in ten a sector off either way", 50, 5, 6},
      {"a read in five a sector off either way", 100, 6, 8},
      {"three reads in ten a sector off either way", 150, 8, 11},
  };
  TrialPointer trial(newOnsetTrial());
  ASSERT_TRUE(trial != nullptr);
  std::vector<uint8_t> chunk(CHUNK_BYTES, 7);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StatePointer state(newGrabState(3000));
    ASSERT_TRUE(state != nullptr);
    for (uint32_t i = 0; i < 1000; ++i)
      recordDeviation(&state->record, i < c.offEachSide ? -2352 : i < 2 * c.offEachSide ? 2352 : 0);
    GrabStatistics stats;
    const AudioSink sink{nullptr, takeBytes, nullptr};
    beginOnsetTrial(*trial, *state, stats, usualPlan(2, false), 0, chunk.data(), sink, stats);
    EXPECT_EQ(agreementLead(state->record), c.agreementLead);
    EXPECT_EQ(trial->lead, c.trialLead);
    rollBackOnsetTrial(*trial, *state, stats);
  }
}

// What the grab hands on while the onset is on trial reaches the sink only
// once it is settled, in order, each call with the counters it was made
// with; more than the trial holds gives no verdict.
TEST(OnsetTrialHolding, WhatIsHeldGoesOnInOrderOnlyOnceSettled) {
  TrialPointer trial(newOnsetTrial());
  ASSERT_TRUE(trial != nullptr);
  StatePointer state(newGrabState(3000));
  ASSERT_TRUE(state != nullptr);
  GrabStatistics stats;
  Taken taken;
  taken.stats = &stats;
  AudioSink sink{&taken, takeBytes, takeUnread};
  std::vector<uint8_t> chunk(CHUNK_BYTES, 7);
  const std::vector<uint8_t> block(3 * SECTOR, 9);
  const std::vector<std::string> calls = {"write 7056 at 1", "unread 500 at 2", "write 7056 at 2"};

  ReadPlan plan = usualPlan(2, false);
  beginOnsetTrial(*trial, *state, stats, plan, 0, chunk.data(), sink, stats);
  const AudioSink holding = holdingSink(*trial);
  stats.syncErrors = 1;
  ASSERT_TRUE(holding.write(holding.state, block.data(), 3 * SECTOR));
  stats.syncErrors = 2;
  holding.unread(holding.state, 500);
  ASSERT_TRUE(holding.write(holding.state, block.data(), 3 * SECTOR));
  stats.syncErrors = 5;
  EXPECT_TRUE(taken.calls.empty());
  ASSERT_TRUE(settleOnsetTrial(*trial));
  EXPECT_EQ(taken.calls, calls);
  EXPECT_EQ(taken.bytes.size(), 6u * SECTOR);
  EXPECT_EQ(stats.syncErrors, 5u);
  EXPECT_FALSE(trial->active);

  // Past what the trial holds: taken, never handed on, and no verdict.
  taken.calls.clear();
  beginOnsetTrial(*trial, *state, stats, plan, 0, chunk.data(), sink, stats);
  trial->lead = 2;
  trial->least = 2;
  for (uint32_t held = 0; held <= TRIAL_HELD_BYTES; held += 3 * SECTOR)
    ASSERT_TRUE(holding.write(holding.state, block.data(), 3 * SECTOR));
  EXPECT_EQ(countTrialVote(*trial, 0), TrialVerdict::Failed);
  rollBackOnsetTrial(*trial, *state, stats);
  EXPECT_TRUE(taken.calls.empty());
}

// The steps on a disc in memory: 80 sectors of silence, then music. The
// onset's read is written as read; the chunks after it, placed by their
// windows on what it wrote, vote; a stray onset puts the grab back where it
// was before the onset, nothing handed on, and its read is then written
// where the chunks place it. Also where the sound begins too late in the
// read for its rereads to read a window around it. Where the drive's
// strays carry over to the next read, no trial is made.
TEST(OnsetTrialSteps, AStrayOnsetIsRolledBackAndWrittenWhereTheChunksAfterItPlaceIt) {
  constexpr uint32_t SECTORS = 600;
  constexpr uint32_t ONSET = 120;     // the first sector of sound after the silence
  struct Case {
    const char* name;
    uint32_t position;                // sectors written, the last of them silence
    bool carried;                     // the drive's strays carry over to the next read
    int32_t onsetEarly;               // bytes the onset's read began before the sector asked for
    std::vector<int32_t> chunkEarly;  // and the chunks after it, in turn
    TrialVerdict verdict;
  };
  const Case cases[] = {
      {"the onset read where asked", 110, false, 0, {0}, TrialVerdict::Settled},
      {"the onset where asked, a chunk astray after it", 110, false, 0, {0, 150 * SAMPLE, 0}, TrialVerdict::Settled},
      {"the onset 300 samples early", 110, false, 300 * SAMPLE, {0}, TrialVerdict::Strayed},
      {"the onset 300 samples late", 110, false, -300 * SAMPLE, {0}, TrialVerdict::Strayed},
      {"sound in the read's last sector, read where asked", 96, false, 0, {0}, TrialVerdict::Settled},
      {"sound in the read's last sector, 300 samples late", 96, false, -300 * SAMPLE, {0}, TrialVerdict::Strayed},
      {"the onset late, a chunk astray after it", 110, false, -300 * SAMPLE, {0, -100 * SAMPLE, 0},
       TrialVerdict::Strayed},
      {"strays carried over", 110, true, 0, {0}, TrialVerdict::Open},
  };
  std::vector<uint8_t> disc(SECTORS * SECTOR);
  fillMusic(disc.data(), disc.size(), 0, 7);
  std::memset(disc.data() + 40 * SECTOR, 0, (ONSET - 40) * SECTOR);
  // A read of `sectors` at `first` by a drive that began `early` bytes before it.
  const auto readAt = [&disc](uint32_t first, int32_t early) {
    const size_t from = static_cast<size_t>(int64_t{first} * SECTOR - early);
    return std::vector<uint8_t>(disc.begin() + from, disc.begin() + from + CHUNK_BYTES);
  };
  GrabOptions settings;
  settings.startSector = 0;
  settings.sectorCount = SECTORS - 40;
  settings.prereadPolicy = PrereadPolicy::Fitted;
  TrialPointer trial(newOnsetTrial());
  ASSERT_TRUE(trial != nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StatePointer state = stateAfterSilence(3000, c.position, 2);
    ASSERT_TRUE(state != nullptr);
    recordDrive(&state->record, c.carried);
    const uint32_t measured = state->record.measured;
    GrabStatistics stats;
    Taken taken;
    taken.stats = &stats;
    const AudioSink sink{&taken, takeBytes, takeUnread};

    ReadPlan plan = planRead(*state, settings);
    ASSERT_EQ(plan.kind, ReadKind::Usual);
    ASSERT_FALSE(plan.positioned);
    std::vector<uint8_t> read = readAt(plan.sector, c.onsetEarly);
    ASSERT_TRUE(beginsAgreementOnSound(*state, settings, plan, read.data()));
    const bool fits = onsetTrialFits(*state, settings, plan, 0, read.data());
    EXPECT_EQ(fits, !c.carried);
    if (!fits) continue;
    TrialVerdict verdict = TrialVerdict::Open;
    ASSERT_NO_FATAL_FAILURE(voteOnTrial(*state, settings, *trial, stats, sink, plan, read, readAt, c.chunkEarly, &verdict));
    ASSERT_EQ(verdict, c.verdict);
    if (verdict == TrialVerdict::Settled) {
      ASSERT_TRUE(settleOnsetTrial(*trial));
      ASSERT_GT(taken.bytes.size(), (ONSET - c.position + CHUNK_SECTORS) * size_t{SECTOR});
      EXPECT_EQ(std::memcmp(taken.bytes.data(), disc.data() + c.position * SECTOR, taken.bytes.size()), 0);
      continue;
    }
    EXPECT_EQ(trialShift(*trial), c.onsetEarly);
    rollBackOnsetTrial(*trial, *state, stats);
    EXPECT_TRUE(taken.calls.empty());
    EXPECT_EQ(state->position, c.position);
    EXPECT_EQ(state->record.measured, measured);
    EXPECT_EQ(stats.alignedChunks, 0u);
    // The onset's read, kept, written where the chunks place it.
    expectReplayedExact(*state, settings, *trial, stats, disc.data() + c.position * SECTOR, ONSET - c.position);
  }
}

// A tone of `period` sample frames, the same in both channels, over
// [first, end) sectors of the disc.
void fillTone(std::vector<uint8_t>& disc, uint32_t first, uint32_t end, uint32_t period) {
  for (size_t frame = size_t{first} * SECTOR / SAMPLE; frame < size_t{end} * SECTOR / SAMPLE; ++frame) {
    const double phase = 6.283185307179586 * static_cast<double>(frame % period) / period;
    const auto sample = static_cast<uint16_t>(static_cast<int16_t>(std::lround(7000.0 * std::sin(phase))));
    writeLe16(disc.data() + frame * SAMPLE, sample);
    writeLe16(disc.data() + frame * SAMPLE + 2, sample);
  }
}

// The same steps where a tone ends: music, a tone from sector 100 to 200,
// every sector of it written, and what follows it. A read of the tone's
// end into music is written as read and the chunks after it vote, as on
// an onset: where it began as asked, or whole periods of the tone early
// (alike in the tone, not at its end). A read whose preread differs from
// the tone written (it strayed by part of a period, or late, so that it
// holds the music after the tone), a tone that ends in
// silence or in another tone (the chunks carry no position to vote by), and
// a drive whose strays carry over are left to the agreement's rereads.
TEST(OnsetTrialSteps, AToneThatEndsInMusicIsPutOnTrialAndPlacedByTheChunksAfterIt) {
  constexpr uint32_t SECTORS = 600;
  constexpr uint32_t TONE = 100;
  constexpr uint32_t END = 200;    // the first sector after the tone, all of it written
  constexpr int32_t PERIOD = 100;  // sample frames: 441 Hz
  enum class After { Music, Silence, Tone };
  struct Case {
    const char* name;
    After after;
    bool carried;
    int32_t endEarly;                 // bytes the read of the tone's end began before the sector asked for
    std::vector<int32_t> chunkEarly;  // and the chunks after it, in turn
    TrialVerdict verdict;             // Open: not put on trial
  };
  const Case cases[] = {
      {"into music, read where asked", After::Music, false, 0, {0}, TrialVerdict::Settled},
      {"into music, where asked, a chunk astray after it", After::Music, false, 0, {0, 150 * SAMPLE, 0},
       TrialVerdict::Settled},
      {"into music, a period early", After::Music, false, PERIOD * SAMPLE, {0}, TrialVerdict::Strayed},
      {"into music, three periods early, a chunk astray after it", After::Music, false, 3 * PERIOD * SAMPLE,
       {0, 0, 90 * SAMPLE}, TrialVerdict::Strayed},
      {"into music, a period late: the music after it in its preread", After::Music, false, -PERIOD * SAMPLE, {0},
       TrialVerdict::Open},
      {"into music, 37 samples early: the tone before differs", After::Music, false, 37 * SAMPLE, {0},
       TrialVerdict::Open},
      {"into music, 250 samples late: the tone before differs", After::Music, false, -250 * SAMPLE, {0},
       TrialVerdict::Open},
      {"into music, strays carried over", After::Music, true, 0, {0}, TrialVerdict::Open},
      {"into silence", After::Silence, false, 0, {0}, TrialVerdict::Open},
      {"into another tone", After::Tone, false, 0, {0}, TrialVerdict::Open},
  };
  GrabOptions settings;
  settings.startSector = 0;
  settings.sectorCount = SECTORS - 40;
  settings.prereadPolicy = PrereadPolicy::Fitted;
  TrialPointer trial(newOnsetTrial());
  ASSERT_TRUE(trial != nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> disc(SECTORS * SECTOR);
    fillMusic(disc.data(), disc.size(), 0, 7);
    fillTone(disc, TONE, END, PERIOD);
    if (c.after == After::Silence) std::memset(disc.data() + END * SECTOR, 0, 60 * SECTOR);
    if (c.after == After::Tone) fillTone(disc, END, END + 60, 63);
    const auto readAt = [&disc](uint32_t first, int32_t early) {
      const size_t from = static_cast<size_t>(int64_t{first} * SECTOR - early);
      return std::vector<uint8_t>(disc.begin() + from, disc.begin() + from + CHUNK_BYTES);
    };
    StatePointer state(newGrabState(3000));
    ASSERT_TRUE(state != nullptr);
    appendHistory(state->history, disc.data() + END * SECTOR - HISTORY_BYTES, HISTORY_BYTES);
    std::memcpy(state->overlapWindow, disc.data() + END * SECTOR - MATCH_WINDOW, MATCH_WINDOW);
    state->position = END;
    state->currentPreread = 2;
    recordDrive(&state->record, c.carried);
    GrabStatistics stats;
    Taken taken;
    taken.stats = &stats;
    const AudioSink sink{&taken, takeBytes, takeUnread};

    ReadPlan plan = planRead(*state, settings);
    ASSERT_EQ(plan.kind, ReadKind::Consensus);
    std::vector<uint8_t> read = readAt(plan.sector, c.endEarly);
    ASSERT_TRUE(beginsAgreementOnToneEnd(*state, settings, plan, read.data()));
    const bool fits = toneEndTrialFits(*state, settings, plan, 0, read.data());
    EXPECT_EQ(fits, c.verdict != TrialVerdict::Open);
    if (!fits) {
      // What the trial leaves alone begins the agreement it would have.
      EXPECT_EQ(placeChunk(*state, settings, plan, 0, read.data(), stats).by, PlacedBy::Pending);
      continue;
    }
    TrialVerdict verdict = TrialVerdict::Open;
    ASSERT_NO_FATAL_FAILURE(voteOnTrial(*state, settings, *trial, stats, sink, plan, read, readAt, c.chunkEarly, &verdict));
    ASSERT_EQ(verdict, c.verdict);
    if (verdict == TrialVerdict::Settled) {
      ASSERT_TRUE(settleOnsetTrial(*trial));
      ASSERT_GT(taken.bytes.size(), size_t{CHUNK_BYTES});
      EXPECT_EQ(std::memcmp(taken.bytes.data(), disc.data() + END * SECTOR, taken.bytes.size()), 0);
      continue;
    }
    EXPECT_EQ(trialShift(*trial), c.endEarly);
    rollBackOnsetTrial(*trial, *state, stats);
    EXPECT_TRUE(taken.calls.empty());
    EXPECT_EQ(state->position, END);
    expectReplayedExact(*state, settings, *trial, stats, disc.data() + END * SECTOR, 0);
  }
}

// A trip is made once the grab has written TRIP_DISTANCE sectors past the
// first onset's read, or sooner when its hold is nearly full; a trip holds
// far more than the chunks after an onset may.
TEST(OnsetTripHolding, ATripIsDueAtItsDistanceOrWhenItsHoldIsNearlyFull) {
  TrialPointer trial(newOnsetTrial());
  ASSERT_TRUE(trial != nullptr);
  StatePointer state(newGrabState(40000));
  ASSERT_TRUE(state != nullptr);
  GrabStatistics stats;
  Taken taken;
  taken.stats = &stats;
  const AudioSink sink{&taken, takeBytes, takeUnread};
  std::vector<uint8_t> chunk(CHUNK_BYTES, 7);
  ReadPlan plan = usualPlan(2, false);
  plan.sector = 1000;
  beginOnsetTrip(*trial, *state, stats, plan, 0, chunk.data(), sink, stats);
  EXPECT_EQ(trial->kind, TrialKind::Trip);
  const uint32_t at = 1000 + CHUNK_SECTORS + TRIP_DISTANCE;
  EXPECT_FALSE(tripDue(*trial, at - 1));
  EXPECT_TRUE(tripDue(*trial, at));
  const AudioSink holding = holdingSink(*trial);
  const std::vector<uint8_t> block(CHUNK_BYTES, 9);
  // Every sector up to the trip fits, and more than a trial of votes holds.
  uint32_t writes = 0;
  for (; !tripDue(*trial, at - 1) && writes <= TRIP_HELD_BYTES / CHUNK_BYTES; ++writes)
    ASSERT_TRUE(holding.write(holding.state, block.data(), CHUNK_BYTES));
  // Due before the hold is full.
  EXPECT_TRUE(tripDue(*trial, at - 1));
  EXPECT_FALSE(trial->overflowed);
  EXPECT_GT(uint64_t{writes} * CHUNK_SECTORS, uint64_t{TRIP_DISTANCE});
  EXPECT_GT(uint64_t{writes} * CHUNK_BYTES, uint64_t{TRIAL_HELD_BYTES});
  rollBackOnsetTrial(*trial, *state, stats);
  EXPECT_TRUE(taken.calls.empty());
  // A trial of votes begun after it holds as little as ever.
  beginOnsetTrial(*trial, *state, stats, plan, 0, chunk.data(), sink, stats);
  EXPECT_EQ(trial->kind, TrialKind::Votes);
  for (uint32_t held = 0; held <= TRIAL_HELD_BYTES; held += CHUNK_BYTES)
    ASSERT_TRUE(holding.write(holding.state, block.data(), CHUNK_BYTES));
  EXPECT_TRUE(trial->overflowed);
  rollBackOnsetTrial(*trial, *state, stats);
}

// The trip's rereads on a drive that reads where asked, traced: the onsets
// FAR_SECTORS behind the grab first, highest first; then the others,
// highest first, after a far read unless the lowest onset's reread lies
// FAR_SECTORS below them; the first reread that does not give what the
// onset's read gave there ends the trip, and it fails.
TEST(OnsetTripRereads, HighestFirstBehindTheGrabThenTheRestPastACacheAndNoFurtherThanTheFirstAstray) {
  constexpr uint32_t WINDOW = 6;
  struct Case {
    const char* name;
    std::vector<uint32_t> onsets;  // the onsets' reads, as the disc numbers them
    uint32_t astray;               // the onset whose read began a sector late; onsets.size(): none
    uint32_t nextSector;
    bool confirmed;
    std::vector<uint32_t> reads;   // what the trip reads, in turn (1-sector far reads among them)
  };
  const Case cases[] = {
      {"every onset behind the grab", {1000, 3000, 4500}, 3, 8600, true, {4500, 3000, 1000}},
      {"two ahead of a far read, the lowest onset far below them", {1000, 2000, 3000, 6000, 7000}, 5, 9100, true,
       {3000, 2000, 1000, 7000, 6000}},
      {"the lowest onset too near: a far read before the rest", {2000, 4000, 5000}, 3, 6100, true,
       {2000, 9006, 5000, 4000}},
      {"none behind the grab: a far read first", {20000, 21000}, 2, 21500, true, {25006, 21000, 20000}},
      {"the second reread astray: the trip ends there", {1000, 2000, 3000}, 1, 8600, false, {3000, 2000}},
      {"astray among the rest", {1000, 6000, 7000}, 1, 9100, false, {1000, 7000, 6000}},
  };
  const TempFolder folder;
  const std::string disc = "tracks = 40000\ncontent = loop\n";
  VirtualDriveConfig plain;
  std::string error;
  ASSERT_TRUE(parseVirtualDrive(disc, "memory.vdrive", &plain, &error)) << error;
  CdDrive reader;
  ASSERT_TRUE(openVirtualCdDrive(plain, &reader));
  TrialPointer trial(newOnsetTrial());
  ASSERT_TRUE(trial != nullptr);
  uint32_t number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StatePointer state(newGrabState(40000));
    ASSERT_TRUE(state != nullptr);
    trial->tripOnsets = 0;
    for (uint32_t i = 0; i < c.onsets.size(); ++i) {
      TripOnset& onset = trial->trip[trial->tripOnsets++];
      onset.sector = c.onsets[i];
      onset.sectors = WINDOW;
      onset.readEnd = c.onsets[i] + CHUNK_SECTORS;
      // What the onset's read gave: the window, or the window a sector on.
      ASSERT_EQ(readLong(reader, static_cast<int32_t>(onset.sector + (i == c.astray ? 1 : 0)), WINDOW, onset.window), 0u);
    }
    // The trip on a drive of its own, whose trace is complete once it is closed.
    const std::string trace = folder.at("trip" + std::to_string(++number) + ".trace");
    VirtualDriveConfig traced;
    ASSERT_TRUE(parseVirtualDrive(disc + "trace = " + trace + "\n", "memory.vdrive", &traced, &error)) << error;
    CdDrive drive;
    ASSERT_TRUE(openVirtualCdDrive(traced, &drive));
    EXPECT_EQ(makeOnsetTrip(*trial, *state, drive, c.nextSector), c.confirmed);
    (void)closeDrive(drive);
    std::vector<uint32_t> made;
    for (const auto& read : tracedReads(trace)) {
      made.push_back(read.first);
      const bool onset = std::find(c.onsets.begin(), c.onsets.end(), read.first) != c.onsets.end();
      EXPECT_EQ(read.second, onset ? WINDOW : FAR_MOVE_SECTORS) << "read at " << read.first;
    }
    EXPECT_EQ(made, c.reads);
  }
  (void)closeDrive(reader);
}

}  // namespace
