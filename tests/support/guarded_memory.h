// Memory with an inaccessible page on each side, so that a test crashes at
// once when code reads outside the bytes it was given.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

class GuardedMemory {
 public:
  // Room for up to `capacity` bytes between the two guard pages.
  explicit GuardedMemory(size_t capacity) {
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    usable_ = (capacity + page_ - 1) / page_ * page_;
    void* base = mmap(nullptr, usable_ + 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) std::abort();
    base_ = static_cast<uint8_t*>(base);
    if (mprotect(base_, page_, PROT_NONE) != 0 || mprotect(base_ + page_ + usable_, page_, PROT_NONE) != 0) {
      std::abort();
    }
  }
  ~GuardedMemory() { munmap(base_, usable_ + 2 * page_); }
  GuardedMemory(const GuardedMemory&) = delete;
  GuardedMemory& operator=(const GuardedMemory&) = delete;

  // `length` bytes whose last one is followed by the trailing guard page.
  uint8_t* endingAtGuard(size_t length) const { return base_ + page_ + usable_ - length; }
  // Bytes that begin right after the leading guard page.
  uint8_t* startingAtGuard() const { return base_ + page_; }
  size_t capacity() const { return usable_; }

 private:
  size_t page_ = 0;
  size_t usable_ = 0;
  uint8_t* base_ = nullptr;
};
