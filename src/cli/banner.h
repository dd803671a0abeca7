// The program's name and version as it shows them: the banner that opens
// every run, and the one line of --version.
#pragma once

// Prints the two banner lines and an empty line on stderr.
void printBanner();

// Prints "vostrel2 <version> (<release date>)" and a line end on stderr.
void printVersion();
