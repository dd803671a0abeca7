// Interrupts of a grab: SIGINT, SIGTERM and SIGHUP are noted instead of
// ending the process, so that the grab can stop at a chunk boundary, put
// its file in order and release the drive.
#pragma once

// From here on the first of those signals is noted; a second one ends the
// process at once with exit code 128 + its number.
void catchInterrupts();

// The signal noted since catchInterrupts, 0 when none came.
int caughtInterrupt();
