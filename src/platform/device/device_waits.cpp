/*
 * Repeats an attempt, with pauses between, until it settles or the waiting time is used up.
 */
#include "platform/device/device_waits.h"

Attempt attemptFor(Attempt (*attempt)(void* context), void* context, SleepCall sleep, uint32_t waitMs,
                   uint32_t pollMs, uint32_t* slept) {
  uint32_t paused = 0;
  Attempt answer = Attempt::tryAgain;
  for (;;) {
    answer = attempt(context);
    // With waitMs 250 and pollMs 100 it pauses three times, 300 ms in all.
    if (answer != Attempt::tryAgain || paused >= waitMs || pollMs == 0) break;
    sleep(pollMs);
    paused += pollMs;
  }
  if (slept != nullptr) *slept = paused;
  return answer;
}
