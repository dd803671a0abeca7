// The output stream: the WAV header to the byte, files created and truncated,
// blocks taken or not, and standard output carrying every byte unchanged.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/little_endian.h"
#include "base/sectors.h"
#include "output/output_stream.h"
#include "test_files.h"

namespace {

std::vector<uint8_t> header(uint32_t sectorCount) {
  std::vector<uint8_t> bytes(WAV_HEADER_SIZE);
  makeWavHeader(sectorCount, bytes.data());
  return bytes;
}

// A whole file's bytes; none when it does not exist.
std::vector<uint8_t> fileBytes(const std::string& path) {
  const std::string text = readFile(path);
  return std::vector<uint8_t>(text.begin(), text.end());
}

long long fileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// A sector whose bytes run 0, 1, ..., 255, 0, 1, ... shifted by `seed`.
std::vector<uint8_t> sector(uint8_t seed) {
  std::vector<uint8_t> bytes(RAW_SECTOR_SIZE);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i + seed);
  return bytes;
}

class OutputFile : public ::testing::Test {
 protected:
  std::string path(const std::string& name) { return folder_.at(name); }

  TempFolder folder_;
};

TEST(WavHeader, OneSectorToTheByte) {
  const std::vector<uint8_t> expected = {
      0x52, 0x49, 0x46, 0x46, 0x54, 0x09, 0x00, 0x00, 0x57, 0x41, 0x56, 0x45, 0x66, 0x6d, 0x74,
      0x20, 0x10, 0x00, 0x00, 0x00, 0x01, 0x00, 0x02, 0x00, 0x44, 0xac, 0x00, 0x00, 0x10, 0xb1,
      0x02, 0x00, 0x04, 0x00, 0x10, 0x00, 0x64, 0x61, 0x74, 0x61, 0x30, 0x09, 0x00, 0x00};
  EXPECT_EQ(header(1), expected);
}

TEST(WavHeader, NoSectors) {
  const std::vector<uint8_t> h = header(0);
  EXPECT_EQ(readLe32(&h[4]), 36u);
  EXPECT_EQ(readLe32(&h[40]), 0u);
  // Everything but the two sizes is the same for every length.
  std::vector<uint8_t> one = header(1);
  for (size_t at : {4u, 5u, 40u, 41u}) one[at] = h[at];
  EXPECT_EQ(one, h);
}

TEST(WavHeader, ThousandSectors) {
  const std::vector<uint8_t> h = header(1000);
  EXPECT_EQ(readLe32(&h[4]), 2352036u);
  EXPECT_EQ(readLe32(&h[40]), 2352000u);
}

TEST(WavHeader, SizesSaturateWhenTheRangeIsTooLong) {
  EXPECT_EQ(readLe32(&header(WAV_MAX_EXACT_SECTORS)[40]), 4294966032u);
  EXPECT_EQ(readLe32(&header(WAV_MAX_EXACT_SECTORS)[4]), 4294966068u);
  for (uint32_t count : {WAV_MAX_EXACT_SECTORS + 1, 2000000u, 0xFFFFFFFFu}) {
    EXPECT_EQ(readLe32(&header(count)[4]), 0xFFFFFFFFu) << count;
    EXPECT_EQ(readLe32(&header(count)[40]), 0xFFFFFFFFu) << count;
  }
}

TEST_F(OutputFile, WavGrabIsHeaderThenSectors) {
  const std::string name = path("Track03.wav");
  std::FILE* out = openOutput(name.c_str());
  ASSERT_NE(out, nullptr);
  writeWavHeader(out, 3);
  // The header is flushed at once: it is in the file before any audio.
  EXPECT_EQ(fileSize(name), 44);
  std::vector<uint8_t> expected = header(3);
  for (uint8_t s = 0; s < 3; ++s) {
    const std::vector<uint8_t> bytes = sector(s);
    EXPECT_TRUE(writeBlock(out, bytes.data(), RAW_SECTOR_SIZE));
    expected.insert(expected.end(), bytes.begin(), bytes.end());
  }
  EXPECT_TRUE(closeOutput(out));
  EXPECT_EQ(fileBytes(name), expected);
  EXPECT_EQ(fileSize(name), 44 + 3 * 2352);
}

TEST_F(OutputFile, RawOutputHasNoHeader) {
  const std::string name = path("Output.raw");
  std::FILE* out = openOutput(name.c_str());
  ASSERT_NE(out, nullptr);
  std::vector<uint8_t> chunk(CHUNK_BYTES);
  for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<uint8_t>(i * 7);
  EXPECT_TRUE(writeBlock(out, chunk.data(), CHUNK_BYTES));
  EXPECT_TRUE(writeBlock(out, chunk.data(), 2 * RAW_SECTOR_SIZE));
  EXPECT_TRUE(closeOutput(out));
  std::vector<uint8_t> expected = chunk;
  expected.insert(expected.end(), chunk.begin(), chunk.begin() + 2 * RAW_SECTOR_SIZE);
  EXPECT_EQ(fileBytes(name), expected);
  EXPECT_EQ(fileSize(name), 29 * 2352);
}

