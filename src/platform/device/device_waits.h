// The waits of opening a device: an attempt made again after a pause while
// its answer says that waiting may help (a drive becoming ready, a lock that
// udev holds for a moment). The pause is the caller's, so that a test counts
// the time instead of spending it.
#pragma once

#include <cstdint>

// Waits the given number of milliseconds.
using SleepCall = uint32_t (*)(uint32_t milliseconds);

// What one attempt found.
enum class Attempt {
  done,      // it succeeded
  tryAgain,  // it failed in a way that waiting may mend
  givenUp,   // it failed for good
};

// Makes attempt(context) until it gives done or givenUp, pausing pollMs
// between attempts, until the pauses reach waitMs; gives the last answer
// (tryAgain when the time ran out). *slept, when given, receives the time paused.
Attempt attemptFor(Attempt (*attempt)(void* context), void* context, SleepCall sleep, uint32_t waitMs,
                   uint32_t pollMs, uint32_t* slept = nullptr);
