// The virtual drive's model: read jitter, corrupted bytes, failed reads,
// bad sectors, a missing disc, injected request failures and pacing, all
// repeatable from the model seed.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>

#include "base/sectors.h"
#include "platform/virtual/disc_content.h"
#include "platform_test_support.h"

using namespace platform_test;

namespace {

// Opens virtual drives from short descriptions, sends them requests and compares the answers with
// the disc content they were made from. Drive holds the config and the handle: read goes through
// the drive with its faults, while disc fetches the exact bytes for the same config. findShift
// ties the two together by searching for the displacement of a read. The random faults come from a
// generator inside the drive, so the order of requests matters and a fixed model_seed makes a test
// repeatable. Tests that need a clean start open a new Drive.
constexpr int64_t SECTOR = RAW_SECTOR_SIZE;

// An open drive for one description, closed at the end of the test.
class Drive {
 public:
  // The handle is opened from config_, which therefore has to be initialised first. A zero handle
  // means the drive could not be installed. The check is an EXPECT because gtest's fatal
  // assertions need a function returning void, which a constructor is not.
  explicit Drive(const std::string& text) : config_(parsed(text)), handle_(installVirtualDrive(config_)) {
    EXPECT_NE(handle_, 0u);
  }
  // The handle has one owner. A copied Drive would close it a second time, so the tests build each
  // one in place.
  ~Drive() { DosClose(handle_); }
  HFile handle() const { return handle_; }
  const VirtualDriveConfig& config() const { return config_; }
  ApiRet read(int32_t start, uint16_t count, std::vector<uint8_t>* out) const {
    // The buffer is filled with 0xEE before the request, so that a test can tell a failed read
    // that wrote nothing from one that left partial data. A count of 0 gives an empty buffer.
    out->assign(size_t{count} * RAW_SECTOR_SIZE, 0xEE);
    return readLong(handle_, start, count, out->data());
  }
  // The reference content, before read offset, jitter and byte errors. The position is in bytes
  // and may lie before the disc or run past its end, where the content is zeros.
  std::vector<uint8_t> disc(int64_t position, size_t length) const {
    std::vector<uint8_t> out(length);
    readDiscBytes(config_, position, out.data(), length);
    return out;
  }

