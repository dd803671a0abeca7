/*
 * Writes the program's name with the version and release date that the build passes in as string
 * literals.
 */
#include "cli/banner.h"

#include <cstdio>

// The build gives the version and the release date (CMakeLists.txt).
#if !defined(VOSTREL2_VERSION) || !defined(VOSTREL2_RELEASE_DATE)
#error "VOSTREL2_VERSION and VOSTREL2_RELEASE_DATE come from the build"
#endif

// Standard output stays free of this text, which matters when the grab itself goes there.
void printBanner() {
  std::fprintf(stderr, "Vostrel/2 - deJitter CD-DA grabber, ver %s (%s).\n", VOSTREL2_VERSION, VOSTREL2_RELEASE_DATE);
  std::fputs("Linux edition: exact CD digital audio from jittery drives.\n\n", stderr);
}

void printVersion() { std::fprintf(stderr, "vostrel2 %s (%s)\n", VOSTREL2_VERSION, VOSTREL2_RELEASE_DATE); }
