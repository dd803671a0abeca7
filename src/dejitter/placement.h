// Placing a chunk where the window alone does not say where it lies: by the
// consensus of every place the window occurs at, and by reads of the same
// stretch that agree more often than chance allows, judged by what the
// drive has shown of itself.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/sectors.h"

// Every place within the search's reach where the window occurs, and what
// they have in common.
struct Consensus {
  uint32_t places = 0;     // places found, up to the one that left no sector in common; 0: none
  int32_t dataOffset = -1; // the byte after the window at the place the search tries first
  uint32_t sectors = 0;    // whole sectors from dataOffset that the continuations from every place share
  bool parted = false;     // the continuations part within the chunk: the sound the window is of ends in it
};

// Looks for the window (MATCH_WINDOW bytes) at every position the matcher
// would try for (searchLimit, expectedOffset), within mismatchLimit
// differing bytes, and compares the continuations from all of them: the
// true place is among them, so what they share is right whatever the drive
// did. sectors stops at the end of the chunk, and at maxPlaces places it
// gives up with sectors 0 (a window of silence matches everywhere). Where
// the continuations part within the chunk (the sound ends in it), every
// place up to partedLimit (searchLimit or more) counts too: the search may
// fall short of a drive that began earlier than it has been seen to.
Consensus findConsensus(const uint8_t* window, const uint8_t* chunk, uint32_t searchLimit, uint32_t expectedOffset,
                        uint32_t mismatchLimit, uint32_t maxPlaces, uint32_t partedLimit);

// Reads of one stretch for an agreement: a drive on target on 80% of its
// reads and a sector off either way on the rest, asked for a lead of 6,
// leaves about 1 agreement in 800000 undecided after 40 reads; one on
// target on 70%, asked for 8, 1 in 500 after 40, 1 in 5000 after 50.
constexpr uint32_t MOST_AGREEMENT_READS = 50;
// Reads of the first chunk in the spin-up, whose far reads each cost a trip.
constexpr uint32_t MOST_SPINUP_READS = 30;
constexpr uint32_t MOST_GROUPS = 16;           // groups of agreeing reads kept to compare with

// What the grab has seen of the drive: where the reads placed by a window
// that occurs once began, counted by their deviation.
constexpr int32_t LARGEST_MEASURED_DEVIATION = CHUNK_BYTES;  // bytes either way
struct DriveRecord {
  uint32_t measured = 0;       // chunks counted
  uint32_t onTarget = 0;       // of them with deviation 0: the drive began where the written audio says
  uint32_t mostOffTarget = 0;  // the count of the most common other deviation
  uint32_t largest = 0;        // the largest deviation either way, in bytes
  uint32_t largestLate = 0;    // the largest deviation below 0 (the read began late), in bytes
  uint32_t largestEarly = 0;   // the largest deviation above 0 (the read began early), in bytes
  uint32_t fromPlaces[3] = {};  // what recordPlaces added: measured, onTarget, mostOffTarget
  uint16_t byDeviation[2 * LARGEST_MEASURED_DEVIATION / 4 + 1] = {};  // counts by deviation in samples
  bool spinupDisagreed = false;  // the spin-up reads found no agreement
  // When they found none: the spin-up's reads, and those of its largest and
  // next group, which count in the odds of later agreements.
  uint32_t spinupVotes[3] = {};
  bool showsNoCache = false;     // a read made again at once differed: the drive read the disc again
  uint32_t agreementsFound = 0;
  uint32_t agreementsFailed = 0;
  // Whether a read's stray carries over to the next read, as from a drive
  // that streams on from its read-ahead: the chunks counted right after a
  // chunk off target, and of them those off by the same deviation.
  uint32_t afterStray = 0;
  uint32_t strayRepeats = 0;
  bool lastOffTarget = false;  // the latest chunk counted was off target, by lastDeviation
  int32_t lastDeviation = 0;
};

// Where a second read of the same sectors began against the first, in bytes
// (positive when later in the first): the middle window of the first found
// in the second. False when that window is quiet, occurs more than once in
// the first read, or is not found within mismatchLimit differing bytes.
bool measurePair(const uint8_t* first, const uint8_t* second, uint32_t mismatchLimit, int32_t* deviation);

// Counts one chunk placed by a window that occurs once.
void recordDeviation(DriveRecord* record, int32_t deviation);

// Counts the same chunk against the one counted before it: follows when the
// chunk was read right after that one, with no read between.
void recordFollowing(DriveRecord* record, int32_t deviation, bool follows);

// Whether the drive's reads stray each on its own: 20 chunks or more are
// counted right after a chunk off target, and they repeat its deviation no
// more often than the drive's odds of a deviation allow (those of the most
// common one, with room for chance). Only then is a chunk read after
// another a vote on where that one began.
bool straysIndependent(const DriveRecord& record);

// Reads of one stretch counted by where they began against the first.
struct PlaceCounts {
  int32_t deviation[MOST_AGREEMENT_READS];
  uint32_t count[MOST_AGREEMENT_READS] = {};
  uint32_t places = 0;
  uint32_t reads = 0;
};

// Counts one more read; reads beyond the places kept are counted alone.
void countPlace(PlaceCounts* counts, int32_t deviation);

// The most common place (its index, -1 when none), its count and the next
// count, the reads beyond the places kept counting one each.
int32_t mostCommonPlace(const PlaceCounts& counts, uint32_t* best, uint32_t* second);

// Counts the reads of the most common place as on target and those of the
// next as off target, in place of what the counts gave before (the counts
// grow read by read).
void recordPlaces(DriveRecord* record, const PlaceCounts& counts);

