// The steps of the grab loop, one chunk at a time: plan the read, read,
// place the chunk, decide what to do with it, write. Each step works on the
// grab's state record and returns what it found, so that the placement
// rules can be tried on bytes in memory without a drive.
#pragma once

#include <cstdint>
#include <cstdio>

#include "base/sectors.h"
#include "dejitter/grab_options.h"
#include "output/audio_sink.h"
#include "cdrom/cd_drive.h"
#include "dejitter/grab_history.h"
#include "dejitter/grab_run.h"
#include "dejitter/placement.h"
#include "dejitter/sector_check.h"

// Reads made again at once in a grab, to see whether the drive reads the disc again.
constexpr uint32_t NO_CACHE_TRIES = 10;
// A far read before a reread only moves the drive away: one sector does.
constexpr uint16_t FAR_MOVE_SECTORS = 1;
// How far a read between two reads of an agreement lies, in sectors: 9.4 MB,
// beyond the cache of a drive (commonly 2 to 8 MB), so that the second read
// comes from the disc again.
constexpr uint32_t FAR_SECTORS = 4000;

// Which read the plan makes: the first chunk, a usual read aligned on the
// last window written, a read early enough to hold an earlier window that
// places the chunk where the last one (silence, periodic sound) does not,
// a read of periodic sound that reaches every place the drive may begin
// at, for a consensus of the places the window occurs at, or a reread of a
// stretch for an agreement.
// A chunk may also be the next one of a long request, contiguous with the
// one before (Continued).
enum class ReadKind { First, Usual, Bridge, Consensus, Agreement, Continued };

// Where the next chunk is read.
struct ReadPlan {
  ReadKind kind = ReadKind::First;
  uint32_t sector = 0;          // the first sector read
  uint16_t preread = 0;         // sectors read before the next sector to write
  bool positioned = false;      // the last window written places the chunk
  uint32_t bridgeDistance = 0;  // Bridge: bytes from the end of the bridge window to the end of what was written
  uint32_t margin = 0;          // Bridge: bytes the bridge window is looked for either side of its place
  bool endsAtDisc = false;      // the read ends at the disc's last sector, and began earlier to stay inside it
  uint32_t back = 0;            // Agreement: sectors before the stretch's first read at which this one begins
  bool farFirst = false;        // Agreement: a far read comes first, so that the drive's cache cannot answer
  uint16_t sectors = 0;         // Agreement: sectors read, when fewer than a chunk (the onset's window and back)
  uint16_t requestSectors = 0;  // Usual: more than a chunk to read in one request; 0 for a chunk
};

// Where the grab stands with agreeing reads.
enum class AgreementStage {
  None,         // no agreement in hand
  FirstAgreed,  // the spin-up reads agreed: agreedChunk is the first chunk
  Rereading,    // the stretch at `sector` is read again until a place wins or none can
  GivenUp,      // none won in this stretch: not sought again until a window places a chunk
};

// An agreement on a stretch that nothing written places, carried across the
// reads the loop makes for it.
struct Agreement {
  AgreementStage stage = AgreementStage::None;
  uint32_t sector = 0;       // Rereading: the first sector of the stretch's first read
  uint16_t preread = 0;      // and that read's preread
  bool endsAtDisc = false;   // that read ended at the disc's last sector
  bool unconfirmed = false;  // it held sound that nothing written places
  bool silentEnd = false;    // it was silence at the disc's end, whose tail the reads must prove
  uint32_t mostBack = 0;     // sectors before `sector` a reread may begin
  uint32_t back = 0;         // sectors before `sector` the latest read began
  uint32_t reads = 0;        // reads of the stretch so far, the first included
  bool latestKept = false;   // the latest read delivered, and its vote is in GrabState::agreementLatest
  uint32_t copies[MOST_AGREEMENT_READS] = {};  // votes of each group that may be a cache's copy of the read before
  uint32_t lead = 0;         // how far the winning group must lead
  uint32_t least = 0;        // and the fewest reads it must hold
  uint32_t windowFirst = 0;    // a stretch that begins in silence: the sector, counted from `sector`, at which
  uint32_t windowSectors = 0;  // the window around its first sound begins, and its length; the rereads read
                               // only the window and vote on it. 0: they read and vote on whole chunks
};

// Sectors one request may take at most, where the host carries more than a
// chunk: four chunks.
constexpr uint32_t MOST_REQUEST_SECTORS = 4 * CHUNK_SECTORS;

// A request longer than a chunk: its first chunk is placed as any, and the
// chunks after it, contiguous with what the one before wrote, are taken
// from here with no read and no preread of their own.
struct LongRequest {
  uint8_t bytes[MOST_REQUEST_SECTORS * RAW_SECTOR_SIZE];
  uint32_t length = 0;    // bytes the request read; 0 when nothing of one is left to take
  uint32_t taken = 0;     // bytes of it written, or passed over before the first write
  uint32_t position = 0;  // the range's sectors written when they were: the next chunk follows only there
  bool bridge = false;    // the request is a bridge's
};

