// DosDevIOCtl: the answers to each request the drive layer makes, and the
// codes for bad handles and bad packets.
#include <gtest/gtest.h>

#include "base/sectors.h"
#include "platform/virtual/disc_content.h"
#include "platform_test_support.h"

using namespace platform_test;

namespace {

class Ioctl : public ::testing::Test {
 protected:
  // The drive is made from a description in memory, with no file, letter or variable involved. The
  // description is kept so that tests can compute the bytes a read should return.
  void SetUp() override {
    config = parsed("tracks = 2250 1800 300:data 2250\nseed = 7\n");
    handle = installVirtualDrive(config);
    ASSERT_NE(handle, 0u);
  }
  // The close must succeed, so a test may not close the shared handle itself.
  void TearDown() override { EXPECT_EQ(DosClose(handle), NO_ERROR); }
  VirtualDriveConfig config;
  HFile handle = 0;
};

TEST_F(Ioctl, WordRequestsAnswerAndWriteBackTheirLengths) {
  char parameters[4] = {'C', 'D', '0', '1'};
  uint8_t data[4] = {0, 0, 0, 0};
  // Both lengths start at a value that is not the answer, so the 4 found afterwards must have been
  // written by the call.
  uint32_t parameterLength = 99;
  uint32_t dataLength = 99;
  ASSERT_EQ(DosDevIOCtl(handle, IOCTL_CDROMDISK, CDROMDISK_DEVICESTATUS, parameters, 4,
                        &parameterLength, data, 4, &dataLength),
            NO_ERROR);
  EXPECT_EQ(readLe32(data), 0x20000294u);
  EXPECT_EQ(parameterLength, 4u);
  EXPECT_EQ(dataLength, 4u);

  uint32_t word = 0;
  EXPECT_EQ(wordRequest(handle, CDROMDISK_GETDRIVER, &word), NO_ERROR);
  EXPECT_EQ(wordRequest(handle, CDROMDISK_GETVOLUMESIZE, &word), NO_ERROR);
  // The size is the sum of the track lengths, the data track included: 6600 sectors.
  EXPECT_EQ(word, 2250u + 1800 + 300 + 2250);
}

// A null pointer for either length means that the caller does not want it back; the request is
// still answered in full.
TEST_F(Ioctl, LengthVariablesMayBeAbsent) {
  char parameters[4] = {'C', 'D', '0', '1'};
  uint8_t data[4] = {0, 0, 0, 0};
  EXPECT_EQ(DosDevIOCtl(handle, IOCTL_CDROMDISK, CDROMDISK_GETVOLUMESIZE, parameters, 4, nullptr,
                        data, 4, nullptr),
            NO_ERROR);
  EXPECT_EQ(readLe32(data), 6600u);
}

TEST_F(Ioctl, ReadLongWithDataLengthFourFillsEverySectorAndNoMore) {
  const uint16_t count = CHUNK_SECTORS;
  // The 16 bytes past the last sector are a guard: they must still hold 0xEE after the read.
  std::vector<uint8_t> buffer(count * RAW_SECTOR_SIZE + 16, 0xEE);
  // After the signature come the addressing mode, the sector count in two bytes and the first
  // sector in four, low byte first: 0x10, 0x01 is 0x110 = 272. The high byte of the count is fixed
  // at 0, so the count must fit in one byte; being a constant, a larger one would not compile.
  uint8_t p[14] = {'C', 'D', '0', '1', 0, count, 0, 0x10, 0x01, 0, 0, 0, 0, 0};  // sector 272
  uint32_t parameterLength = 14;
  uint32_t dataLength = 4;
  // The data length of 4 passed here does not limit the read: the count in the packet decides how
  // much is written. The caller must therefore provide room for every sector asked for. On return
  // the length variable holds the true number of bytes.
  ASSERT_EQ(DosDevIOCtl(handle, IOCTL_CDROMDISK, CDROMDISK_READLONG, p, 14, &parameterLength,
                        buffer.data(), 4, &dataLength),
            NO_ERROR);
  std::vector<uint8_t> expected(count * RAW_SECTOR_SIZE);
  readDiscBytes(config, 272 * int64_t{RAW_SECTOR_SIZE}, expected.data(), expected.size());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer.begin()));
  for (size_t i = expected.size(); i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 0xEE);
  EXPECT_EQ(parameterLength, 14u);
  EXPECT_EQ(dataLength, CHUNK_BYTES);
}

