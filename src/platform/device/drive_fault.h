// The one line that says why a drive could not be opened or used, which
// every backend and the device calls above them print alike.
#pragma once

#include <string>

// Prints "Err: drive <driveName> (<path>): <reason>" and a line end on stderr.
void printDriveFault(const char* driveName, const std::string& path, const char* reason);
