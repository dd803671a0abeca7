// A read that the host will not carry in one transfer, made of smaller
// reads that continue each other exactly. Each piece is a command of its
// own, and a drive that strays places each where it likes; a piece after the
// first therefore reads again at least one whole sector of the one before,
// and is taken only when those bytes come back identical at the place where
// they belong. The chunk handed over is then one continuous stretch of the
// disc, at whatever shift its first piece had, as an unsplit read would be.
#pragma once

#include <cstdint>

// One read of the device: count raw sectors from start into buffer. Sets
// *refused when the host would not carry a transfer of that size.
using PieceReader = uint32_t (*)(void* context, int32_t start, uint16_t count, uint8_t* buffer,
                                 bool* refused);

// How often, at most, a piece is read in one pass over the chunk, and how
// many passes, each from the first piece, a read may take.
constexpr uint32_t PIECE_TRIES = 3;
constexpr uint32_t SPLIT_ROUNDS = 4;

// What the split reads of one drive have cost.
struct SplitCounts {
  uint32_t chunks = 0;          // split reads handed over whole
  uint32_t commands = 0;        // reads sent for all split reads, handed over or not
  uint32_t discontinuous = 0;   // split reads given up: no round gave a continuous chunk
  uint32_t unprovenPieces = 0;  // pieces taken on an overlap that proves nothing: silence, or none
};

// Fills sectors of buffer with noise of the lowest level, every sample +1
// or -1, drawn from seed: what a failed or short read leaves, and what a
// buffer holds before a read. The caller may look for its place in such
// bytes and takes silence for the disc's silence: this matches neither the
// disc nor, for another seed, an earlier failure.
void fillUnplaceable(uint8_t* buffer, uint32_t sectors, uint32_t seed);

// The piece size to try after the host refused a read of `refused` sectors:
// half, but two rather than one, since pieces of one sector cannot overlap.
uint16_t smallerPiece(uint16_t refused);

// Reads count sectors from start into buffer in pieces of at most
// *pieceSectors sectors, making *pieceSectors smaller whenever the host
// refuses a piece for its size; scratch holds *pieceSectors sectors. A piece whose
// overlap differs is read again, PIECE_TRIES times in all; then the read
// starts over from its first piece, SPLIT_ROUNDS passes in all. The overlap
// is one sector, or reaches back to the latest sector with sound in the
// chunk when the piece size allows; where every sector it can reach is
// silence (every sample the same), the piece is taken unproven. Pieces of one
// sector cannot overlap and are taken as they come.
// Returns NO_ERROR with a continuous chunk; a failed read's own code; or
// ERROR_READ_FAULT when no pass gave a continuous chunk. A failed read leaves
// noise of the lowest level in the buffer, new for every failure: neither
// silence nor anything of the disc, so that no part of a discontinuous chunk
// is found in place of the disc's audio.
uint32_t readInPieces(PieceReader read, void* context, int32_t start, uint16_t count, uint16_t* pieceSectors,
                      uint8_t* buffer, uint8_t* scratch, SplitCounts* counts);
