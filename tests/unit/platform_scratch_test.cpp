// The drive's scratches and C2 error pointers: which bytes a read gets
// wrong, how often and with what value, and what the pointers say of them.
#include <gtest/gtest.h>

#include <vector>

#include "base/drive_bits.h"
#include "base/sectors.h"
#include "platform/virtual/disc_content.h"
#include "platform/virtual/virtual_drive.h"
#include "platform_test_support.h"

using namespace platform_test;

namespace {

// A device made from a description, released at the end of the test.
struct Device {
  explicit Device(const std::string& text) : config(parsed(text)) { EXPECT_EQ(makeVirtualDrive(config, &device), 0u); }
  ~Device() { device.release(device.state); }
  VirtualDriveConfig config;
  CdDevice device{};
};

struct Read {
  uint32_t rc = 0;
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> pointers;
};

Read readWithPointers(Device& d, int32_t start, uint16_t count) {
  Read r;
  r.bytes.assign(size_t{count} * RAW_SECTOR_SIZE, 0xEE);
  r.pointers.assign(size_t{count} * C2_POINTER_BYTES, 0xEE);
  r.rc = d.device.readRawC2(d.device.state, start, count, r.bytes.data(), r.pointers.data());
  return r;
}

std::vector<uint8_t> disc(const Device& d, int32_t start, uint16_t count) {
  std::vector<uint8_t> out(size_t{count} * RAW_SECTOR_SIZE);
  readDiscBytes(d.config, int64_t{start} * RAW_SECTOR_SIZE, out.data(), out.size());
  return out;
}

bool flaggedAt(const std::vector<uint8_t>& pointers, size_t p) { return (pointers[p / 8] & (0x80u >> (p % 8))) != 0; }

// The places where a read differs from the disc, and where its pointers are set.
struct Places {
  std::vector<size_t> wrong;
  std::vector<size_t> flagged;
};

Places placesOf(const Device& d, const Read& r, int32_t start) {
  const std::vector<uint8_t> truth = disc(d, start, static_cast<uint16_t>(r.bytes.size() / RAW_SECTOR_SIZE));
  Places p;
  for (size_t i = 0; i < truth.size(); ++i) {
    if (truth[i] != r.bytes[i]) p.wrong.push_back(i);
    if (!r.pointers.empty() && flaggedAt(r.pointers, i)) p.flagged.push_back(i);
  }
  return p;
}

TEST(Scratch, EachSectorHasItsPlacesMisreadOnEveryReadAtFullShare) {
  Device d("tracks = 300\nscratch = 100-103:7\nc2 = exact\n");
  // Sectors 98 to 105: the scratch's four sectors and two either side.
  const Read first = readWithPointers(d, 98, 8);
  ASSERT_EQ(first.rc, 0u);
  const Places p = placesOf(d, first, 98);
  ASSERT_EQ(p.wrong.size(), 28u);
  for (size_t place : p.wrong) {
    EXPECT_GE(place, 2 * RAW_SECTOR_SIZE);
    EXPECT_LT(place, 6 * RAW_SECTOR_SIZE);
  }
  EXPECT_EQ(p.flagged, p.wrong);
  // The same places and, being fixed, the same wrong values on the next read.
  const Read second = readWithPointers(d, 98, 8);
  EXPECT_EQ(second.bytes, first.bytes);
  EXPECT_EQ(second.pointers, first.pointers);
}

TEST(Scratch, ValuesAndSharesAsDescribed) {
  struct Case {
    const char* name;
    const char* keys;
    bool sameEachRead;    // two reads give the same bytes
    size_t fewestWrong;   // over 20 reads of the 4 sectors of 50 places each
    size_t mostWrong;
  };
  const Case cases[] = {
      {"fixed values, every read", "scratch_values = fixed\n", true, 20 * 200, 20 * 200},
      {"fresh values, every read", "scratch_values = fresh\n", false, 20 * 200, 20 * 200},
      {"fresh values, a quarter of the reads", "scratch_values = fresh\nscratch_misread = 0.25\n", false, 800, 1200},
      {"never misread", "scratch_misread = 0\n", true, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Device d(std::string("tracks = 300\nscratch = 100-103:50\nc2 = exact\n") + c.keys);
    Read previous;
    size_t wrong = 0;
    bool allSame = true;
    for (int i = 0; i < 20; ++i) {
      const Read r = readWithPointers(d, 100, 4);
      ASSERT_EQ(r.rc, 0u);
      const Places p = placesOf(d, r, 100);
      wrong += p.wrong.size();
      EXPECT_EQ(p.flagged, p.wrong);
      if (i > 0) allSame = allSame && r.bytes == previous.bytes;
      previous = r;
    }
    EXPECT_EQ(allSame, c.sameEachRead);
    EXPECT_GE(wrong, c.fewestWrong);
    EXPECT_LE(wrong, c.mostWrong);
  }
}

TEST(Scratch, ScratchesAreOnTheDiscWhereverAReadBegins) {
  // A read offset moves what a read delivers; the misread bytes move with the disc's.
  Device d("tracks = 300\nscratch = 100:3\nread_offset = 588\nc2 = exact\n");
  const Read r = readWithPointers(d, 101, 1);  // delivers the disc's sector 100
  ASSERT_EQ(r.rc, 0u);
  std::vector<uint8_t> truth(RAW_SECTOR_SIZE);
  readDiscBytes(d.config, 100 * int64_t{RAW_SECTOR_SIZE}, truth.data(), truth.size());
  size_t wrong = 0;
  for (size_t i = 0; i < truth.size(); ++i) wrong += truth[i] != r.bytes[i];
  EXPECT_EQ(wrong, 3u);
}

TEST(C2, EachModelFlagsAsDescribed) {
  struct Case {
    const char* name;
    const char* c2;
    bool refused;
    bool flagsEveryMisread;
    bool flagsOnlyMisreads;
  };
  const Case cases[] = {
      {"none", "c2 = none\n", true, false, false},
      {"exact", "c2 = exact\n", false, true, true},
      {"missing every flag", "c2 = miss:1\n", false, false, true},
      {"a false flag in every sector", "c2 = false:1\n", false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Device d(std::string("tracks = 300\nbyte_errors = 5\n") + c.c2);
    EXPECT_EQ((d.device.deviceStatus != nullptr), true);
    uint32_t status = 0;
    ASSERT_EQ(d.device.deviceStatus(d.device.state, &status), 0u);
    EXPECT_EQ((status & STATUS_READS_C2) != 0, !c.refused);
    const Read r = readWithPointers(d, 10, 3);
    if (c.refused) {
      EXPECT_EQ(r.rc, ERROR_INVALID_FUNCTION);
      EXPECT_EQ(r.bytes, std::vector<uint8_t>(3 * RAW_SECTOR_SIZE, 0xEE));
      continue;
    }
    ASSERT_EQ(r.rc, 0u);
    const Places p = placesOf(d, r, 10);
    EXPECT_EQ(p.wrong.size(), 5u);
    size_t flaggedWrong = 0;
    for (size_t w : p.wrong) flaggedWrong += flaggedAt(r.pointers, w);
    EXPECT_EQ(flaggedWrong == p.wrong.size(), c.flagsEveryMisread);
    EXPECT_EQ(p.flagged.size() == flaggedWrong, c.flagsOnlyMisreads);
    if (std::string(c.c2) == "c2 = false:1\n") {
      // One byte read right flagged in each of the three sectors.
      EXPECT_EQ(p.flagged.size(), 5u + 3u);
    }
  }
}

TEST(C2, PointersAreWorkedOutOnEveryReadSoTheDrawsRepeat) {
  // A read without pointers draws as one with them: the reads after it are the same.
  const std::string text = "tracks = 300\nbyte_errors = 3\njitter = 100\nc2 = miss:0.5\n";
  Device asked(text);
  Device plain(text);
  std::vector<uint8_t> ignored(2 * RAW_SECTOR_SIZE);
  (void)readWithPointers(asked, 20, 2);
  ASSERT_EQ(plain.device.readRaw(plain.device.state, 20, 2, ignored.data()), 0u);
  const Read a = readWithPointers(asked, 40, 2);
  const Read b = readWithPointers(plain, 40, 2);
  EXPECT_EQ(a.bytes, b.bytes);
  EXPECT_EQ(a.pointers, b.pointers);
}

TEST(C2, ACachedReadKeepsItsPointers) {
  Device d("tracks = 300\nbyte_errors = 4\ncache = 100\nc2 = exact\n");
  const Read first = readWithPointers(d, 50, 10);
  const Read again = readWithPointers(d, 52, 3);
  ASSERT_EQ(again.rc, 0u);
  EXPECT_TRUE(std::equal(again.bytes.begin(), again.bytes.end(), first.bytes.begin() + 2 * RAW_SECTOR_SIZE));
  EXPECT_TRUE(std::equal(again.pointers.begin(), again.pointers.end(), first.pointers.begin() + 2 * C2_POINTER_BYTES));
}

}  // namespace
