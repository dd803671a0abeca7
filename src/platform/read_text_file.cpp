#include "platform/read_text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "platform/return_codes.h"

uint32_t openTextFile(const char* path, int* fd, const char** reason) {
  const int opened = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (opened < 0) {
    const int e = errno;
    *reason = std::strerror(e);
    return e == ENOENT || e == ENOTDIR ? ERROR_FILE_NOT_FOUND : ERROR_OPEN_FAILED;
  }
  struct stat st;
  if (fstat(opened, &st) != 0) {
    *reason = std::strerror(errno);
    close(opened);
    return ERROR_OPEN_FAILED;
  }
  if (!S_ISREG(st.st_mode)) {
    *reason = S_ISDIR(st.st_mode) ? "a directory, not a file" : "not a regular file";
    close(opened);
    return ERROR_OPEN_FAILED;
  }
  *fd = opened;
  return NO_ERROR;
}

uint32_t readTextFile(int fd, std::string* text, const char** reason) {
  text->clear();
  // Room for what the file holds now and one byte more, so that the end of
  // the file shows in the first pass; a file that grows meanwhile gets more
  // room, up to one byte past the limit, which tells a file at the limit
  // from a longer one.
  struct stat st;
  size_t capacity = 1;
  if (fstat(fd, &st) == 0 && st.st_size > 0)
    capacity = static_cast<size_t>(st.st_size) < TEXT_FILE_LIMIT ? static_cast<size_t>(st.st_size) + 1
                                                                 : TEXT_FILE_LIMIT + 1;
  char* buffer = static_cast<char*>(std::malloc(capacity));
  if (buffer == nullptr) {
    *reason = "out of memory";
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  size_t length = 0;
  uint32_t rc = NO_ERROR;
  while (length <= TEXT_FILE_LIMIT) {
    if (length == capacity) {
      const size_t larger = capacity > TEXT_FILE_LIMIT / 2 ? TEXT_FILE_LIMIT + 1 : capacity * 2;
      char* grown = static_cast<char*>(std::realloc(buffer, larger));
      if (grown == nullptr) {
        *reason = "out of memory";
        rc = ERROR_NOT_ENOUGH_MEMORY;
        break;
      }
      buffer = grown;
      capacity = larger;
    }
    const ssize_t n = read(fd, buffer + length, capacity - length);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      *reason = std::strerror(errno);
      rc = ERROR_OPEN_FAILED;
      break;
    }
    length += static_cast<size_t>(n);
  }
  if (rc == NO_ERROR && length > TEXT_FILE_LIMIT) {
    *reason = "larger than 1 MiB";
    rc = ERROR_OPEN_FAILED;
  }
  if (rc == NO_ERROR) {
    try {
      text->assign(buffer, length);
    } catch (const std::bad_alloc&) {
      *reason = "out of memory";
      rc = ERROR_NOT_ENOUGH_MEMORY;
    }
  }
  std::free(buffer);
  return rc;
}