// The two maxima are the lengths told to the call and may be smaller than the real buffers. This
// is how a packet is made to look short.
struct BadRequest {
  const char* what;
  uint32_t category;
  uint32_t function;
  std::vector<uint8_t> parameters;
  uint32_t parameterMax;
  uint32_t dataMax;
  ApiRet expected;
};

// Asks for one sector, sector 0, so that with three zeros the packet is valid and a case can spoil
// one field at a time.
std::vector<uint8_t> readPacket(uint8_t mode, uint8_t interleave, uint8_t skip) {
  return {'C', 'D', '0', '1', mode, 1, 0, 0, 0, 0, 0, 0, interleave, skip};
}

TEST_F(Ioctl, BadRequestsGetCodesAndLeaveTheDataAlone) {
  const std::vector<uint8_t> sig = {'C', 'D', '0', '1'};
  const std::vector<uint8_t> badSig = {'C', 'D', '0', '2'};
  const std::vector<uint8_t> track1 = {'C', 'D', '0', '1', 1};
  // A function number has a meaning only within its category: 61h identifies the driver under 80h
  // and describes the disc under 81h. The two C2 cases fix an order: 13 bytes of parameters are a
  // bad parameter, and only a complete packet gets the answer that the drive lacks the function.
  // The disc has four tracks, so track 5 is the first one past the end.
  const BadRequest cases[] = {
      {"status, bad signature", 0x80, 0x60, badSig, 4, 4, ERROR_INVALID_PARAMETER},
      {"status, lowercase signature", 0x80, 0x60, {'c', 'd', '0', '1'}, 4, 4,
       ERROR_INVALID_PARAMETER},
      {"status, short parameters", 0x80, 0x60, sig, 3, 4, ERROR_INVALID_PARAMETER},
      {"status, short data", 0x80, 0x60, sig, 4, 3, ERROR_INVALID_PARAMETER},
      {"identify, bad signature", 0x80, 0x61, badSig, 4, 4, ERROR_INVALID_PARAMETER},
      {"size, short parameters", 0x80, 0x78, sig, 0, 4, ERROR_INVALID_PARAMETER},
      {"size, short data", 0x80, 0x78, sig, 4, 2, ERROR_INVALID_PARAMETER},
      {"read, short parameters", 0x80, 0x72, readPacket(0, 0, 0), 13, 4,
       ERROR_INVALID_PARAMETER},
      {"read, bad signature", 0x80, 0x72, {'X', 'D', '0', '1', 0, 1, 0, 0, 0, 0, 0, 0, 0, 0},
       14, 4, ERROR_INVALID_PARAMETER},
      {"read, short data", 0x80, 0x72, readPacket(0, 0, 0), 14, 3, ERROR_INVALID_PARAMETER},
      {"read, MSF addressing", 0x80, 0x72, readPacket(1, 0, 0), 14, 4, ERROR_INVALID_PARAMETER},
      {"read, interleave size", 0x80, 0x72, readPacket(0, 2, 0), 14, 4, ERROR_INVALID_PARAMETER},
      {"read, interleave skip", 0x80, 0x72, readPacket(0, 0, 1), 14, 4, ERROR_INVALID_PARAMETER},
      {"disk info, short data", 0x81, 0x61, sig, 4, 7, ERROR_INVALID_PARAMETER},
      {"disk info, bad signature", 0x81, 0x61, badSig, 4, 8, ERROR_INVALID_PARAMETER},
      {"track info, no track byte", 0x81, 0x62, track1, 4, 5, ERROR_INVALID_PARAMETER},
      {"track info, short data", 0x81, 0x62, track1, 5, 4, ERROR_INVALID_PARAMETER},
      {"track info, track 0", 0x81, 0x62, {'C', 'D', '0', '1', 0}, 5, 5,
       ERROR_INVALID_PARAMETER},
      {"track info, past the last", 0x81, 0x62, {'C', 'D', '0', '1', 5}, 5, 5,
       ERROR_INVALID_PARAMETER},
      {"unknown function 80h/74h", 0x80, 0x74, sig, 4, 4, ERROR_INVALID_FUNCTION},
      {"read with C2, short parameters", 0x80, 0x73, readPacket(0, 0, 0), 13, 4, ERROR_INVALID_PARAMETER},
      {"read with C2, drive without C2", 0x80, 0x73, readPacket(0, 0, 0), 14, 4, ERROR_INVALID_FUNCTION},
      {"unknown function 81h/60h", 0x81, 0x60, sig, 4, 4, ERROR_INVALID_FUNCTION},
      {"unknown category 82h", 0x82, 0x60, sig, 4, 4, ERROR_INVALID_CATEGORY},
      {"unknown category 08h", 0x08, 0x72, readPacket(0, 0, 0), 14, 4, ERROR_INVALID_CATEGORY},
  };
  for (const BadRequest& c : cases) {
    // The call takes a pointer to writable parameters, so each case hands over a copy of its
    // constant packet.
    std::vector<uint8_t> parameters = c.parameters;
    // Room for a whole sector, so a read that wrongly went through would show as changed bytes and
    // not overrun the buffer.
    std::vector<uint8_t> data(RAW_SECTOR_SIZE, 0xEE);
    uint32_t parameterLength = 77;
    uint32_t dataLength = 77;
    EXPECT_EQ(DosDevIOCtl(handle, c.category, c.function, parameters.data(), c.parameterMax,
                          &parameterLength, data.data(), c.dataMax, &dataLength),
              c.expected)
        << c.what;
    EXPECT_EQ(std::count(data.begin(), data.end(), 0xEE), static_cast<long>(data.size()))
        << c.what;
    // The lengths are written back on success alone; after a refusal they keep what the caller put
    // there.
    EXPECT_EQ(parameterLength, 77u) << c.what;
    EXPECT_EQ(dataLength, 77u) << c.what;
  }
}

