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

#include "cdrom/cd_drive.h"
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

// Onsets confirmed on a trip back. On a drive whose reads have not been
// seen to stray on their own, the chunks after an onset say nothing of it,
// and an agreement on it would read far away and back before its one
// reread. Instead the onset's read is written as read and held, the grab
// goes on, and once it has read FAR_SECTORS past the onset, so that no
// cache of the drive still holds that read, one trip back rereads the
// windows of every onset held, highest first, and comes back: one seek an
// onset and one more, where the far reads cost two an onset.
// The trip is made once the grab is two far reads' distance past the first
// onset held: every onset is then FAR_SECTORS behind the grab, or
// FAR_SECTORS above the first, whose reread, made before theirs, leaves the
// cache as a far read does.
constexpr uint32_t TRIP_DISTANCE = 2 * FAR_SECTORS + CHUNK_SECTORS;
constexpr uint32_t MOST_TRIP_ONSETS = 16;
// What a trip may hold: every sector written up to the trip, those the
// check held when it began, and a few chunks to spare. About 19 MB.
constexpr uint32_t TRIP_HELD_BYTES = (TRIP_DISTANCE + HELD_SECTORS + 4 * CHUNK_SECTORS) * RAW_SECTOR_SIZE;
constexpr uint32_t MOST_HELD_EVENTS = 1024;

// What holds an onset: the chunks after it, or a trip back.
enum class TrialKind { Votes, Trip };

// An onset held for a trip: the window its reread reads, and what its read gave there.
struct TripOnset {
  uint32_t sector = 0;   // the window's first sector, as the disc numbers it
  uint16_t sectors = 0;
  uint32_t readEnd = 0;  // the sector after the onset's read
  uint8_t window[CHUNK_BYTES];
};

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

// The onset on trial. About 7 MB with its buffers, and the 19 MB a trip
// may hold, which only a trip fills: taken once a grab.
struct OnsetTrial {
  bool active = false;
  TrialKind kind = TrialKind::Votes;
  GrabState* saved = nullptr;     // the state before the onset's read was placed
  SectorCheck* savedCheck = nullptr;
  GrabStatistics savedStats;
  uint8_t onset[CHUNK_BYTES];     // the onset's read, its plan and its read result
  ReadPlan plan;
  uint32_t readRc = 0;
  PlaceCounts votes;              // the chunks' deviations, the onset's own read counted at 0
  uint32_t lead = 0;              // the lead and group the winning place needs, as an agreement's
  uint32_t least = 0;
  uint8_t* held = nullptr;        // the bytes handed on since the onset was placed (TRIP_HELD_BYTES)
  uint32_t heldBytes = 0;
  uint32_t heldLimit = 0;         // what this kind may hold: TRIAL_HELD_BYTES or TRIP_HELD_BYTES
  HeldEvent events[MOST_HELD_EVENTS];
  uint32_t eventCount = 0;
  uint32_t eventLimit = 0;        // MOST_TRIAL_EVENTS or MOST_HELD_EVENTS
  TripOnset* trip = nullptr;      // Trip: the onsets held, in the order placed (MOST_TRIP_ONSETS)
  uint32_t tripOnsets = 0;
  uint32_t tripAt = 0;            // the sector the grab makes the trip at
  uint32_t tripsFrom = 0;         // no onset below this sector is held for a trip: a trip found one
                                  // astray, and the stretch is read again with far reads
  uint8_t reread[CHUNK_BYTES];    // a trip's reread of a window
  bool overflowed = false;        // more was handed on than the trial holds
  bool firstChunk = false;        // the range's first chunk after spin-up reads that found no agreement
  bool toneEnd = false;           // a read of periodic sound that ends in sound the chunks after it place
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

// Whether the read of periodic sound just read, that ends in it, may be
// confirmed by the chunks after it as an onset is: an agreement on it would
// begin (beginsAgreementOnToneEnd), its preread gives the sound written
// there byte for byte (a read that strayed by part of a period, or late
// into what follows, does not, and goes to the agreement), and the rest as
// for an onset. The chunks after a tone that ends in silence or in another
// tone carry no position of their own: the end of what the read writes must.
bool toneEndTrialFits(const GrabState& state, const GrabOptions& settings, const ReadPlan& plan, uint32_t readRc,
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

// Whether the onset just read may be held for a trip back: an agreement
// on it would begin and be won by one reread that agrees with it (the drive's lead and group are
// 2), every sector of it was delivered, no earlier copy checks the
// sectors, the drive's reads are not seen to differ, a far read from it
// leaves the cache, the drive's reads have strayed once in 1000 at most and
// not so that the chunks after an onset can vote on it (straysIndependent),
// and it lies past where a trip last found an onset astray. With no trial open a trip begins on it; a trip open takes it
// while it has room for one more, and the grab can still reach the trip
// before its hold is full.
bool tripOnsetFits(const OnsetTrial& trial, const GrabState& state, const GrabOptions& settings,
                   const ReadPlan& plan, uint32_t readRc, const uint8_t* chunk);

// Keeps what the grab would go back to, as beginOnsetTrial does, and holds
// the onset for a trip made TRIP_DISTANCE sectors past its read.
void beginOnsetTrip(OnsetTrial& trial, const GrabState& state, const GrabStatistics& stats, const ReadPlan& plan,
                    uint32_t readRc, const uint8_t* chunk, const AudioSink& sink, GrabStatistics& grabStats);

// One more onset on the trip open (the first included): its window and what its read gave there.
void addTripOnset(OnsetTrial& trial, const GrabState& state, const ReadPlan& plan, const uint8_t* chunk);

// Whether the trip is due with nextSector the next sector to write: the
// grab has reached it, or the hold is nearly full.
bool tripDue(const OnsetTrial& trial, uint32_t nextSector);

// The trip back, with nextSector the next sector to write: the window of
// every onset held that lies FAR_SECTORS behind it read again, highest
// first; then the others, highest first, after a read FAR_SECTORS from
// each of them (the first onset's reread when it lies so, else a far read).
// True when every reread delivers its window and agrees with what the
// onset's read gave there, by the rule of an agreement; it stops at the
// first that does not.
bool makeOnsetTrip(OnsetTrial& trial, GrabState& state, CdDrive& drive, uint32_t nextSector);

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