// Everything the grab carries from one chunk to the next. About 1.8 MB:
// taken from the heap by newGrabState, never on the stack.
struct GrabState {
  uint16_t chunkSectors = CHUNK_SECTORS;  // sectors one read takes: 27, or the host's limit on a transfer (2 at least)
  uint32_t hostLimit = 0;                 // the most sectors the host carries a transfer; 0: not known
  uint32_t audioFirst = 0;           // every read stays in [audioFirst, audioEnd): the audio around
  uint32_t audioEnd = 0;             // the range, the disc's size at most
  uint32_t position = 0;             // sectors of the range written
  uint16_t currentPreread = 0;       // sectors before the next one to write at which the next read begins
  uint32_t consecutiveFailures = 0;  // failed alignments since the last write
  uint32_t failedBridges = 0;        // of them, bridges' whose window was not found
  Agreement agreement;               // the agreement sought, if any
  uint32_t passageRereads = 0;       // rereads since a window last placed a chunk: agreements', failed alignments'
  uint32_t passageChunks = 0;        // chunks written since then
  uint32_t noCacheTries = 0;         // agreement reads made again at once, to see whether the drive reads the disc again
  uint32_t chunkUnread = 0;          // bit i: sector i of the chunk just read could not be read and is zeros
  uint32_t readsMade = 0;            // chunks readChunk asked the drive for
  uint32_t lastMeasuredRead = 0;     // readsMade at the latest chunk the drive record counted
  uint32_t unreadSectors = 0;        // sectors of the range that could not be read
  uint32_t firstUnread = 0;          // the first of them, as the disc numbers it
  uint8_t overlapWindow[MATCH_WINDOW];  // the last MATCH_WINDOW bytes written
  GrabHistory history;                  // the last sectors written
  DriveRecord record;                   // where the drive's reads began, so far
  AgreementVotes votes;                 // the reads of the stretch an agreement is sought for
  uint8_t agreedChunk[CHUNK_BYTES];     // the agreed first chunk, kept through the remaining spin-up reads
  uint8_t agreementLatest[CHUNK_BYTES]; // the vote of an agreement's latest read, to tell a copy of it again
  uint8_t onsetRead[CHUNK_BYTES];       // an agreement on a window: the stretch's first read, written once placed
  ReadPlan onsetPlan;                   // and its plan
  uint8_t farRead[CHUNK_BYTES];         // the read that pushes a chunk out of the drive's cache
  uint8_t farReference[CHUNK_BYTES];    // the first far read of the spin-up, to measure the others against
  SectorCheck* check = nullptr;         // the sectors written and not yet handed on, and their check
  LongRequest request;                  // the latest request longer than a chunk
};

// The chunk of a grab through a host that carries at most limit sectors a
// read (0: no limit known): CHUNK_SECTORS, or the limit, 2 at least.
uint16_t chunkSectorsFor(uint32_t limit);

// The bytes of the state's chunk.
inline uint32_t chunkBytesOf(const GrabState& state) { return uint32_t{state.chunkSectors} * RAW_SECTOR_SIZE; }

// Takes the drive's host limit into the state's chunk, as far as it is
// known now; a read that fails may have taught the platform a limit.
void followTransferLimit(GrabState& state, CdDrive& drive);

// A state for a grab on a disc of discSectors sectors, far reads anywhere
// on it, nothing written yet;
// nullptr when there is no memory for it. freeGrabState gives it back.
GrabState* newGrabState(uint32_t discSectors);
void freeGrabState(GrabState* state);

// Reads `sectors` sectors (a chunk at most) far from the chunk at sector,
// inside the audio around the range, into state.farRead, so that the drive's
// cache does not answer the next read of sector; false when there is no room
// for one or it failed.
bool readFar(GrabState& state, CdDrive& drive, uint32_t sector, uint16_t sectors = CHUNK_SECTORS);

// Reads FAR_MOVE_SECTORS at least FAR_SECTORS after end or before first,
// inside the audio around the range, so that the drive's cache holds none
// of the sectors between; false when there is no room for one or it failed.
bool readFarFrom(GrabState& state, CdDrive& drive, uint32_t first, uint32_t end);

// Whether a far read from the chunk at sector can go the whole distance
// that leaves a drive's cache behind; on a disc too short for one, the
// cache may hold the whole disc.
bool farReadLeavesCache(const GrabState& state, uint32_t sector);

