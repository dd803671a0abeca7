#include <time.h>

#include <cerrno>

#include "platform/os/dos_calls.h"
#include "platform/os/interrupts.h"
#include "base/return_codes.h"

ApiRet DosSleep(uint32_t milliseconds) {
  timespec left;
  left.tv_sec = static_cast<time_t>(milliseconds / 1000);
  left.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  // A signal cuts the sleep short; sleep the rest, unless it interrupts the grab.
  while (nanosleep(&left, &left) != 0 && errno == EINTR && caughtInterrupt() == 0) {
  }
  return NO_ERROR;
}

ApiRet DosQueryMsCount(uint32_t* milliseconds) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  *milliseconds = static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000);
  return NO_ERROR;
}
