// Opening the files users name: regular files are opened and read whole up
// to a limit; FIFOs, devices and folders are refused at once with a reason,
// and so is a file past the limit.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/virtual/plain_file.h"
#include "platform_test_support.h"

using namespace platform_test;

namespace {

constexpr uint64_t LIMIT = 1 << 20;  // what a drive description may hold

struct Read {
  bool opened = false;
  bool read = false;
  bool missing = false;
  std::string reason;
  std::string text;
};

// Opens and reads path as the drive backends do.
Read readPath(const std::string& path) {
  Read r;
  uint64_t size = 0;
  const int fd = openRegularFile(path, &size, &r.reason, &r.missing);
  r.opened = fd >= 0;
  if (r.opened) {
    r.read = readWholeFile(fd, size, LIMIT, &r.text, &r.reason);
    close(fd);
  }
  return r;
}

TEST(PlainFile, RegularFilesUpToTheLimitAreReadWhole) {
  TempFolder dir;
  const std::string atLimit(LIMIT, 'x');
  const std::string withNul = std::string("a = 1\n", 6) + '\0' + "b\n";
  for (const std::string& text : {std::string(), std::string("tracks = 600\n"), withNul, atLimit}) {
    SCOPED_TRACE(text.size());
    const Read r = readPath(dir.write("t.vdrive", text));
    EXPECT_TRUE(r.opened && r.read) << r.reason;
    EXPECT_EQ(r.text, text);
  }
}

TEST(PlainFile, EverythingElseIsRefusedAtOnceWithAReason) {
  TempFolder dir;
  const std::string fifo = dir.at("fifo.vdrive");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string zero = dir.at("zero.vdrive");
  ASSERT_EQ(symlink("/dev/zero", zero.c_str()), 0);
  const std::string folder = dir.at("folder.vdrive");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  const std::string file = dir.write("plain", "x\n");
  struct Case {
    std::string path;
    bool opens;    // refused only when read, for its size
    bool missing;  // nothing at the path
    std::string reason;
  };
  const Case cases[] = {
      {fifo, false, false, "not a regular file"},  // no writer: a blocking open would wait for ever
      {zero, false, false, "not a regular file"},  // endless
      {"/dev/null", false, false, "not a regular file"},
      {folder, false, false, "a directory, not a file"},
      {dir.write("big.vdrive", std::string(LIMIT + 1, '#')), true, false, "too large (1048577 bytes, 1048576 at most)"},
      {dir.path + "/absent.vdrive", false, true, "No such file or directory"},
      {file + "/below", false, true, "Not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const Read r = readPath(c.path);
    EXPECT_EQ(r.opened, c.opens);
    EXPECT_FALSE(r.read);
    EXPECT_EQ(r.missing, c.missing);
    EXPECT_EQ(r.reason, c.reason);
    EXPECT_EQ(r.text, "");
  }
}

TEST(PlainFile, AFileThatGrowsAfterTheOpenIsReadToTheSizeItHadThen) {
  TempFolder dir;
  const std::string path = dir.write("grows.vdrive", "seed = 1\n");
  uint64_t size = 0;
  std::string reason;
  bool missing = false;
  const int fd = openRegularFile(path, &size, &reason, &missing);
  ASSERT_GE(fd, 0) << reason;
  FILE* more = std::fopen(path.c_str(), "ab");
  ASSERT_NE(more, nullptr);
  const std::string tail(LIMIT + 10, '#');
  std::fwrite(tail.data(), 1, tail.size(), more);
  std::fclose(more);
  std::string text;
  EXPECT_TRUE(readWholeFile(fd, size, LIMIT, &text, &reason)) << reason;
  EXPECT_EQ(text, "seed = 1\n");
  close(fd);
}

}  // namespace
