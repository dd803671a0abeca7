// The program's name, version and release date as it prints them, from the
// build's own figures, so that a release changes the expectations with it.
#pragma once

#include <string>

// The two banner lines and the empty line that open every run.
extern const std::string BANNER;

// The line of --version.
extern const std::string VERSION_LINE;