// The plans, by kind: the first chunk at sector, preread sectors before the
// range's start; a usual read with the given preread (its sector set by
// planRead); a bridge over bridgeDistance bytes with that margin; a read of
// a consensus; a reread for an agreement, back sectors before its stretch.
ReadPlan firstPlan(uint32_t sector, uint16_t preread, bool endsAtDisc);
ReadPlan usualPlan(uint16_t preread, bool positioned);
ReadPlan bridgePlan(uint16_t preread, uint32_t bridgeDistance, uint32_t margin);
ReadPlan consensusPlan(uint16_t preread);
ReadPlan agreementPlan(const Agreement& agreement, uint32_t back, bool farFirst);
ReadPlan continuedPlan(uint32_t sector);

// How many sectors the usual read of plan may take in one request: more
// than a chunk only where the host carries them and the drive has shown
// that its reads begin where asked (the Measured preread at its least) and
// that they do not misread: no C2 pointers, whose check is made on chunks,
// and no sectors read twice that differed, unless an earlier copy checks
// every sector. 0 for one chunk.
uint16_t requestSectorsFor(const GrabState& state, const GrabOptions& settings, const ReadPlan& plan);

// What placed the chunk just read: still to be placed while an agreement
// reads on (Pending).
enum class PlacedBy { First, Window, Bridge, Consensus, Agreement, Continued, Pending, Nothing };

struct Placement {
  PlacedBy by = PlacedBy::Nothing;
  int32_t match = -1;        // Window, Bridge, Consensus: where the last window written lies in the chunk
  bool unconfirmed = false;  // sound that nothing written places: the window was silence or periodic
  uint32_t sectors = 0;      // Consensus: the whole sectors every place continues with alike; Continued: the
                             // whole sectors the request holds after what was written
  uint32_t back = 0;         // Agreement: sectors before the planned sector at which the agreed read began
  bool endUnproven = false;  // silence at the disc's end that no agreement proved: its tail is not written
  bool byCopies = false;     // Agreement: won only with reads the drive's cache may have answered
  bool inOnsetRead = false;  // placed in the stretch's first read (state.onsetRead, by state.onsetPlan), not
                             // in the chunk just read: the agreement voted on a window of its onset
  int32_t shift = 0;         // Agreement, First: bytes the placed read began early by, against the agreed place
};

Placement placedFirst();
Placement placedOnWindow(int32_t match, bool unconfirmed);
// A chunk of silence but for a few lone bytes on a window of silence: as read, from where an exact drive puts its data.
Placement placedAsSilence(const ReadPlan& plan);
Placement placedOnBridge(int32_t match);
Placement placedByConsensus(int32_t match, uint32_t sectors);
Placement placedByAgreement(uint32_t back);
Placement placedInOnsetRead(int32_t shift);
Placement placedAtShift(int32_t shift);
Placement placedContinued(uint32_t sectors);
Placement awaitingAgreement();
Placement notPlaced(bool unconfirmed);

// What becomes of the chunk: written from dataOffset, read again after a
// failed alignment, read on for an agreement, the grab given up (-exit),
// written from where its data would begin had the drive started where asked,
// or the range cut short: the drive cannot deliver the end of the disc.
enum class Verdict { Write, Reread, ReadOn, GiveUp, WriteAsIs, CutAtEnd };

struct Decision {
  Verdict verdict = Verdict::Reread;
  int32_t dataOffset = 0;       // Write, WriteAsIs: the first byte to write in the chunk
  uint16_t sectorsToWrite = 0;  // Write, WriteAsIs: how many sectors from there
};

Decision writeFrom(int32_t dataOffset, uint16_t sectors);
Decision writeAsIs(int32_t dataOffset, uint16_t sectors);
Decision readAgain();
Decision readOn();
Decision giveUp();
Decision cutAtEnd();

// The spin-up reads, which double as an agreement on the first chunk and,
// through the far reads between them, as the first measure of the drive:
// reads that agree start the grab exactly at the sector asked for. The first
// three, and up to ten while the far reads show that the drive jitters, are
// each made again at once, not counted as votes: one that differs
// shows that the drive has no cache to answer a read made again,
// and from then on no read of an agreement needs a far read before it. Then
// the spin-up pause.
void spinUp(GrabState& state, const GrabOptions& settings, CdDrive& drive, uint8_t* chunk);

// Where the next read begins and what it is aligned on.
ReadPlan planRead(const GrabState& state, const GrabOptions& settings);

// Reads the planned chunk into chunk (the agreed first chunk is copied, not
// read; a reread for an agreement comes after its far read); gives the
// drive's return code. A read that fails is made again in pieces, unless
// -debug asks to stop at it (never for an agreement's rereads): then the
// chunk stays as the failed read left it. The sectors no piece delivers are
// zeros, noted in state.chunkUnread.
uint32_t readChunk(GrabState& state, const GrabOptions& settings, CdDrive& drive, const ReadPlan& plan,
                   uint8_t* chunk);

