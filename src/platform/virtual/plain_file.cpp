/*
 * Opens, identifies and reads files through POSIX descriptors. Both open calls hand over a
 * descriptor only after fstat has shown a regular file, and close it themselves otherwise. Reads
 * are positional, so the descriptor's own offset plays no part, and readRegularFile chains the
 * open, the bounded read and the close.
 */
#include "platform/virtual/plain_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

int openRegularFile(const std::string& path, uint64_t* size, std::string* reason, bool* missing) {
  *missing = false;
  // Without O_NONBLOCK a FIFO would hold the open until a writer came.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // Kept for both uses below, since a later library call may change errno.
    const int e = errno;
    *missing = e == ENOENT || e == ENOTDIR;
    *reason = std::strerror(e);
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    *reason = std::strerror(errno);
    close(fd);
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    *reason = S_ISDIR(st.st_mode) ? "a directory, not a file" : "not a regular file";
    close(fd);
    return -1;
  }
  *size = static_cast<uint64_t>(st.st_size);
  return fd;
}

int openAppendFile(const std::string& path, std::string* reason) {
  // O_NOCTTY keeps a terminal at path from becoming the controlling one before the check below
  // turns it away.
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) {
    *reason = std::strerror(errno);
    return -1;
  }
  struct stat st;
  const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (!regular) {
    *reason = "not a regular file";
    close(fd);
    return -1;
  }
  return fd;
}

std::string pathFrom(const std::string& directory, const std::string& name) {
  // An empty name has NUL at index 0, so it gives the directory with a slash after it.
  return name[0] == '/' ? name : directory + "/" + name;
}

bool readWholeFile(int fd, uint64_t size, uint64_t limit, std::string* text, std::string* reason) {
  if (size > limit) {
    *reason = "too large (" + std::to_string(size) + " bytes, " + std::to_string(limit) +
              " at most)";
    return false;
  }
  char* buffer = new (std::nothrow) char[size + 1];
  // nothrow makes a failed allocation a null pointer, reported with the fixed reason that callers
  // can compare against.
  if (buffer == nullptr) {
    *reason = OUT_OF_MEMORY_REASON;
    return false;
  }
  const bool read = readAt(fd, 0, reinterpret_cast<uint8_t*>(buffer), static_cast<size_t>(size));
  if (read) text->assign(buffer, static_cast<size_t>(size));
  else *reason = "the file could not be read to its end";
  delete[] buffer;
  return read;
}

bool readAt(int fd, uint64_t offset, uint8_t* out, size_t length) {
  // pread may deliver less than asked, so each round goes on where the last one stopped. A result
  // of 0 is the end of the file and fails the read, leaving the bytes got so far in out. A length
  // of 0 succeeds without touching fd.
  while (length > 0) {
    ssize_t n = pread(fd, out, length, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out += n;
    offset += static_cast<uint64_t>(n);
    length -= static_cast<size_t>(n);
  }
  return true;
}

bool identifyFile(int fd, FileIdentity* identity) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  *identity = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  return true;
}

bool readRegularFile(const std::string& path, uint64_t limit, std::string* text, std::string* reason) {
  uint64_t size = 0;
  bool missing = false;
  const int fd = openRegularFile(path, &size, reason, &missing);
  if (fd < 0) return false;
  const bool read = readWholeFile(fd, size, limit, text, reason);
  close(fd);
  return read;
}
