// The check of every sector before it leaves the grab: a step after the
// placement. Sectors written are held back while a later read may still
// cover them. The bytes a later chunk reads again before its new audio (the
// preread) are compared exactly with the sectors held; a sector whose two
// reads differ, or that the drive flagged through its C2 error pointers, is
// read again, each time past the drive's cache (after a far read, or in
// place once the drive has shown that it reads the disc again), until reads
// without flags agree on every byte, MOST_SECTOR_READS reads at most (more
// where one read gave the sector whole as most reads give it); where
// the drive's pointers have flagged every misread seen, the bytes may come
// from different reads, each from reads that did not flag it. A sector whose
// reads never agree takes, byte by byte, the value most reads gave, and is
// counted as suspicious. Once the drive's pointers are seen to miss a
// misread byte, every sector is read twice before it is handed on. Beside
// an earlier copy of the range (GrabOptions::reference), every sector is
// checked against it: one that is not the copy's, and its neighbours, are
// read again until enough reads agree (the copy counting as one). Two reads
// without flags agree enough where the drive's pointers have flagged every
// misread seen; three elsewhere. Two reads of a sector that differ where
// neither flagged a byte show that the pointers miss misreads. On a drive
// without C2 whose settled sectors have shown only lone misread bytes,
// never one place misread alike twice, a doubtful sector with none beside
// it is settled where two reads agree on each byte against one.
#pragma once

#include <cstdint>

#include "base/sectors.h"
#include "dejitter/grab_options.h"
#include "cdrom/cd_drive.h"
#include "dejitter/grab_run.h"
#include "output/audio_sink.h"

struct GrabState;
struct Decision;

constexpr uint32_t MOST_SECTOR_READS = 16;  // reads of one sector before its bytes are voted on
// Reads of one sector when, after MOST_SECTOR_READS, one of them without
// flags gives at every byte the value most reads gave: the drive does read
// it whole and right now and then, and more reads will agree on it.
constexpr uint32_t MOST_SECTOR_READS_READ_WHOLE = 32;
constexpr uint32_t MOST_RUN = 19;           // doubtful sectors read again together
constexpr uint32_t HELD_SECTORS = 3 * CHUNK_SECTORS;  // held back: what a preread can reach, the block reaching
                                                      // into it, and one chunk

// One read of a sector, with what the drive said of it.
struct SectorRead {
  uint8_t bytes[RAW_SECTOR_SIZE];
  uint8_t pointers[C2_POINTER_BYTES];  // the C2 pointers; all clear when flagsKnown is false
  bool flagsKnown;                     // the read came with C2 pointers
  bool undelivered;                    // a reread that did not deliver the sector: every byte flagged
  // A reread of periodic sound that no window placed gives only the bytes
  // that every place it may have begun at gives alike; of the others it
  // says nothing (their bits set in `unknown`). Such a read votes byte by
  // byte, never as a whole sector.
  bool partial;
  uint8_t unknown[C2_POINTER_BYTES];
};

// A sector written and not yet handed on.
struct HeldSector {
  SectorRead read;        // the read it was written from
  SectorRead second;      // the preread of a later chunk that covered it whole
  bool haveSecond;
  bool doubtful;          // flagged, or its reads differ: read again before it is handed on
  bool unread;            // silence put in for a sector no read delivered: not read again
  bool checked;           // compared with the earlier copy, or found read once on a drive whose pointers miss
  bool agreed;            // settled by reads that agree
  uint32_t block;         // the write that held it: a block is handed on whole
  uint32_t syncErrorsAtWrite;  // the grab's counters then
  uint32_t rereadsAtWrite;
};

// The reads of the doubtful sectors of one run.
struct RunReads {
  SectorRead reads[MOST_RUN][MOST_SECTOR_READS_READ_WHOLE];
  uint32_t count[MOST_RUN];
  uint32_t most[MOST_RUN];      // reads it may take: MOST_SECTOR_READS, or more once they show it read whole
  bool settled[MOST_RUN];
  bool along[MOST_RUN];  // not doubtful: in the run only because it lies between doubtful ones
  bool single;           // one doubtful sector, none beside it: lone misreads may settle it
};

