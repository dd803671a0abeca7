// Reads split for a host that limits transfers: against a drive whose every
// read lands where a script says, the chunk handed over is one continuous
// stretch of the disc or no chunk at all, at a bounded cost in reads.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/little_endian.h"
#include "base/sectors.h"
#include "platform/cdio/split_read.h"
#include "platform/virtual/disc_content.h"
#include "platform_test_support.h"

using namespace platform_test;

namespace {

// A drive whose n-th read is shifted by shifts[n] stereo samples (reads past
// the list land true), behind a host that refuses reads of more than
// hostLimit sectors. Refused reads draw no shift and are not counted as reads.
struct ScriptedDrive {
  VirtualDriveConfig disc;
  std::vector<int32_t> shifts;
  uint16_t hostLimit = 0;
  uint32_t failingRead = ~0u;  // this read fails as a bad sector
  uint32_t reads = 0;
  uint32_t refusals = 0;
};

uint32_t scriptedRead(void* context, int32_t start, uint16_t count, uint8_t* buffer, bool* refused) {
  ScriptedDrive* d = static_cast<ScriptedDrive*>(context);
  *refused = d->hostLimit != 0 && count > d->hostLimit;
  if (*refused) {
    d->refusals += 1;
    return ERROR_READ_FAULT;
  }
  const uint32_t n = d->reads++;
  if (n == d->failingRead) return ERROR_CRC;
  const int64_t shift = n < d->shifts.size() ? d->shifts[n] : 0;
  readDiscBytes(d->disc, int64_t{start} * RAW_SECTOR_SIZE + shift * 4, buffer, size_t{count} * RAW_SECTOR_SIZE);
  return NO_ERROR;
}

std::vector<uint8_t> discAt(const VirtualDriveConfig& disc, int32_t start, uint16_t count, int32_t shift) {
  std::vector<uint8_t> bytes(size_t{count} * RAW_SECTOR_SIZE);
  readDiscBytes(disc, int64_t{start} * RAW_SECTOR_SIZE + shift * 4, bytes.data(), bytes.size());
  return bytes;
}

// What a failed read leaves: every sample +1 or -1.
bool lowestNoise(const std::vector<uint8_t>& chunk) {
  for (size_t at = 0; at < chunk.size(); at += 2) {
    const uint16_t sample = readLe16(chunk.data() + at);
    if (sample != 0x0001 && sample != 0xFFFF) return false;
  }
  return true;
}

constexpr int32_t START = 1000;
constexpr int32_t NOT_CONTINUOUS = INT32_MIN;

struct SplitCase {
  const char* name;
  std::string disc;            // the .vdrive description of the disc
  uint16_t count;              // sectors asked for from START
  uint16_t piece;              // the piece size the read starts with
  std::vector<int32_t> shifts;
  uint16_t hostLimit;
  uint32_t failingRead;
  uint32_t rc;
  int32_t chunkShift;   // the chunk is the disc at this shift in samples; NOT_CONTINUOUS for none
  uint32_t reads;       // reads sent, refused ones not counted
  uint16_t pieceAfter;
  uint32_t unproven;
};

const std::string MUSIC = "tracks = 4000\nseed = 3\n";

}  // namespace

