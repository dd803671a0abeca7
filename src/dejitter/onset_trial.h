// An onset after a long silence confirmed by the chunks read after it,
// instead of by rereads of its window. The onset's read is written where
// the drive was asked to begin it, provisionally: every later chunk is
// placed on what it wrote, so the deviation each measures is its own stray
// less the onset read's. On a drive whose reads stray each on their own and
// mostly not at all, the most common of those deviations is minus the onset
// read's stray. Until a place wins by the rule of an agreement, everything
// the grab hands on is held, and the grab can go back to the moment before
// the onset was placed: the state, the sector check and the counters.
#pragma once

#include <cstdint>

#include "dejitter/grab_options.h"
#include "dejitter/grab_run.h"
#include "dejitter/grab_steps.h"
#include "dejitter/placement.h"
#include "output/audio_sink.h"

// Chunks that vote on an onset, the onset's read among them, before the
// grab goes back and rereads its window instead.
constexpr uint32_t MOST_TRIAL_VOTES = 40;
static_assert(MOST_TRIAL_VOTES <= MOST_AGREEMENT_READS, "the trial's votes fit an agreement's");
// The lead a place must win by: the chunks' votes cost no reread, so the
// chance of a wrong place asked is a hundred times smaller than a reread
// agreement's. A drive a sector off either
// way on a read in five asks 8 where a reread agreement asks 6 (six reads
// in a row at one wrong place, which a sweep of model seeds met once, at
// an onset), one off anywhere within 400 samples on 30% of reads mostly 3.
constexpr uint32_t MOST_TRIAL_LEAD = 12;
constexpr double TRIAL_WRONG_PLACE = 1e-7;
// What the grab may hand on while an onset is on trial: the sectors the
// check held when it began, and those of every chunk that votes.
constexpr uint32_t TRIAL_HELD_BYTES = (MOST_TRIAL_VOTES + HELD_SECTORS / CHUNK_SECTORS + 1) * CHUNK_BYTES;
constexpr uint32_t MOST_TRIAL_EVENTS = 4 * MOST_TRIAL_VOTES;

// One call the grab made of its sink while the onset was on trial.
struct HeldEvent {
  bool unread = false;      // a sector no read delivered (sector), else a block of bytes (offset, length)
  uint32_t sector = 0;
  uint32_t offset = 0;
  uint32_t length = 0;
  uint32_t syncErrors = 0;  // the counters the sink saw then
  uint32_t rereads = 0;
};

// How the votes stand after a chunk.
enum class TrialVerdict {
  Open,     // no place has won yet, and one still can
  Settled,  // the onset's read began where asked: what was held goes on
  Strayed,  // it began elsewhere: the grab goes back and writes it at the place the votes give
  Failed,   // no place can win in time: the grab goes back and rereads the onset's window
};

// The onset on trial. About 7 MB with its buffers: taken once a grab.
struct OnsetTrial {
  bool active = false;
  GrabState* saved = nullptr;     // the state before the onset's read was placed
  SectorCheck* savedCheck = nullptr;
  GrabStatistics savedStats;
  uint8_t onset[CHUNK_BYTES];     // the onset's read, its plan and its read result
  ReadPlan plan;
  uint32_t readRc = 0;
  PlaceCounts votes;              // the chunks' deviations, the onset's own read counted at 0
  uint32_t lead = 0;              // the lead and group the winning place needs, as an agreement's
  uint32_t least = 0;
  uint8_t* held = nullptr;        // the bytes handed on since the onset was placed (TRIAL_HELD_BYTES)
  uint32_t heldBytes = 0;
  HeldEvent events[MOST_TRIAL_EVENTS];
  uint32_t eventCount = 0;
  bool overflowed = false;        // more was handed on than the trial holds
  bool firstChunk = false;        // the range's first chunk after spin-up reads that found no agreement
  int32_t placedShift = 0;        // the bytes the replayed read is written from past its preread, once it strayed
  const AudioSink* sink = nullptr;       // where what was held goes once the onset is settled
  GrabStatistics* stats = nullptr;       // the grab's counters, as the sink sees them
};

// A trial for a grab; nullptr when there is no memory for one (the grab
// then rereads every onset's window). freeOnsetTrial gives it back.
OnsetTrial* newOnsetTrial();
void freeOnsetTrial(OnsetTrial* trial);

// Whether the onset just read may be confirmed by the chunks after it: an
// agreement on it would begin (beginsAgreementOnSound), every sector of it
// was delivered, the drive's
// strays are independent (straysIndependent), its reads are not seen to
// differ where they should agree, no earlier copy checks the sectors, and
// the end of what the read writes carries a position, so that the next
// chunk is placed by a window.
bool onsetTrialFits(const GrabState& state, const GrabOptions& settings, const ReadPlan& plan, uint32_t readRc,
                    const uint8_t* chunk);

// Whether the range's first chunk, read after spin-up reads that found no
// agreement, may be confirmed by the chunks after it as an onset is: every
// sector of it was delivered, the drive's reads are not seen to differ
// where they should agree, no earlier copy checks the sectors, and the end
// of what it writes carries a position.
bool firstChunkTrialFits(const GrabState& state, const GrabOptions& settings, const ReadPlan& plan, uint32_t readRc,
                         const uint8_t* chunk);

// Keeps what the grab would go back to, and the onset's read: the first
// vote, at 0. The group is that of an agreement on it; the lead is the
// drive's odds' for TRIAL_WRONG_PLACE, up to MOST_TRIAL_LEAD.
void beginOnsetTrial(OnsetTrial& trial, const GrabState& state, const GrabStatistics& stats, const ReadPlan& plan,
                     uint32_t readRc, const uint8_t* chunk, const AudioSink& sink, GrabStatistics& grabStats);

// The same for the range's first chunk. Nothing is known of the drive yet,
// so the lead is counted from the chunks' own votes as they come, and the
// trial ends with no verdict only when MOST_TRIAL_VOTES have voted: the
// chunk then stays as read, as it would have without a trial.
void beginFirstChunkTrial(OnsetTrial& trial, const GrabState& state, const GrabStatistics& stats,
                          const ReadPlan& plan, const uint8_t* chunk, const AudioSink& sink,
                          GrabStatistics& grabStats);

// The first chunk that strayed, placed again: where the shift the chunks
// gave leaves a sector to write in its own read, that read from there
// (*read is the trial's); else the one spin-up read kept (in the state
// before the chunk was placed) that holds the same bytes at that shift and
// began where asked, from the preread on. False when neither holds.
bool placeStrayedFirstChunk(OnsetTrial& trial, uint32_t chunkBytes);

// The sink the grab hands on to while the onset is on trial: it keeps every
// block and every unread sector, in order, with the counters of the moment.
AudioSink holdingSink(OnsetTrial& trial);

// One more chunk placed by a window, deviation bytes from where the
// written audio expects it; what the votes say now.
TrialVerdict countTrialVote(OnsetTrial& trial, int32_t deviation);

// The place that won: bytes the onset's read began early by.
int32_t trialShift(const OnsetTrial& trial);

// Hands on what was held, as the sink would have seen it, and ends the
// trial; false when the sink refuses a block.
bool settleOnsetTrial(OnsetTrial& trial);

// Puts the state, the check and the counters back as they were before the
// onset was placed, drops what was held, and ends the trial.
void rollBackOnsetTrial(OnsetTrial& trial, GrabState& state, GrabStatistics& stats);