// Whether a failed read ends the grab: under -debug, but for an agreement's
// rereads, which only leave that read out of the votes.
bool endsAtFailedRead(const GrabOptions& settings, const ReadPlan& plan, uint32_t readRc);

// Whether the rereads of the passage since a window last placed a chunk have
// reached its budget: MOST_AGREEMENT_READS and 3 for each chunk written in
// it, so that no passage costs more than a few times its length. What the
// budget leaves unconfirmed is written so and counted.
bool passageBudgetSpent(const GrabState& state);

// Whether an unconfirmed chunk is worth reading again until its reads agree:
// not after a failed alignment at this position (but a bridge's whose window
// was not found: the drive strayed past its margin, which says nothing of
// the stretch after it), nor in a stretch where an
// agreement was given up, nor on a drive whose reads have shown that they
// do not agree (agreementLead), nor once the passage's budget is spent.
bool seeksAgreement(const GrabState& state);

// Whether a chunk of `length` bytes holds no sound and at most a few
// non-zero bytes (lone bytes, as a drive misreads them in silence): reads
// of it agree wherever they began. On a window of silence it is placed as
// silence.
bool holdsOnlyLoneBytes(const uint8_t* chunk, uint32_t length);

// Whether placeChunk, given this usual read of sound that nothing written
// places (the last window written is silence or periodic sound), would
// begin an agreement on it, changing nothing of the state before it does.
bool beginsAgreementOnSound(const GrabState& state, const GrabOptions& settings, const ReadPlan& plan, const uint8_t* chunk);

// The same for a read of periodic sound that ends in it: no consensus of
// the last window's places places the chunk, the sound ends within a
// sector of the window, and placeChunk would begin an agreement on the
// sound after it (an agreement given up on the periodic stretch says
// nothing of what follows), changing nothing of the state before it does.
bool beginsAgreementOnToneEnd(const GrabState& state, const GrabOptions& settings, const ReadPlan& plan,
                              const uint8_t* chunk);

// The window of sectors around the first sound of a chunk that begins in
// silence, which every read of it holds wherever the drive begins within its
// reach: silence before the sound, and two sectors of sound, however far the
// first read and a reread each strayed (*first counted from the chunk's
// first sector). False until enough chunks are measured to know the drive's
// reach, when the window would not save two sectors a read, or when it does
// not lie inside the chunk; an agreement's rereads then read whole chunks.
bool onsetWindow(const GrabState& state, const uint8_t* chunk, uint32_t* first, uint32_t* sectors);

// The fewest reads the winning group of an agreement begun on this read
// must hold: agreementGroup, or COARSE_GROUP for reads of silence and where
// a reread could come from the drive's cache.
uint32_t agreementLeast(const GrabState& state, const ReadPlan& plan, const uint8_t* chunk, bool silentEnd);

// Finds where the chunk belongs, with no read of its own: on the bridge
// window, by the consensus of every place the window occurs at, by reads
// that agree, or on the last window written. A chunk nothing places, whose
// stretch is worth an agreement, begins one (Pending): planRead then plans
// its rereads, and each of them, placed here in turn, adds its vote, until a
// place wins (Agreement, the rereads counted in stats) or none can (the last
// reread placed on the window, unconfirmed). readRc is the chunk's read result.
Placement placeChunk(GrabState& state, const GrabOptions& settings, const ReadPlan& plan, uint32_t readRc,
                     const uint8_t* chunk, GrabStatistics& stats);

// The read a placement is in, and its plan: the stretch's first read when
// an agreement on the window of its onset placed it, else the chunk just read.
struct PlacedRead {
  const ReadPlan* plan;
  const uint8_t* bytes;
};
PlacedRead placedRead(const GrabState& state, const Placement& placed, const ReadPlan& plan, const uint8_t* chunk);

// Turns the placement into the bytes to write, or into a reread, counting
// in stats and moving the preread; prints the debug lines and the lines of
// giving up.
Decision decide(GrabState& state, const GrabOptions& settings, const ReadPlan& plan, const Placement& placed,
                const uint8_t* chunk, GrabStatistics& stats);

// Counts the sectors of the range that the decision writes with silence put
// in for sectors of the chunk that no read delivered, as the disc numbers
// them, and keeps the first; each is told to sink's unread when it has one.
void countUnread(GrabState& state, const GrabOptions& settings, const Decision& decision,
                 const AudioSink* sink = nullptr);

// Writes the decided bytes and keeps their end as the next window and in
// the history; false when the block was not taken.
bool writeChunk(GrabState& state, std::FILE* output, const uint8_t* chunk, const Decision& decision);

// The same, the bytes handed to sink.
bool writeChunk(GrabState& state, const AudioSink& sink, const uint8_t* chunk, const Decision& decision);