TEST(SplitRead, HandsOverOneContinuousStretchOrNothing) {
  const uint32_t ALL_TRIES = SPLIT_ROUNDS * (1 + PIECE_TRIES);
  const SplitCase cases[] = {
      {"a drive that does not stray: three pieces, each overlapping the one before by a sector", MUSIC, 27, 13, {},
       0, ~0u, NO_ERROR, 0, 3, 13, 0},
      {"every piece shifted alike: the first piece's shift, continued", MUSIC, 27, 13, {-5, -5, -5}, 0, ~0u,
       NO_ERROR, -5, 3, 13, 0},
      {"a stray piece is read again", MUSIC, 27, 13, {0, 7, 0, 0}, 0, ~0u, NO_ERROR, 0, 4, 13, 0},
      {"a stray first piece: the read starts over", MUSIC, 27, 13, {9, 0, 0, 0, 0, 0, 0}, 0, ~0u, NO_ERROR, 0,
       1 + PIECE_TRIES + 3, 13, 0},
      {"pieces that never continue each other: a failed read", MUSIC, 27, 13,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}, 0, ~0u, ERROR_READ_FAULT, NOT_CONTINUOUS,
       ALL_TRIES, 13, 0},
      {"a host that refuses the piece size: smaller pieces", MUSIC, 27, 13, {}, 6, ~0u, NO_ERROR, 0, 6, 6, 0},
      {"a failed piece gives its own code", MUSIC, 27, 13, {}, 0, 1, ERROR_CRC, NOT_CONTINUOUS, 2, 13, 0},
      // Sectors 1010-1012 are silent: an overlap of 1012 alone matches at a
      // shift back into the silence; reaching back to 1009 it does not.
      {"a silent overlap reaches back to sound", MUSIC + "silence = 1010-1012\n", 25, 13, {0, -40, 0}, 0, ~0u,
       NO_ERROR, 0, 4, 13, 0},
      {"silence beyond a piece's reach: the piece is taken unproven", MUSIC + "silence = 1001-1012\n", 25, 13,
       {0, 0}, 0, ~0u, NO_ERROR, 0, 2, 13, 1},
      // The silent sector read again still shows a piece that began late:
      // the sound after it moves into it.
      {"silence beyond a piece's reach, a late piece: read again", MUSIC + "silence = 1001-1012\n", 25, 13,
       {0, 40, 0}, 0, ~0u, NO_ERROR, 0, 3, 13, 1},
      {"pieces of one sector cannot overlap: taken unproven", MUSIC, 4, 1, {}, 0, ~0u, NO_ERROR, 0, 4, 1, 3},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedDrive drive{parsed(c.disc), c.shifts, c.hostLimit, c.failingRead};
    std::vector<uint8_t> chunk(size_t{c.count} * RAW_SECTOR_SIZE, 0xEE);
    std::vector<uint8_t> scratch(size_t{c.piece} * RAW_SECTOR_SIZE);
    uint16_t piece = c.piece;
    SplitCounts counts;
    EXPECT_EQ(readInPieces(scriptedRead, &drive, START, c.count, &piece, chunk.data(), scratch.data(), &counts),
              c.rc);
    EXPECT_EQ(drive.reads, c.reads);
    EXPECT_EQ(counts.commands, drive.reads + drive.refusals);
    EXPECT_EQ(piece, c.pieceAfter);
    EXPECT_EQ(counts.unprovenPieces, c.unproven);
    EXPECT_EQ(counts.chunks, c.rc == NO_ERROR ? 1u : 0u);
    EXPECT_EQ(counts.discontinuous, c.rc == ERROR_READ_FAULT ? 1u : 0u);
    if (c.chunkShift == NOT_CONTINUOUS) {
      EXPECT_TRUE(lowestNoise(chunk));
    } else {
      EXPECT_TRUE(chunk == discAt(drive.disc, START, c.count, c.chunkShift));
    }
  }
}

TEST(SplitRead, TwoFailuresLeaveDifferentNoise) {
  // Noise that came out the same twice would match itself as the disc does.
  ScriptedDrive drive{parsed(MUSIC), {}, 0, 0};
  std::vector<uint8_t> first(27 * RAW_SECTOR_SIZE);
  std::vector<uint8_t> second(27 * RAW_SECTOR_SIZE);
  std::vector<uint8_t> scratch(13 * RAW_SECTOR_SIZE);
  uint16_t piece = 13;
  SplitCounts counts;
  EXPECT_EQ(readInPieces(scriptedRead, &drive, START, 27, &piece, first.data(), scratch.data(), &counts), ERROR_CRC);
  drive.failingRead = drive.reads;
  EXPECT_EQ(readInPieces(scriptedRead, &drive, START, 27, &piece, second.data(), scratch.data(), &counts), ERROR_CRC);
  EXPECT_TRUE(lowestNoise(first));
  EXPECT_TRUE(lowestNoise(second));
  size_t same = 0;
  for (size_t at = 0; at < first.size(); at += 2) same += first[at] == second[at];
  EXPECT_LT(same, first.size() / 2 * 6 / 10);
}

TEST(SplitRead, SmallerPieces) {
  const uint16_t refused[] = {27, 26, 13, 6, 4, 3, 2};
  const uint16_t next[] = {13, 13, 6, 3, 2, 2, 1};
  for (size_t i = 0; i < sizeof refused / sizeof refused[0]; ++i) {
    SCOPED_TRACE(refused[i]);
    EXPECT_EQ(smallerPiece(refused[i]), next[i]);
  }
}
