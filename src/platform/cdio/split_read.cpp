#include "platform/cdio/split_read.h"

#include <cstddef>
#include <cstring>

#include "base/return_codes.h"
#include "base/sectors.h"

namespace {

uint8_t* sectorAt(uint8_t* buffer, uint32_t sector) { return buffer + size_t{sector} * RAW_SECTOR_SIZE; }

// Silence, and any stretch of one repeated sample, looks the same at every
// shift: an overlap of it proves nothing.
bool uniform(const uint8_t* sector) {
  for (size_t at = 4; at < RAW_SECTOR_SIZE; at += 4) {
    if (std::memcmp(sector + at, sector, 4) != 0) return false;
  }
  return true;
}

// How many sectors of the chunk, back from its end at done, the next piece
// reads again: one, or back to the latest sector with sound that a piece of
// that size can reach. *proven is false when the overlap is uniform, or
// when pieces of one sector leave no room for one.
uint32_t overlapBack(uint8_t* buffer, uint32_t done, uint32_t piece, bool* proven) {
  *proven = false;
  if (piece < 2) return 0;
  const uint32_t reach = piece - 1 < done ? piece - 1 : done;
  for (uint32_t back = 1; back <= reach; ++back) {
    if (!uniform(sectorAt(buffer, done - back))) {
      *proven = true;
      return back;
    }
  }
  return 1;
}

enum class Round { continuous, discontinuous, failed };

// One pass over the chunk, from its first piece. On failed, *rc is the
// failed read's code and *refused says the host refused it for its size.
Round readRound(PieceReader read, void* context, int32_t start, uint32_t count, uint32_t piece,
                uint8_t* buffer, uint8_t* scratch, SplitCounts* counts, uint32_t* rc, bool* refused) {
  const uint32_t first = piece < count ? piece : count;
  counts->commands += 1;
  *rc = read(context, start, static_cast<uint16_t>(first), buffer, refused);
  if (*rc != NO_ERROR) return Round::failed;
  uint32_t unproven = 0;
  for (uint32_t done = first; done < count;) {
    bool proven = false;
    const uint32_t back = overlapBack(buffer, done, piece, &proven);
    const uint32_t from = done - back;
    const uint32_t length = count - from < piece ? count - from : piece;
    bool continues = false;
    for (uint32_t attempt = 0; attempt < PIECE_TRIES && !continues; ++attempt) {
      counts->commands += 1;
      *rc = read(context, start + static_cast<int32_t>(from), static_cast<uint16_t>(length), scratch, refused);
      if (*rc != NO_ERROR) return Round::failed;
      continues = std::memcmp(scratch, sectorAt(buffer, from), size_t{back} * RAW_SECTOR_SIZE) == 0;
    }
    std::memcpy(sectorAt(buffer, done), sectorAt(scratch, back), size_t{length - back} * RAW_SECTOR_SIZE);
    if (!continues) return Round::discontinuous;
    if (!proven) unproven += 1;
    done = from + length;
  }
  counts->unprovenPieces += unproven;
  return Round::continuous;
}

}  // namespace

namespace {

// One pass after another, until one gives a continuous chunk.
uint32_t readPasses(PieceReader read, void* context, int32_t start, uint16_t count, uint16_t* pieceSectors,
                    uint8_t* buffer, uint8_t* scratch, SplitCounts* counts) {
  for (uint32_t rounds = 0; rounds < SPLIT_ROUNDS;) {
    uint32_t rc = NO_ERROR;
    bool refused = false;
    const Round round =
        readRound(read, context, start, count, *pieceSectors, buffer, scratch, counts, &rc, &refused);
    if (round == Round::continuous) {
      counts->chunks += 1;
      return NO_ERROR;
    }
    if (round == Round::failed) {
      if (!refused || *pieceSectors < 2) return rc;
      *pieceSectors = smallerPiece(*pieceSectors);
    } else {
      rounds += 1;
    }
  }
  counts->discontinuous += 1;
  return ERROR_READ_FAULT;
}

}  // namespace

void fillUnplaceable(uint8_t* buffer, uint32_t sectors, uint32_t seed) {
  uint32_t x = seed * 2654435761u + 0x9E3779B9u;
  for (size_t at = 0; at < size_t{sectors} * RAW_SECTOR_SIZE; at += 2) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    const bool up = (x >> 16) & 1;
    buffer[at] = up ? 0x01 : 0xFF;
    buffer[at + 1] = up ? 0x00 : 0xFF;
  }
}

uint16_t smallerPiece(uint16_t refused) { return static_cast<uint16_t>(refused == 3 ? 2 : refused / 2); }

uint32_t readInPieces(PieceReader read, void* context, int32_t start, uint16_t count, uint16_t* pieceSectors,
                      uint8_t* buffer, uint8_t* scratch, SplitCounts* counts) {
  const uint32_t rc = readPasses(read, context, start, count, pieceSectors, buffer, scratch, counts);
  if (rc != NO_ERROR) fillUnplaceable(buffer, count, counts->commands ^ static_cast<uint32_t>(start));
  return rc;
}
