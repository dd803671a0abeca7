// The usage text shown on command-line errors.
#pragma once

// Prints the 19-line usage text on stderr.
void printUsage();