// The stated lengths are large enough in each call, so the null pointer alone causes the refusal.
TEST_F(Ioctl, MissingPacketsAreBadParameters) {
  char parameters[14] = {'C', 'D', '0', '1', 0, 1};
  uint8_t data[8] = {0};
  EXPECT_EQ(DosDevIOCtl(handle, 0x80, 0x60, nullptr, 4, nullptr, data, 4, nullptr),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(DosDevIOCtl(handle, 0x80, 0x60, parameters, 4, nullptr, nullptr, 4, nullptr),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(DosDevIOCtl(handle, 0x80, 0x72, parameters, 14, nullptr, nullptr, 4, nullptr),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(DosDevIOCtl(handle, 0x81, 0x61, parameters, 4, nullptr, nullptr, 8, nullptr),
            ERROR_INVALID_PARAMETER);
}

TEST_F(Ioctl, ReadsOutsideTheDiscAreSectorNotFound) {
  std::vector<uint8_t> buffer(2 * RAW_SECTOR_SIZE, 0xEE);
  // The whole range must lie on the disc of sectors 0 to 6599. The first read starts one too
  // early, the second ends one too late, and for the third the sum of start and count does not fit
  // in 32 signed bits.
  EXPECT_EQ(readLong(handle, -1, 2, buffer.data()), ERROR_SECTOR_NOT_FOUND);
  EXPECT_EQ(readLong(handle, 6599, 2, buffer.data()), ERROR_SECTOR_NOT_FOUND);
  EXPECT_EQ(readLong(handle, 0x7FFFFFFF, 2, buffer.data()), ERROR_SECTOR_NOT_FOUND);
  // Sector 6599 exists, yet it was not copied either: a range that is partly outside is refused
  // before any byte is written.
  EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0xEE), static_cast<long>(buffer.size()));
  EXPECT_EQ(readLong(handle, 6598, 2, buffer.data()), NO_ERROR);  // the last two sectors
  // An empty read is accepted even at 6600, one past the last sector.
  EXPECT_EQ(readLong(handle, 6600, 0, buffer.data()), NO_ERROR);  // nothing asked, nothing read
}

TEST(IoctlHandles, RequestsOnHandlesNotOpenAreInvalidHandle) {
  char parameters[4] = {'C', 'D', '0', '1'};
  uint8_t data[4] = {0};
  // 1 and DEVICE_TABLE_SIZE are the ends of the valid range and are invalid only because nothing
  // is open there, so this test depends on earlier ones closing their handles.
  for (HFile h : {0u, 1u, DEVICE_TABLE_SIZE, DEVICE_TABLE_SIZE + 1, 0xFFFFFFFFu}) {
    EXPECT_EQ(DosDevIOCtl(h, 0x80, 0x60, parameters, 4, nullptr, data, 4, nullptr),
              ERROR_INVALID_HANDLE)
        << h;
    // The handle is checked before anything else in the request.
    EXPECT_EQ(DosDevIOCtl(h, 0x99, 0x99, nullptr, 0, nullptr, nullptr, 0, nullptr),
              ERROR_INVALID_HANDLE)
        << h;
  }
}

}  // namespace