TEST_F(OutputFile, ExistingFileIsTruncatedOnOpen) {
  const std::string name = path("Output.wav");
  {
    std::FILE* f = std::fopen(name.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const std::vector<uint8_t> old(100000, 0xAB);
    std::fwrite(old.data(), old.size(), 1, f);
    std::fclose(f);
  }
  ASSERT_EQ(fileSize(name), 100000);
  std::FILE* out = openOutput(name.c_str());
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(fileSize(name), 0);  // before anything is written
  const std::vector<uint8_t> bytes = sector(9);
  EXPECT_TRUE(writeBlock(out, bytes.data(), RAW_SECTOR_SIZE));
  EXPECT_TRUE(closeOutput(out));
  EXPECT_EQ(fileBytes(name), bytes);
}

TEST_F(OutputFile, ZeroLengthBlockIsTakenAndWritesNothing) {
  const std::string name = path("empty.raw");
  std::FILE* out = openOutput(name.c_str());
  ASSERT_NE(out, nullptr);
  const uint8_t byte = 1;
  EXPECT_TRUE(writeBlock(out, &byte, 0));
  EXPECT_TRUE(writeBlock(out, nullptr, 0));
  EXPECT_TRUE(closeOutput(out));
  EXPECT_EQ(fileSize(name), 0);
}

TEST_F(OutputFile, ZeroSectorHeaderAlone) {
  const std::string name = path("none.wav");
  std::FILE* out = openOutput(name.c_str());
  ASSERT_NE(out, nullptr);
  writeWavHeader(out, 0);
  EXPECT_TRUE(closeOutput(out));
  EXPECT_EQ(fileBytes(name), header(0));
}

TEST_F(OutputFile, CannotOpenInAMissingDirectory) {
  EXPECT_EQ(openOutput((folder_.path + "/no/such/dir/Output.wav").c_str()), nullptr);
}

// /dev/full takes no byte: every write to it fails as on a full disk.
bool haveFullDevice() { return access("/dev/full", W_OK) == 0; }

TEST(OutputFull, BlockOnAFullDiskIsNotTaken) {
  if (!haveFullDevice()) GTEST_SKIP() << "no /dev/full";
  std::FILE* out = openOutput("/dev/full");
  ASSERT_NE(out, nullptr);
  writeWavHeader(out, 1000);  // unchecked: the header is lost without a word
  const std::vector<uint8_t> chunk(CHUNK_BYTES, 0x5A);
  EXPECT_FALSE(writeBlock(out, chunk.data(), CHUNK_BYTES));
  EXPECT_TRUE(writeBlock(out, chunk.data(), 0));  // a zero-length block is still taken
  closeOutput(out);
}

TEST(OutputFull, SmallBlocksFailOnceTheBufferIsWritten) {
  // Blocks smaller than the stream's buffer are taken until the buffer is
  // written out; the one that brings that about is not taken.
  if (!haveFullDevice()) GTEST_SKIP() << "no /dev/full";
  std::FILE* out = openOutput("/dev/full");
  ASSERT_NE(out, nullptr);
  const std::vector<uint8_t> bytes = sector(0);
  bool refused = false;
  for (int i = 0; i < 1000 && !refused; ++i) refused = !writeBlock(out, bytes.data(), RAW_SECTOR_SIZE);
  EXPECT_TRUE(refused);
  closeOutput(out);
}

TEST(OutputFull, ACloseThatCannotWriteTheBufferFails) {
  // A small block stays in the stream's buffer; only the close finds the disk full.
  if (!haveFullDevice()) GTEST_SKIP() << "no /dev/full";
  std::FILE* out = openOutput("/dev/full");
  ASSERT_NE(out, nullptr);
  const std::vector<uint8_t> bytes = sector(0);
  ASSERT_TRUE(writeBlock(out, bytes.data(), 16));
  EXPECT_FALSE(closeOutput(out));
}

TEST_F(OutputFile, RewrittenSizesGiveTheBytesInTheFile) {
  struct Case {
    const char* name;
    uint32_t announced;  // sectors the header was written for
    size_t written;      // audio bytes then in the file
  };
  const Case cases[] = {
      {"part of the range", 1000, 27 * 2352},
      {"nothing after the header", 1000, 0},
      {"a cut inside a sector", 100, 1000 * 4 + 2},
      {"the whole range", 3, 3 * 2352},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = path(std::string(c.name) + ".wav");
    std::FILE* out = openOutput(name.c_str());
    ASSERT_NE(out, nullptr);
    writeWavHeader(out, c.announced);
    const std::vector<uint8_t> audio(c.written, 0x3C);
    ASSERT_TRUE(writeBlock(out, audio.data(), static_cast<uint32_t>(audio.size())));
    ASSERT_TRUE(closeOutput(out));
    EXPECT_TRUE(rewriteWavSizes(name.c_str()));
    const std::vector<uint8_t> bytes = fileBytes(name);
    ASSERT_EQ(bytes.size(), WAV_HEADER_SIZE + c.written);
    EXPECT_EQ(readLe32(bytes.data() + 4), c.written + 36);
    EXPECT_EQ(readLe32(bytes.data() + 40), c.written);
    // Only the two sizes change.
    std::vector<uint8_t> expected = header(c.announced);
    expected.insert(expected.end(), audio.begin(), audio.end());
    for (size_t at : {4, 40}) std::copy(bytes.begin() + at, bytes.begin() + at + 4, expected.begin() + at);
    EXPECT_EQ(bytes, expected);
  }
}

TEST_F(OutputFile, SizesAreRewrittenOnlyInAWavFile) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  std::vector<uint8_t> raw(3 * 2352, 0x11);
  std::vector<uint8_t> notWav = header(2);
  notWav[8] = 'X';
  const std::vector<uint8_t> shortHeader(notWav.begin(), notWav.begin() + 20);
  const Case cases[] = {
      {"raw sectors", raw},
      {"shorter than a header", shortHeader},
      {"not a WAVE form", notWav},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = path(std::string(c.name) + ".bin");
    std::FILE* f = std::fopen(name.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(c.bytes.data(), c.bytes.size(), 1, f);
    std::fclose(f);
    EXPECT_FALSE(rewriteWavSizes(name.c_str()));
    EXPECT_EQ(fileBytes(name), c.bytes);
  }
  EXPECT_FALSE(rewriteWavSizes(path("missing.wav").c_str()));
  if (haveFullDevice()) {
    EXPECT_FALSE(rewriteWavSizes("/dev/full"));
  }
}

TEST_F(OutputFile, APipeKeepsItsHeaderAndIsNotWaitedOn) {
  const std::string name = path("pipe.wav");
  ASSERT_EQ(mkfifo(name.c_str(), 0600), 0);
  // Open for reading and writing, the pipe neither blocks the open nor a read.
  const int keep = open(name.c_str(), O_RDWR);
  ASSERT_GE(keep, 0);
  EXPECT_FALSE(rewriteWavSizes(name.c_str()));
  close(keep);
}

// Runs `write` in a child whose standard output is a pipe and gives what came
// through it, and whether the child ended with 0.
std::vector<uint8_t> throughStandardOutput(void (*write)(), bool* exitedCleanly) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  std::fflush(stdout);  // nothing of the test's own output may reach the child's copy
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    dup2(fds[1], STDOUT_FILENO);
    close(fds[1]);
    write();
    _exit(0);
  }
  close(fds[1]);
  std::vector<uint8_t> got;
  uint8_t buffer[4096];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) got.insert(got.end(), buffer, buffer + n);
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  *exitedCleanly = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return got;
}