// Everything the check keeps between chunks. About 1.8 MB: taken from the
// heap by newSectorCheck.
struct SectorCheck {
  bool c2 = false;                 // the drive reports C2 pointers: reads ask for them
  bool areaValid = false;          // area holds the chunk last read with pointers
  bool c2Misses = false;           // two reads differed where the drive flagged neither: every sector is read twice
  bool readsDiffered = false;      // two reads of a sector, a chunk's preread and the read before it, differed
  uint8_t area[CHUNK_SECTORS * (RAW_SECTOR_SIZE + C2_POINTER_BYTES)];  // sectors, then pointers
  HeldSector held[HELD_SECTORS];   // a ring, oldest at heldBegin
  uint32_t heldBegin = 0;
  uint32_t heldCount = 0;
  uint32_t heldFirstIndex = 0;     // the range's index of the oldest sector held
  uint8_t before[MATCH_WINDOW];    // the last bytes handed on
  bool haveBefore = false;
  bool incomingKnown = false;      // the chunk being written came with pointers
  const uint8_t* incomingPointers = nullptr;  // its pointers, and the byte of the chunk it writes from
  uint32_t incomingOffset = 0;
  const uint8_t* incomingAlongside = nullptr;  // a read with pointers of the same sectors, when the chunk is not it
  uint32_t incomingUnread = 0;     // its unread sectors, by chunk sector
  uint32_t blocksHeld = 0;         // writes held so far
  const GrabOptions* options = nullptr;  // the grab's, while a chunk is held
  uint32_t doubtfulAhead = 0;      // sectors still to come that are doubtful beside one not the copy's
  uint32_t flaggedBehind = 0;      // sectors still to come that are doubtful beside one the drive flagged
  uint32_t incomingSyncErrors = 0;  // the grab's counters when the chunk being written was decided
  uint32_t incomingRereads = 0;
  RunReads run;
  // What the settled sectors of a drive without C2 show of its misreads:
  // sectors settled by three agreeing reads beside reads that each misread
  // bytes of their own, and whether two reads ever gave one wrong value at
  // one byte (a place the drive misreads alike).
  uint32_t loneMisreadSectors = 0;
  bool misreadsAlike = false;
  uint32_t runsSettled = 0;        // runs of doubtful sectors read again so far
  uint32_t lastRunEnd = 0;         // the disc's number of the latest run's last sector
  uint32_t onPointersAlone = 0;    // sectors handed on from one read without flags before c2Misses
  SectorStretch alone[MOST_STRETCHES];  // where they are
  uint32_t aloneStretches = 0;
  uint8_t again[CHUNK_SECTORS * (RAW_SECTOR_SIZE + C2_POINTER_BYTES)];  // a reread made again at once
  uint8_t staging[CHUNK_BYTES];    // a block on its way to the sink
};

// A check for a grab; c2 when the drive reports C2. nullptr when there is no
// memory for it.
SectorCheck* newSectorCheck(bool c2);
void freeSectorCheck(SectorCheck* check);

// A sector put together byte by byte from reads with C2 pointers: each
// byte takes the value of the reads that did not flag it, when they all
// give that value and there are at least `needed` of them, one more for
// each read that flagged the byte on that value; a byte flagged only on
// that value is taken from no read. A read without pointers vouches for no
// byte, and one that did not deliver the sector flags nothing. False, with
// *out as it was or partly written, when a byte falls short; *concealed
// when reads flagged a byte on the value the others give so often that the
// drive conceals it alike.
bool assembleSector(const SectorRead* reads, uint32_t count, uint32_t needed, SectorRead* out, bool* concealed);

// A sector put together byte by byte from reads that may each misread a
// few bytes anywhere (a drive without C2, or whose pointers miss): each
// byte takes the value at least `needed` reads give that vouch for it (not
// flagged there, not unknown there, the sector delivered), leading every
// other value they give there by `lead` reads, and one more agreeing read
// for each read that flagged the byte on that value; a byte flagged only on
// that value is taken from no read. False, with *out as it was or partly
// written, when a byte falls short; *concealed when reads flagged a byte on
// the value the others give so often that the drive conceals it alike.
bool voteEachByte(const SectorRead* reads, uint32_t count, uint32_t needed, uint32_t lead, SectorRead* out,
                  bool* concealed);

// What reads of a sector show against the bytes settled on: the bytes at
// which a read that vouches for them gives another value, the most such
// bytes of one read, and whether two reads give one such other value at
// one byte.
struct MisreadShape {
  uint32_t bytes;
  uint32_t mostOfOneRead;
  bool alike;
};
MisreadShape misreadsAgainst(const SectorRead* reads, uint32_t count, const SectorRead& settled);

// Bytes of a sector one read may misread for its misreads to be lone ones.
constexpr uint32_t MOST_LONE_BYTES = 2;

// A sector voted byte by byte where the drive is known to misread only
// lone bytes at random, never one place alike twice: three reads or more,
// each byte given alike by two of them at least, and every other value
// there by one read alone; no more bytes in dispute than there are reads,
// and no read with more than MOST_LONE_BYTES of them. False, with *out as
// it was or partly written, otherwise.
bool voteOnLoneMisreads(const SectorRead* reads, uint32_t count, SectorRead* out);

// Whether a reread of readBytes bytes (pointers: its C2 pointers, or
// nullptr) holds silence, unflagged, from reach bytes before the sector
// asked for at byte `asked` to reach bytes past its end: the sector is then
// silence wherever within reach of the place asked the drive began. False
// when that stretch does not lie inside the reread.
bool silentWithinReach(const uint8_t* bytes, const uint8_t* pointers, uint32_t readBytes, int64_t asked,
                       uint32_t reach);

// Whether the drive says it reports C2 error pointers.
bool driveReportsC2(CdDrive& drive);

// Reads the chunk at sector with C2 pointers into check.area and its
// sectors into chunk; gives the drive's code. A drive that refuses the
// request is read without pointers from then on (ERROR_INVALID_FUNCTION).
uint32_t readChunkWithPointers(SectorCheck& check, CdDrive& drive, uint32_t sector, uint8_t* chunk);

// Compares the bytes of chunk before decision.dataOffset with the sectors
// held, holds the decided sectors (the check of the drive's pointers for
// them included), and hands on to sink, each checked, the sectors that no
// later read can cover. False when the sink refuses a block.
bool checkAndWrite(GrabState& state, const GrabOptions& settings, CdDrive& drive, const AudioSink& sink,
                   const uint8_t* chunk, const Decision& decision, GrabStatistics& stats);

// Hands on every sector still held, the doubtful ones read again first
// when reread is set (not after an interrupt or a grab given up). False
// when the sink refuses a block.
bool handOnHeld(GrabState& state, const GrabOptions& settings, CdDrive& drive, const AudioSink& sink,
                bool reread, GrabStatistics& stats);
