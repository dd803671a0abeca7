#include "cli/banner.h"

#include <cstdio>

#ifndef VOSTREL2_VERSION
#define VOSTREL2_VERSION "2.0.0"
#endif

namespace {

constexpr const char* RELEASE_DATE = "2026-12-18";

}  // namespace

void printBanner() {
  std::fprintf(stderr, "Vostrel/2 - deJitter CD-DA grabber, ver %s (%s).\n", VOSTREL2_VERSION, RELEASE_DATE);
  std::fputs("Linux edition: exact CD digital audio from jittery drives.\n\n", stderr);
}

void printVersion() { std::fprintf(stderr, "vostrel2 %s (%s)\n", VOSTREL2_VERSION, RELEASE_DATE); }
