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
