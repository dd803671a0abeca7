// A raw read that fails is made again in smaller pieces: every sector that
// can be read arrives, each one that cannot is zeros and is named.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "base/sectors.h"
#include "cdrom/cd_drive.h"

namespace {

// A drive whose sector s holds the byte s + 1 throughout, and whose every
// read that touches a bad sector fails, leaving the buffer full of 0xEE.
std::set<int32_t> badSectors;
std::vector<std::pair<int32_t, uint16_t>> reads;  // start and count of every read attempt

ApiRet fakeOpen(const char*, HFile* handle, uint32_t* action, uint32_t, uint32_t, uint32_t, uint32_t, void*) {
  *handle = 5;
  *action = 1;
  return 0;
}

ApiRet fakeIOCtl(HFile, uint32_t, uint32_t, void* parameters, uint32_t, uint32_t*, void* data, uint32_t, uint32_t*) {
  const uint8_t* p = static_cast<const uint8_t*>(parameters);
  const uint16_t count = static_cast<uint16_t>(p[5] | p[6] << 8);
  const int32_t start = static_cast<int32_t>(p[7] | p[8] << 8 | p[9] << 16 | static_cast<uint32_t>(p[10]) << 24);
  reads.push_back({start, count});
  uint8_t* out = static_cast<uint8_t*>(data);
  for (int32_t s = start; s < start + count; ++s) {
    if (badSectors.count(s) != 0) {
      std::memset(out, 0xEE, size_t{count} * RAW_SECTOR_SIZE);
      return 23;
    }
  }
  for (uint16_t i = 0; i < count; ++i) std::memset(out + size_t{i} * RAW_SECTOR_SIZE, (start + i + 1) & 0xFF, RAW_SECTOR_SIZE);
  return 0;
}

ApiRet fakeClose(HFile) { return 0; }
ApiRet fakeSleep(uint32_t) { return 0; }
const CdSystemCalls FAKE_CALLS = {fakeOpen, fakeIOCtl, fakeClose, fakeSleep};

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
    reads.clear();
    CdDrive drive;
    drive.calls = &FAKE_CALLS;
    std::vector<uint8_t> buffer(CHUNK_BYTES, 0x55);
    uint32_t unread = 0xFFFFFFFF;
    testing::internal::CaptureStderr();
    const uint32_t rc = readLongInPieces(drive, 100, CHUNK_SECTORS, buffer.data(), &unread);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(unread, c.unread);
    EXPECT_EQ(rc, c.unread == 0 ? 0u : 23u);
    for (uint32_t i = 0; i < CHUNK_SECTORS; ++i) {
      const uint8_t expected = (c.unread >> i & 1) != 0 ? 0 : static_cast<uint8_t>(100 + i + 1);
      const std::vector<uint8_t> sector(buffer.begin() + i * RAW_SECTOR_SIZE, buffer.begin() + (i + 1) * RAW_SECTOR_SIZE);
      EXPECT_EQ(sector, std::vector<uint8_t>(RAW_SECTOR_SIZE, expected)) << "sector " << i;
    }
    // A chunk that reads whole is read once; a failing read takes its eleven attempts.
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
      EXPECT_EQ(failing % 11, 0u);
      EXPECT_NE(err.find("Err: DosDevIOCtl 0x80 0x72 failed. RC=23\n"), std::string::npos);
    }
    // No read reaches outside the chunk.
    for (const auto& [start, count] : reads) {
      EXPECT_GE(start, 100);
      EXPECT_LE(start + count, 127);
    }
  }
}

}  // namespace