 private:
  // Declared before handle_ because members are initialised in this order and the handle is made
  // from the config.
  VirtualDriveConfig config_;
  HFile handle_;
};

// The shift in stereo samples at which got equals the disc stream from the
// asked sector, searched within +-limit; false when there is none.
bool findShift(const Drive& d, int32_t start, const std::vector<uint8_t>& got, int limit,
               int* shift) {
  // A stereo sample is 4 bytes, so the window starts limit * 4 bytes early and is limit * 8 bytes
  // longer than the read. For a limit of 200 that is 800 bytes on either side. SECTOR is 64 bits
  // wide, which keeps the product from overflowing and lets it go below zero.
  const int64_t from = start * SECTOR - limit * 4;
  std::vector<uint8_t> around = d.disc(from, got.size() + size_t(limit) * 8);
  // The search runs upwards from -limit and stops at the first match. Over content that repeats or
  // is silent several shifts would fit and the lowest would be reported, so reads to be measured
  // need content that differs from place to place.
  for (int s = -limit; s <= limit; ++s) {
    if (std::memcmp(around.data() + (s + limit) * 4, got.data(), got.size()) == 0) {
      *shift = s;
      return true;
    }
  }
  // The caller's shift is left as it was when nothing fits, so it may be used only after a true
  // result.
  return false;
}

TEST(Jitter, ReadsAreContiguousStretchesShiftedWithinTheLimit) {
  Drive d("tracks = 3000 1500\njitter = 200\nmodel_seed = 11\n");
  // The disc has 4500 sectors, so 4473 is the last place for a read of 27, and 2990 runs across
  // the track border at 3000. Reads at 0 and 4473 can be shifted over the edge of the disc.
  const int32_t starts[] = {0, 1, 26, 700, 2990, 3000, 4473, 4400, 1234, 0, 4473, 2000};
  int lowest = 0;
  int highest = 0;
  for (int round = 0; round < 4; ++round) {
    for (int32_t start : starts) {
      std::vector<uint8_t> got;
      ASSERT_EQ(d.read(start, CHUNK_SECTORS, &got), NO_ERROR);
      int shift = 0;
      ASSERT_TRUE(findShift(d, start, got, 200, &shift)) << "start " << start;
      lowest = std::min(lowest, shift);
      highest = std::max(highest, shift);
    }
  }
  // 48 draws from -200..200 spread well beyond half of the range both ways.
  EXPECT_LT(lowest, -100);
  EXPECT_GT(highest, 100);
}

TEST(Jitter, ZeroJitterOrZeroRateReadsExactly) {
  // The two texts switch jitter off in different ways: a limit of 0, and a limit of 500 that a
  // rate of 0 never applies.
  for (const char* text : {"jitter = 0\n", "jitter = 500\njitter_rate = 0\n"}) {
    Drive d(text);
    for (int32_t start : {0, 100, 4000, 7023}) {
      std::vector<uint8_t> got;
      ASSERT_EQ(d.read(start, CHUNK_SECTORS, &got), NO_ERROR);
      EXPECT_EQ(got, d.disc(start * SECTOR, got.size())) << text << " start " << start;
    }
  }
}

TEST(ReadOffset, AskedForSampleThePositionLessTheOffsetIsDelivered) {
  struct Case {
    const char* text;
    int32_t offset;
  };
  // 667 and -1164 are both more than one sector of 588 samples, so whole sectors as well as a part
  // of one are displaced. The third case also shows that a leading plus sign is accepted.
  const Case cases[] = {{"read_offset = 667\n", 667},
                        {"read_offset = -1164\n", -1164},
                        {"read_offset = +6\n", 6},
                        {"read_offset = 0\n", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Drive d(c.text);
    EXPECT_EQ(d.config().readOffset, c.offset);
    // Inside the disc, at its first sector (before it: zeros) and its last
    // (past it: zeros).
    for (int32_t start : {1000, 0, static_cast<int32_t>(d.config().discSectors - CHUNK_SECTORS)}) {
      std::vector<uint8_t> got;
      ASSERT_EQ(d.read(start, CHUNK_SECTORS, &got), NO_ERROR);
      // A positive offset delivers earlier content: with 667 the read at sector 0 begins 2668
      // bytes before the disc.
      EXPECT_EQ(got, d.disc(start * SECTOR - int64_t{c.offset} * 4, got.size())) << "start " << start;
    }
  }
  Drive late("read_offset = 600\n");
  std::vector<uint8_t> first;
  ASSERT_EQ(late.read(0, 1, &first), NO_ERROR);
  // An offset of 600 samples is more than the 588 in a sector, so the whole first sector comes
  // from before the disc.
  EXPECT_EQ(first, std::vector<uint8_t>(SECTOR, 0));
  // Jitter moves the reads around the offset place.
  Drive jittery("read_offset = 667\njitter = 100\njitter_rate = 1\n");
  std::vector<uint8_t> got;
  ASSERT_EQ(jittery.read(2000, CHUNK_SECTORS, &got), NO_ERROR);
  int shift = 0;
  // The search has to cover offset and jitter together. The read lies at -667 with up to 100
  // either way, hence the bounds -767 and -567 below.
  ASSERT_TRUE(findShift(jittery, 2000, got, 100 + 667, &shift));
  EXPECT_GE(shift, -767);
  EXPECT_LE(shift, -567);
}

TEST(Jitter, RateSetsTheShareOfShiftedReads) {
  Drive d("jitter = 300\njitter_rate = 0.5\n");
  int exact = 0;
  const int reads = 200;
  // The same place is asked for again and again: without a cache key each read makes a new draw.
  for (int i = 0; i < reads; ++i) {
    std::vector<uint8_t> got;
    ASSERT_EQ(d.read(1000, 2, &got), NO_ERROR);
    if (got == d.disc(1000 * SECTOR, got.size())) ++exact;
  }
  // Half are not shifted, and 1 in 601 of the shifted ones lands on 0.
  EXPECT_GT(exact, reads * 35 / 100);
  EXPECT_LT(exact, reads * 65 / 100);
}

TEST(Jitter, SteppedShiftsAreWholeStepsUpToTheJitterRoundedUpToAStep) {
  struct Case {
    const char* name;
    int jitter;
    int step;
    int largest;  // the largest shift allowed: the jitter rounded up to a step
  };
  // 400 rounds up to one step of 588, 2000 to four steps (2352) and 95 to ten steps of 10.
  const Case cases[] = {{"a sector, jitter below it", 400, 588, 588},
                        {"a sector, jitter of a few", 2000, 588, 2352},
                        {"ten samples", 95, 10, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Drive d("tracks = 6000\nmodel_seed = 5\njitter = " + std::to_string(c.jitter) + "\njitter_step = " +
            std::to_string(c.step) + "\n");
    int lowest = 0;
    int highest = 0;
    for (int i = 0; i < 60; ++i) {
      std::vector<uint8_t> got;
      ASSERT_EQ(d.read(3000, CHUNK_SECTORS, &got), NO_ERROR);
      int shift = 1;
      ASSERT_TRUE(findShift(d, 3000, got, c.largest, &shift));
      // The remainder of a negative multiple is also 0 in C++, so one check serves shifts both
      // ways.
      EXPECT_EQ(shift % c.step, 0) << shift;
      lowest = std::min(lowest, shift);
      highest = std::max(highest, shift);
    }
    // 60 draws of at most 21 steps reach both ends.
    EXPECT_EQ(lowest, -c.largest);
    EXPECT_EQ(highest, c.largest);
  }
}

// An exact count needs distinct positions and a new value that differs from the old one at each. A
// position drawn twice or a byte replaced by itself would make the count fall short.
TEST(ByteErrors, ExactlyThatManyBytesDiffer) {
  struct Case {
    uint32_t errors;
    uint16_t count;
    long differing;
  };
  // A few (a list of positions), many (a bitmap), and more than delivered.
  const Case cases[] = {{1, 27, 1}, {3, 27, 3}, {64, 1, 64}, {65, 27, 65}, {5000, 2, 4704},
                        {100000, 1, 2352}};
  for (const Case& c : cases) {
    Drive d("byte_errors = " + std::to_string(c.errors) + "\n");
    for (int i = 0; i < 5; ++i) {
      std::vector<uint8_t> got;
      ASSERT_EQ(d.read(2000 + i, c.count, &got), NO_ERROR);
      // These drives have no jitter or offset, so got and want line up and any difference is a
      // byte error.
      std::vector<uint8_t> want = d.disc((2000 + i) * SECTOR, got.size());
      long differing = 0;
      for (size_t k = 0; k < got.size(); ++k) differing += got[k] != want[k];
      EXPECT_EQ(differing, c.differing) << c.errors << " errors, read " << i;
    }
  }
}

TEST(ReadFaults, FailedReadsLeaveTheBufferAlone) {
  Drive always("read_errors = 1\n");
  std::vector<uint8_t> got;
  EXPECT_EQ(always.read(100, CHUNK_SECTORS, &got), ERROR_READ_FAULT);
  // 0xEE is the fill from Drive::read, so finding it everywhere means the failed request wrote
  // nothing.
  EXPECT_TRUE(std::all_of(got.begin(), got.end(), [](uint8_t b) { return b == 0xEE; }));

  Drive some("read_errors = 0.3\nmodel_seed = 5\n");
  int failed = 0;
  for (int i = 0; i < 400; ++i) {
    ApiRet rc = some.read(100, 1, &got);
    ASSERT_TRUE(rc == NO_ERROR || rc == ERROR_READ_FAULT) << rc;
    if (rc == ERROR_READ_FAULT) {
      ++failed;
      EXPECT_TRUE(std::all_of(got.begin(), got.end(), [](uint8_t b) { return b == 0xEE; }));
    } else {
      EXPECT_EQ(got, some.disc(100 * SECTOR, SECTOR));
    }
  }
  // 400 reads at 0.3 should fail about 120 times. The bounds leave 40 either way, and the fixed
  // seed makes the count the same in each run.
  EXPECT_GT(failed, 80);
  EXPECT_LT(failed, 160);
}

TEST(ReadFaults, ReadsTouchingBadSectorsFailEveryTime) {
  Drive d("bad_sectors = 1000-1010 5000\n");
  struct Case {
    int32_t start;
    uint16_t count;
    ApiRet rc;
  };
  // Reads are judged by their last sector too: 973 + 27 ends at 999 and passes, 974 + 27 ends at
  // 1000 and fails. The read of 40 from 990 has both ends on good sectors but covers the whole bad
  // range.
  const Case cases[] = {{973, 27, NO_ERROR},  {974, 27, ERROR_CRC}, {1010, 1, ERROR_CRC},
                        {1011, 27, NO_ERROR}, {4990, 27, ERROR_CRC}, {5000, 1, ERROR_CRC},
                        {5001, 27, NO_ERROR}, {990, 40, ERROR_CRC}};
  for (const Case& c : cases) {
    // Repeating the read tells a bad sector from the chance failures of read_errors, where another
    // attempt may succeed.
    for (int attempt = 0; attempt < 3; ++attempt) {
      std::vector<uint8_t> got;
      EXPECT_EQ(d.read(c.start, c.count, &got), c.rc) << c.start << "+" << c.count;
    }
  }
}

TEST(NoDisc, StatusShowsItAndDiscRequestsAreNotReady) {
  // The disc can be taken out by its own key or by the status word alone: the default 0x20000294
  // with 0x800 added is 0x20000A94, so both texts must report the same word.
  for (const char* text : {"no_disc = yes\n", "status = 0x20000A94\n"}) {
    Drive d(text);
    uint32_t word = 0;
    // Identification and status belong to the drive and not to the disc, so they still answer.
    EXPECT_EQ(wordRequest(d.handle(), CDROMDISK_GETDRIVER, &word), NO_ERROR) << text;
    ASSERT_EQ(wordRequest(d.handle(), CDROMDISK_DEVICESTATUS, &word), NO_ERROR) << text;
    EXPECT_EQ(word, 0x20000A94u) << text;
    EXPECT_EQ(wordRequest(d.handle(), CDROMDISK_GETVOLUMESIZE, &word), ERROR_NOT_READY) << text;
    std::vector<uint8_t> got;
    EXPECT_EQ(d.read(0, 1, &got), ERROR_NOT_READY) << text;
    uint8_t disk[8];
    EXPECT_EQ(audioDisk(d.handle(), disk), ERROR_NOT_READY) << text;
    uint32_t msf = 0;
    uint8_t control = 0;
    EXPECT_EQ(audioTrack(d.handle(), 1, &msf, &control), ERROR_NOT_READY) << text;
  }
}

TEST(InjectedFailures, EachRequestReturnsItsCodeAndNoAnswer) {
  struct Case {
    const char* text;
    uint32_t function;
    ApiRet rc;
  };
  // The last case combines an injected code with a missing disc. The injected code has to win over
  // ERROR_NOT_READY, which the request would otherwise return.
  const Case cases[] = {{"fail_identify = 31\n", CDROMDISK_GETDRIVER, 31},
                        {"fail_status = 0x15\n", CDROMDISK_DEVICESTATUS, 21},
                        {"fail_size = 30\n", CDROMDISK_GETVOLUMESIZE, 30},
                        {"fail_size = 4294967295\nno_disc = yes\n", CDROMDISK_GETVOLUMESIZE,
                         4294967295u}};
  for (const Case& c : cases) {
    Drive d(c.text);
    char parameters[4] = {'C', 'D', '0', '1'};
    uint8_t data[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(DosDevIOCtl(d.handle(), IOCTL_CDROMDISK, c.function, parameters, 4, nullptr, data,
                          4, nullptr),
              c.rc)
        << c.text;
    // All four bytes are the fill set above, so an answer written before the failure was returned
    // would show here.
    EXPECT_EQ(readLe32(data), 0xEEEEEEEEu) << c.text;
    // The other requests still answer.
    uint32_t word = 0;
    // The volume size is left out because the case with no_disc could not answer it in any event.
    for (uint32_t other : {CDROMDISK_GETDRIVER, CDROMDISK_DEVICESTATUS}) {
      if (other != c.function) {
        EXPECT_EQ(wordRequest(d.handle(), other, &word), NO_ERROR);
      }
    }
  }
  // This failure strikes before there is a handle, so it is tested on makeVirtualDrive and not
  // through Drive, whose constructor expects the opening to succeed.
  VirtualDriveConfig failing = parsed("fail_open = 110\n");
  CdDevice device;
  EXPECT_EQ(makeVirtualDrive(failing, &device), ERROR_OPEN_FAILED);
}

// Everything one drive delivers for a fixed list of requests.
std::vector<uint8_t> session(const std::string& text) {
  Drive d(text);
  std::vector<uint8_t> all;
  for (int i = 0; i < 30; ++i) {
    std::vector<uint8_t> got;
    ApiRet rc = d.read(500 + 7 * i, CHUNK_SECTORS, &got);
    all.push_back(static_cast<uint8_t>(rc));
    all.insert(all.end(), got.begin(), got.end());
  }
  return all;
}

TEST(Trace, EveryRequestLeavesItsSectorsShiftAndAnswerAndLinesAreAppended) {
  TempFolder dir;
  const std::string path = dir.at("reads.txt");
  const std::string text = "tracks = 6000\njitter = 300\njitter_step = 100\ncache = 60\nbad_sectors = 5000\n"
                           "model_seed = 4\ntrace = " + path + "\n";
  std::vector<std::string> expected;
  // The second run opens a new drive on the same file. Its lines must follow those of the first,
  // so a trace that truncated the file on opening would fail.
  for (int run = 0; run < 2; ++run) {
    Drive d(text);
    std::vector<uint8_t> got;
    int shift = 0;
    ASSERT_EQ(d.read(1000, 27, &got), NO_ERROR);
    ASSERT_TRUE(findShift(d, 1000, got, 300, &shift));
    expected.push_back("1000 27 " + std::to_string(shift) + " disc");
    ASSERT_EQ(d.read(1010, 10, &got), NO_ERROR);  // inside the last read: from the cache, with its shift
    expected.push_back("1010 10 " + std::to_string(shift) + " cache");
    // Sectors 4990 to 5016 include the bad sector 5000. A failed read delivers nothing to measure,
    // and its line carries shift 0.
    EXPECT_EQ(d.read(4990, 27, &got), ERROR_CRC);
    expected.push_back("4990 27 0 fail");
    ASSERT_EQ(d.read(3000, 5, &got), NO_ERROR);
    ASSERT_TRUE(findShift(d, 3000, got, 300, &shift));
    expected.push_back("3000 5 " + std::to_string(shift) + " disc");
    ASSERT_EQ(d.read(3000, 0, &got), NO_ERROR);  // nothing asked, no line
  }
  std::string want;
  for (const std::string& line : expected) want += line + "\n";
  std::FILE* f = std::fopen(path.c_str(), "r");
  ASSERT_NE(f, nullptr);
  std::string lines;
  // The character is kept as an int so that EOF stays distinct from a byte of 0xFF.
  for (int c = std::fgetc(f); c != EOF; c = std::fgetc(f)) lines.push_back(static_cast<char>(c));
  std::fclose(f);
  EXPECT_EQ(lines, want);
}

TEST(Trace, ARelativePathIsTakenFromTheDescriptionsFolderAndOnlyRegularFilesAreWritten) {
  TempFolder dir;
  const std::string fifo = dir.at("fifo");
  // Opening a FIFO for writing normally waits for a reader. There is none here, so a drive that
  // opened the trace without care would hang this test instead of failing it.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = dir.at("folder");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  for (const std::string& target : {fifo, folder, std::string("/dev/null")}) {
    SCOPED_TRACE(target);
    VirtualDriveConfig config;
    std::string error;
    // Parsing accepts these targets, because what kind of file the path names is found out only
    // when the drive is made.
    ASSERT_TRUE(parseVirtualDrive("trace = " + target + "\n", dir.path + "/d.vdrive", &config, &error));
    CdDevice device;
    testing::internal::CaptureStderr();
    EXPECT_EQ(makeVirtualDrive(config, &device), ERROR_OPEN_FAILED);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Err: cannot write trace '" + target + "': "), std::string::npos) << err;
  }
  const std::string relative = dir.at("relative.txt");
  {
    VirtualDriveConfig config;
    std::string error;
    ASSERT_TRUE(parseVirtualDrive("trace = relative.txt\n", dir.path + "/d.vdrive", &config, &error));
    const HFile handle = installVirtualDrive(config);
    ASSERT_NE(handle, 0u);
    std::vector<uint8_t> got(RAW_SECTOR_SIZE);
    ASSERT_EQ(readLong(handle, 7, 1, got.data()), NO_ERROR);
    // The handle is closed before the trace is read back, so the check does not depend on when
    // lines reach the file.
    DosClose(handle);
  }
  std::FILE* f = std::fopen(relative.c_str(), "r");
  ASSERT_NE(f, nullptr);
  char line[64] = {};
  EXPECT_NE(std::fgets(line, sizeof line, f), nullptr);
  std::fclose(f);
  EXPECT_STREQ(line, "7 1 0 disc\n");
}

// Byte errors are drawn from the model as well, so an additional draw for the step would change
// the bytes even where the shifts agreed.
TEST(Jitter, WithoutAStepTheDrawsAreThoseOfAStepOfOne) {
  const std::string model = "jitter = 300\njitter_rate = 0.6\nbyte_errors = 3\nmodel_seed = 9\n";
  EXPECT_EQ(session(model), session(model + "jitter_step = 1\n"));
}

TEST(Cache, ReadsInsideWhatWasJustDeliveredRepeatItAndAFarReadEmptiesIt) {
  Drive d("tracks = 6000\njitter = 400\nbyte_errors = 5\ncache = 100\nmodel_seed = 3\n");
  std::vector<uint8_t> first, again, part, later;
  ASSERT_EQ(d.read(1000, 27, &first), NO_ERROR);
  ASSERT_EQ(d.read(1000, 27, &again), NO_ERROR);
  EXPECT_EQ(again, first);  // the same jitter and the same wrong bytes
  ASSERT_EQ(d.read(1005, 10, &part), NO_ERROR);
  EXPECT_TRUE(std::equal(part.begin(), part.end(), first.begin() + 5 * SECTOR));
  // Sectors 1010 to 1036 start inside the kept ones but pass their end at 1026. The 17 shared
  // sectors, 1010 to 1026, must then come from a new draw and not be pieced together from the
  // cache.
  ASSERT_EQ(d.read(1010, 27, &later), NO_ERROR);  // runs past the cache: read afresh
  EXPECT_FALSE(std::equal(later.begin(), later.begin() + 17 * SECTOR, first.begin() + 10 * SECTOR));

  std::vector<uint8_t> far, back;
  ASSERT_EQ(d.read(3000, 27, &far), NO_ERROR);
  // Sector 1000 was delivered before, but the read at 3000 has emptied the cache, so this one is
  // drawn anew.
  ASSERT_EQ(d.read(1000, 27, &back), NO_ERROR);
  EXPECT_NE(back, first);

  // Only the sectors before the end of the latest read are kept.
  Drive small("tracks = 6000\njitter = 400\ncache = 30\nmodel_seed = 3\n");
  ASSERT_EQ(small.read(1000, 27, &first), NO_ERROR);
  // This read ends before 1054, so a cache of 30 keeps 1024 to 1053. The first read's 1000 to 1026
  // is no longer held in full and has to be read again.
  ASSERT_EQ(small.read(1027, 27, &far), NO_ERROR);
  ASSERT_EQ(small.read(1000, 27, &again), NO_ERROR);
  EXPECT_NE(again, first);
  ASSERT_EQ(small.read(1000, 27, &back), NO_ERROR);
  EXPECT_EQ(back, again);
}

TEST(Repeatability, SameModelSeedSameRunAnotherSeedAnotherRun) {
  const std::string model = "jitter = 150\njitter_rate = 0.7\nbyte_errors = 4\nread_errors = 0.2\n";
  std::vector<uint8_t> first = session(model + "model_seed = 3\n");
  EXPECT_EQ(first, session(model + "model_seed = 3\n"));
  // The check that another seed differs guards against a model that ignores its seed, which would
  // pass the comparison above.
  EXPECT_NE(first, session(model + "model_seed = 4\n"));
}

TEST(Pacing, ReadsTakeAtLeastTheirTimeAtTheGivenSpeed) {
  Drive d("speed = 50\n");
  std::vector<uint8_t> got;
  auto begin = std::chrono::steady_clock::now();
  for (int i = 0; i < 3; ++i) ASSERT_EQ(d.read(100, CHUNK_SECTORS, &got), NO_ERROR);
  // 27 sectors at 50 x 75 sectors a second: 7.2 ms a read.
  EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::microseconds(3 * 7200));
  EXPECT_EQ(got, d.disc(100 * SECTOR, got.size()));
}

}  // namespace
