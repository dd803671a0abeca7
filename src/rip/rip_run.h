// The rip from the command line to its exit code.
#pragma once

// Runs vostrel2-rip; the result is the exit code of the process.
int runRip(int argc, const char* const* argv);
