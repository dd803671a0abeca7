// The waits of opening a device: attempts made again in pauses of the
// caller's sleep, until they succeed, fail for good or the time runs out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/device/device_waits.h"

namespace {

// A script of answers, one per attempt; the last repeats.
struct Script {
  std::vector<Attempt> answers;
  size_t asked = 0;
};

// Past the end of the script the index stays on the last answer, so {again} answers "try again"
// for as long as it is asked. The script needs at least one answer: with none, size() - 1 would
// wrap around.
Attempt nextAnswer(void* context) {
  Script* s = static_cast<Script*>(context);
  const size_t at = s->asked < s->answers.size() ? s->asked : s->answers.size() - 1;
  s->asked += 1;
  return s->answers[at];
}

// The sleep callback gets no context pointer, so its record has to be static. It outlives a case,
// and each case clears it first.
std::vector<uint32_t>& pauses() {
  static std::vector<uint32_t> p;
  return p;
}

uint32_t recordPause(uint32_t milliseconds) {
  pauses().push_back(milliseconds);
  return 0;
}

}  // namespace

TEST(DeviceWaits, AttemptsUntilAnAnswerOrTheTimeIsUp) {
  struct Case {
    const char* name;
    std::vector<Attempt> answers;
    uint32_t waitMs;
    uint32_t pollMs;
    Attempt result;
    size_t attempts;
    uint32_t slept;
  };
  const Attempt done = Attempt::done;
  const Attempt again = Attempt::tryAgain;
  const Attempt never = Attempt::givenUp;
  // Attempts are one more than pauses, as one is made before the first pause and one after the
  // last: 5000 / 200 = 25 pauses, 26 attempts.
  const Case cases[] = {
      {"at once", {done}, 5000, 200, done, 1, 0},
      {"given up at once: no pause", {never}, 5000, 200, never, 1, 0},
      {"ready after four answers of becoming ready", {again, again, again, again, done}, 5000, 200, done, 5, 800},
      {"given up on the way", {again, again, never}, 5000, 200, never, 3, 400},
      {"never ready: 5 seconds in pauses of 200", {again}, 5000, 200, again, 26, 5000},
      {"a lock held for good: 3 seconds in pauses of 100", {again}, 3000, 100, again, 31, 3000},
      {"no time to wait", {again}, 0, 100, again, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script script{c.answers};
    pauses().clear();
    // A value no case expects, so that a slept time of 0 must have been written by the call.
    uint32_t slept = 12345;
    EXPECT_EQ(attemptFor(nextAnswer, &script, recordPause, c.waitMs, c.pollMs, &slept), c.result);
    EXPECT_EQ(script.asked, c.attempts);
    EXPECT_EQ(slept, c.slept);
    EXPECT_EQ(pauses(), std::vector<uint32_t>(c.slept / c.pollMs, c.pollMs));
  }
}
