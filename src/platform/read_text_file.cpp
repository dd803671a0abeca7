#include "platform/read_text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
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
  // One byte more than the limit tells a file at the limit from a longer one,
  // whatever its size said when it was opened.
  char* buffer = new (std::nothrow) char[TEXT_FILE_LIMIT + 1];
  if (buffer == nullptr) {
    *reason = "out of memory";
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  size_t length = 0;
  uint32_t rc = NO_ERROR;
  while (length <= TEXT_FILE_LIMIT) {
    const ssize_t n = read(fd, buffer + length, TEXT_FILE_LIMIT + 1 - length);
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
  delete[] buffer;
  return rc;
}
