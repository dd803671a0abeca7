#include "platform/os/interrupts.h"

#include <signal.h>
#include <unistd.h>

namespace {

volatile sig_atomic_t noted = 0;

void onInterrupt(int signalNumber) {
  if (noted != 0) _exit(128 + signalNumber);
  noted = signalNumber;
}

}  // namespace

void catchInterrupts() {
  struct sigaction action = {};
  action.sa_handler = onInterrupt;
  sigemptyset(&action.sa_mask);
  // Reads and writes go on where the signal found them; the grab looks at
  // the note between chunks.
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
}

int caughtInterrupt() { return noted; }
