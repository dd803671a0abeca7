// Reading the command line into GrabSettings, and its checks that need no drive.
#pragma once

#include <cstdint>

#include "cli/settings.h"

// What parseArguments found: an accepted command line, or the error to show
// after the usage text (message may be empty: the usage text alone) and the
// exit code that ends the run.
struct ParseOutcome {
  bool accepted = false;      // the settings are filled and checked
  int exitCode = 0;           // exit code when not accepted
  char message[512] = "";     // error text printed after the usage text, as is
};

// Reads a decimal number as the command line does: leading blanks and tabs,
// an optional sign, digits up to the first non-digit; no digits give 0, and
// the value wraps in 32 bits.
uint32_t readNumber(const char* text);

// Fills settings from argv and checks them, printing nothing.
ParseOutcome parseArguments(int argc, const char* const* argv, GrabSettings* settings);

// Prints the banner and parses; on an error prints the usage text and the
// message and ends the program with the error's exit code.
void parseCommandLine(int argc, const char* const* argv, GrabSettings* settings);
