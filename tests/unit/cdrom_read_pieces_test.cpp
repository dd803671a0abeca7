// A raw read that fails is made again in smaller pieces: every sector that
// can be read arrives, each one that cannot is zeros and is named.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "base/return_codes.h"
#include "base/sectors.h"
#include "cdrom/cd_drive.h"
#include "scripted_system.h"

namespace {

// A drive whose sector s holds the byte s + 1 throughout, and whose every
// read that touches a bad sector fails, leaving the buffer full of 0xEE.
std::set<int32_t> badSectors;

uint32_t answerRead(const SystemRequest& request, uint8_t* out) {
  const ReadLongPacket read = request.read();
  const int32_t start = read.startSector;
  const uint16_t count = read.sectorCount;
  for (int32_t s = start; s < start + count; ++s) {
    if (badSectors.count(s) != 0) {
      std::memset(out, 0xEE, size_t{count} * RAW_SECTOR_SIZE);
      return 23;
    }
  }
  for (uint16_t i = 0; i < count; ++i) std::memset(out + size_t{i} * RAW_SECTOR_SIZE, (start + i + 1) & 0xFF, RAW_SECTOR_SIZE);
  return 0;
}

// Reads the chunk at sector 100 in pieces from the scripted system; gives
// the return code, with the unread bits, the buffer and what was printed.
uint32_t readChunkAt100(ScriptedSystem& system, std::vector<uint8_t>* buffer, uint32_t* unread, std::string* err) {
  CdDrive drive;
  useScriptedSystem(&drive, &system);
  buffer->assign(CHUNK_BYTES, 0x55);
  *unread = 0xFFFFFFFF;
  testing::internal::CaptureStderr();
  const uint32_t rc = readLongInPieces(drive, 100, CHUNK_SECTORS, buffer->data(), unread);
  *err = testing::internal::GetCapturedStderr();
  stopScriptedSystem();
  return rc;
}

TEST(ReadInPieces, EveryReadableSectorArrivesAndEachUnreadableOneIsZeros) {
  struct Case {
    const char* name;
    std::set<int32_t> bad;
    uint32_t unread;  // bit i: sector 100 + i
  };
  const Case cases[] = {
      {"no bad sector", {}, 0},
      {"the first sector", {100}, 1u << 0},
      {"the last sector", {126}, 1u << 26},
      {"one in the middle", {113}, 1u << 13},
      {"two apart", {101, 120}, 1u << 1 | 1u << 20},
      {"a run of three", {110, 111, 112}, 7u << 10},
      {"every sector", {}, (1u << 27) - 1},
      {"outside the chunk", {99, 127}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    badSectors = c.bad;
    if (std::string(c.name) == "every sector")
      for (int32_t s = 100; s < 127; ++s) badSectors.insert(s);
    ScriptedSystem system;
    system.respond = answerRead;
    std::vector<uint8_t> buffer;
    uint32_t unread = 0;
    std::string err;
    const uint32_t rc = readChunkAt100(system, &buffer, &unread, &err);
    std::vector<std::pair<int32_t, uint16_t>> reads;  // start and count of every read attempt
    for (const SystemRequest& r : system.requests) reads.push_back({r.read().startSector, r.read().sectorCount});
    EXPECT_EQ(unread, c.unread);
    EXPECT_EQ(rc, c.unread == 0 ? 0u : 23u);
    for (uint32_t i = 0; i < CHUNK_SECTORS; ++i) {
      const uint8_t expected = (c.unread >> i & 1) != 0 ? 0 : static_cast<uint8_t>(100 + i + 1);
      const std::vector<uint8_t> sector(buffer.begin() + i * RAW_SECTOR_SIZE, buffer.begin() + (i + 1) * RAW_SECTOR_SIZE);
      EXPECT_EQ(sector, std::vector<uint8_t>(RAW_SECTOR_SIZE, expected)) << "sector " << i;
    }
    // A chunk that reads whole is read once; a failing read is made once at
    // each size, as the drive has tried hard at it already, and never again.
    size_t failing = 0;
    for (const auto& [start, count] : reads)
      for (int32_t s = start; s < start + count; ++s)
        if (badSectors.count(s) != 0) {
          ++failing;
          break;
        }
    if (c.unread == 0) {
      EXPECT_EQ(reads.size(), 1u);
      EXPECT_EQ(err, "");
    } else {
      std::set<std::pair<int32_t, uint16_t>> distinct(reads.begin(), reads.end());
      size_t failingDistinct = 0;
      for (const auto& [start, count] : distinct)
        for (int32_t s = start; s < start + count; ++s)
          if (badSectors.count(s) != 0) {
            ++failingDistinct;
            break;
          }
      EXPECT_EQ(failing, failingDistinct);
      EXPECT_NE(err.find("Err: DosDevIOCtl 0x80 0x72 failed. RC=23\n"), std::string::npos);
    }
    // No read reaches outside the chunk.
    for (const auto& [start, count] : reads) {
      EXPECT_GE(start, 100);
      EXPECT_LE(start + count, 127);
    }
  }
}

// A disc whose every byte differs from its neighbours, so that a read that
// began elsewhere never matches in place.
uint8_t discByte(int64_t position) { return static_cast<uint8_t>((static_cast<uint64_t>(position) * 2654435761u) >> 13); }

TEST(ReadInPieces, PiecesAreKeptSideBySideOnlyWhenAReadAcrossTheirBoundaryShowsThemContinuous) {
  struct Case {
    const char* name;
    // Where a read of count sectors from start begins, in bytes from where it was asked.
    int32_t (*shift)(int32_t start, uint16_t count);
    uint32_t rc;
    uint32_t unread;  // bit i: sector 100 + i
    int32_t placedAt;  // the shift of the sectors that are kept
  };
  const Case cases[] = {
      {"every piece where asked", [](int32_t, uint16_t) { return 0; }, 0, 0, 0},
      {"every piece 100 bytes late, as one read would be", [](int32_t, uint16_t) { return 100; }, 0, 0, 100},
      {"the later half of the chunk always elsewhere",
       [](int32_t start, uint16_t count) { return start >= 113 && count < CHUNK_SECTORS ? 8 : 0; }, ERROR_READ_FAULT,
       ((1u << 14) - 1) << 13, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSystem system;
    system.respond = [&c](const SystemRequest& request, uint8_t* data) -> uint32_t {
      const ReadLongPacket read = request.read();
      if (read.sectorCount == CHUNK_SECTORS) return ERROR_READ_FAULT;  // only the whole chunk fails
      const int64_t from = int64_t{read.startSector} * RAW_SECTOR_SIZE + c.shift(read.startSector, read.sectorCount);
      for (size_t i = 0; i < size_t{read.sectorCount} * RAW_SECTOR_SIZE; ++i) data[i] = discByte(from + i);
      return 0;
    };
    std::vector<uint8_t> buffer;
    uint32_t unread = 0;
    std::string err;
    const uint32_t rc = readChunkAt100(system, &buffer, &unread, &err);
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(unread, c.unread);
    for (uint32_t i = 0; i < CHUNK_SECTORS; ++i) {
      SCOPED_TRACE("sector " + std::to_string(100 + i));
      const bool kept = (c.unread >> i & 1) == 0;
      std::vector<uint8_t> expected(RAW_SECTOR_SIZE, 0);
      if (kept)
        for (uint32_t b = 0; b < RAW_SECTOR_SIZE; ++b)
          expected[b] = discByte(int64_t{100 + i} * RAW_SECTOR_SIZE + c.placedAt + b);
      EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer.begin() + i * RAW_SECTOR_SIZE));
    }
  }
}

}  // namespace
