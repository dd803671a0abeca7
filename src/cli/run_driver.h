// The program's straight line from the command line to the chosen mode.
#pragma once

// Runs the whole program; the result is the exit code of the process.
int runProgram(int argc, const char* const* argv);