// The bytes either way of where an exact drive puts the window that hold
// every place the drive may begin at: twice the largest deviation measured
// and a sector while fewer than 64 are measured, then one and a half times
// it and half a sector; 0 (unknown) while fewer than 8 are measured. A
// consensus is sound only when the true place is within reach.
uint32_t consensusReach(const DriveRecord& record);

// Whether enough chunks are measured (64) for consensusReach to hold the
// places the drive begins at: before that a few draws may fall short of its
// largest shift by far.
bool consensusReachTrusted(const DriveRecord& record);

// The preread, in sectors, whose reach holds every place the drive may
// begin at: enough for consensusReach before the window, or, while that is
// unknown, the largest deviation in whole sectors and two more, at least
// currentPreread.
uint32_t consensusPreread(const DriveRecord& record, uint32_t currentPreread);

// The automatic preread after a chunk aligned with this deviation (bytes,
// above 0 when the read began early). Until 64 chunks are measured, the
// deviation in whole sectors plus two; then the fewest sectors that hold
// the window before the expected place when the drive begins as late as it
// has been seen to, and whose search reaches as far past it as the drive
// has begun early, this chunk counted too; at most MOST_FITTED_PREREAD. A
// read that strays farther fails its alignment, and the reread begins a
// sector earlier.
constexpr uint32_t MOST_FITTED_PREREAD = CHUNK_SECTORS - 2;
uint32_t fittedPreread(const DriveRecord& record, int32_t deviation);

// The bytes a bridge reaches either side of where it expects its window:
// the largest deviation measured and half a sector once 8 are measured,
// else the preread.
uint32_t bridgeMargin(const DriveRecord& record, uint32_t currentPreread);

// How far the largest group of agreeing reads must lead the next one for
// this drive: the least lead L of 2 or more, however long, at which a wrong
// place is less likely than 1 in 100000, from the odds of a read off target at one
// place against a read on target, each counted one more; at least 3 while
// fewer than 64 are measured, and 3 with fewer than 8. 0, an agreement being
// futile, when those odds reach one half (6 while fewer than 16 are
// measured), or when the first two agreements found none, until 64 measures
// show odds that ask a lead of 3 at most. After a spin-up that found none,
// its reads count in the odds (its largest group on target, the next off
// target, at the most common other place too), odds that look futile are
// futile however few are measured, and the chunks' own odds must be below
// one third: a drive that strays on a few reads in ten may miss the
// spin-up's lead by bad luck, and the chunks a window places then show it,
// where a drive near futile stays so.
uint32_t agreementLead(const DriveRecord& record);

// The same lead, at which a wrong place wins less often than wrongPlace,
// up to mostLead: where votes cost no reread, a smaller chance of a wrong
// place is cheap.
uint32_t agreementLeadFor(const DriveRecord& record, uint32_t mostLead, double wrongPlace);

// The lead for votes whose most common place holds best and the next
// second, the odds counted from those votes alone, each count one more: the
// least lead of 2 or more, up to mostLead, at which a wrong place wins less
// often than wrongPlace; 0 when no lead up to mostLead is that safe.
uint32_t leadFromVotes(uint32_t best, uint32_t second, uint32_t mostLead, double wrongPlace);

// The fewest reads the winning group must hold for this drive: 2 where two
// reads that agree at some wrong place are less likely than 1 in 100000
// against two on target, else 3. Summed over every wrong place, that chance
// is at most the odds of the most common wrong place times the odds of a
// read off target anywhere, each count one more: reads off target that
// scatter thinly over many places agree in pairs more often than the odds
// of one place say. 3 while fewer than 64 are measured, and when the
// spin-up or the first two agreements found none.
uint32_t agreementGroup(const DriveRecord& record);
// The fewest reads of a winning group where the odds say little: the
// spin-up's, whose odds are counted from the very reads being judged.
constexpr uint32_t COARSE_GROUP = 3;

// The reads of one stretch, grouped by the place the drive began at. Each
// read may begin a few sectors before the stretch (`back`); reads are
// compared on the sectors they share. A vote is a whole chunk, or the same
// few sectors of every read (`bytes`).
struct AgreementVotes {
  uint8_t first[MOST_GROUPS][CHUNK_BYTES];           // the first read of each group kept
  uint32_t bytes = CHUNK_BYTES;                      // bytes of each vote
  uint32_t firstBack[MOST_AGREEMENT_READS] = {};     // its `back`
  uint32_t size[MOST_AGREEMENT_READS] = {};          // reads in each group
  uint32_t groups = 0;
  uint32_t reads = 0;
};

// Bytes two reads of `length` bytes at the same place may differ in, the
// drive's own misreads: 32, or one in 32 of the bytes compared, whichever is
// more (two reads at different places of sound differ in far more).
uint32_t agreementDiffering(uint32_t length);

// Empties the votes for a new stretch, each vote `bytes` long (whole sectors,
// a chunk at most).
void clearVotes(AgreementVotes* votes, uint32_t bytes = CHUNK_BYTES);

// Adds a read that began `back` sectors before the stretch (back < CHUNK_SECTORS;
// 0 for votes shorter than a chunk); gives its group.
uint32_t addVote(AgreementVotes* votes, const uint8_t* read, uint32_t back);

// The largest group (-1 when there is none), its size and the size of the next.
int32_t largestGroup(const AgreementVotes& votes, uint32_t* best, uint32_t* second);


// Whether some group can still win by `lead` with `least` reads in
// readsLeft more reads.
bool canStillWin(const AgreementVotes& votes, uint32_t lead, uint32_t least, uint32_t readsLeft);

// The group that has won with the given lead (at least `least` reads, and
// `lead` more than any other), or -1.
int32_t winningGroup(const AgreementVotes& votes, uint32_t lead, uint32_t least);
