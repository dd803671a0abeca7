// Reading the command line into GrabSettings, and its checks that need no drive.
#pragma once

#include <cstdint>
#include <cstdio>

#include "base/settings.h"
#include "dejitter/grab_options.h"

// What parseArguments found: an accepted command line, or the error to show
// after the usage text and the exit code that ends the run. The error is
// message, then argument (when there is one), then messageEnd, printed as
// they are: an argument of any length is shown whole. An empty message with
// no argument means the usage text alone.
struct ParseOutcome {
  bool accepted = false;            // the settings are filled and checked
  int exitCode = 0;                 // exit code when not accepted
  const char* message = "";         // text before the argument
  const char* argument = nullptr;   // the offending argument, or null
  const char* messageEnd = "";      // text after the argument
};

// Reads a decimal number as the command line does: leading blanks and tabs,
// an optional sign, digits up to the first non-digit; no digits give 0, and
// the value wraps in 32 bits.
uint32_t readNumber(const char* text);

// Fills settings from argv and checks them, printing nothing.
ParseOutcome parseArguments(int argc, const char* const* argv, GrabSettings* settings);

// Prints the error of an outcome that was not accepted on stream.
void printParseError(const ParseOutcome& outcome, std::FILE* stream);

// Prints the banner and parses; on an error prints the usage text and the
// message and ends the program with the error's exit code.
void parseCommandLine(int argc, const char* const* argv, GrabSettings* settings);

// The grab engine's options for the range the settings hold: preread 0 on
// the command line is the automatic preread, fitted to the drive from 5.
GrabOptions grabOptions(const GrabSettings& settings);
