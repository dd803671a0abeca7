// Reading the text files users name: regular files up to 1 MiB read whole;
// FIFOs, devices, folders and larger files refused at once with a reason.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/read_text_file.h"
#include "platform/return_codes.h"
#include "platform_test_support.h"

using namespace platform_test;

namespace {

// What one attempt gave. rc is the open's code when the open fails and the read's code otherwise,
// so a case does not tell which of the two steps refused the file. text stays empty when the open
// fails, because the read is then never tried.
struct Read {
  uint32_t rc;
  std::string reason;
  std::string text;
};

// Opens and reads path as the drive backends do.
Read readPath(const std::string& path) {
  Read r;
  int fd = -1;
  // Starts as an empty string, not null, because it is copied into a std::string below even when
  // neither call sets it.
  const char* reason = "";
  r.rc = openTextFile(path.c_str(), &fd, &reason);
  if (r.rc == NO_ERROR) {
    r.rc = readTextFile(fd, &r.text, &reason);
    close(fd);
  }
  r.reason = reason;
  return r;
}

TEST(ReadTextFile, RegularFilesUpToTheLimitAreReadWhole) {
  ScratchDir dir;
  const std::string atLimit(TEXT_FILE_LIMIT, 'x');
  // The length 6 and the appended '\0' make nine bytes with a NUL in the middle. Code that took
  // the content for a C string would stop after six, and the comparison would show it.
  const std::string withNul = std::string("a = 1\n", 6) + '\0' + "b\n";
  for (const std::string& text : {std::string(), std::string("tracks = 600\n"), withNul, atLimit}) {
    SCOPED_TRACE(text.size());
    const Read r = readPath(dir.write("t.vdrive", text));
    EXPECT_EQ(r.rc, NO_ERROR) << r.reason;
    EXPECT_EQ(r.text, text);
  }
}

TEST(ReadTextFile, EverythingElseIsRefusedAtOnceWithAReason) {
  ScratchDir dir;
  const std::string fifo = dir.place("fifo.vdrive");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string zero = dir.place("zero.vdrive");
  // The link lies in the scratch folder but opening it leads to the device, so the refusal has to
  // rest on what the path resolves to.
  ASSERT_EQ(symlink("/dev/zero", zero.c_str()), 0);
  const std::string folder = dir.place("folder.vdrive");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  // A regular file used below as if it were a folder: a path through it gives another system
  // message than an absent name, but the same return code.
  const std::string file = dir.write("plain", "x\n");
  struct Case {
    std::string path;
    uint32_t rc;
    const char* reason;
  };
  const Case cases[] = {
      {fifo, ERROR_OPEN_FAILED, "not a regular file"},  // no writer: a blocking open would wait for ever
      {zero, ERROR_OPEN_FAILED, "not a regular file"},  // endless
      {"/dev/null", ERROR_OPEN_FAILED, "not a regular file"},
      {folder, ERROR_OPEN_FAILED, "a directory, not a file"},
      {dir.write("big.vdrive", std::string(TEXT_FILE_LIMIT + 1, '#')), ERROR_OPEN_FAILED, "larger than 1 MiB"},
      {dir.path() + "/absent.vdrive", ERROR_FILE_NOT_FOUND, "No such file or directory"},
      {file + "/below", ERROR_FILE_NOT_FOUND, "Not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const Read r = readPath(c.path);
    EXPECT_EQ(r.rc, c.rc);
    EXPECT_EQ(r.reason, c.reason);
    EXPECT_EQ(r.text, "");
  }
}

TEST(ReadTextFile, AFileThatGrowsPastTheLimitAfterTheOpenIsRefused) {
  ScratchDir dir;
  const std::string path = dir.write("grows.vdrive", "seed = 1\n");
  int fd = -1;
  const char* reason = "";
  ASSERT_EQ(openTextFile(path.c_str(), &fd, &reason), NO_ERROR);
  // The file had nine bytes when it was opened, so no size check at the open could refuse it. The
  // limit has to hold in the read as well.
  dir.write("grows.vdrive", std::string(TEXT_FILE_LIMIT + 10, '#'));
  // Filled beforehand, so that the empty text expected below proves that a refused read clears
  // what the caller had.
  std::string text = "left over";
  EXPECT_EQ(readTextFile(fd, &text, &reason), ERROR_OPEN_FAILED);
  EXPECT_STREQ(reason, "larger than 1 MiB");
  EXPECT_EQ(text, "");
  close(fd);
}

}  // namespace