std::vector<uint8_t> everyByteValue() {
  std::vector<uint8_t> bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<uint8_t>(i));
  for (uint8_t b : {10, 13, 13, 10, 10, 26, 0, 13}) bytes.push_back(b);
  bytes.resize(RAW_SECTOR_SIZE, 10);
  return bytes;
}

TEST(OutputStandard, BytesReachStandardOutputUnchanged) {
  bool clean = false;
  const std::vector<uint8_t> got = throughStandardOutput(
      [] {
        std::FILE* out = openOutput("-");
        if (out == nullptr) _exit(2);
        writeWavHeader(out, 2);
        const std::vector<uint8_t> bytes = everyByteValue();
        if (!writeBlock(out, bytes.data(), RAW_SECTOR_SIZE) || !writeBlock(out, bytes.data(), RAW_SECTOR_SIZE)) {
          _exit(3);
        }
        closeOutput(out);
      },
      &clean);
  EXPECT_TRUE(clean);
  std::vector<uint8_t> expected = header(2);
  const std::vector<uint8_t> bytes = everyByteValue();
  expected.insert(expected.end(), bytes.begin(), bytes.end());
  expected.insert(expected.end(), bytes.begin(), bytes.end());
  EXPECT_EQ(got, expected);
}

TEST(OutputStandard, EndingWithoutCloseStillDeliversWhatWasWritten) {
  // An early end of the program (exit with an error code) flushes the stream.
  bool clean = true;
  const std::vector<uint8_t> got = throughStandardOutput(
      [] {
        std::FILE* out = openOutput("-");
        const std::vector<uint8_t> bytes = everyByteValue();
        writeBlock(out, bytes.data(), RAW_SECTOR_SIZE);
        std::exit(244);
      },
      &clean);
  EXPECT_FALSE(clean);
  EXPECT_EQ(got, everyByteValue());
}

}  // namespace
