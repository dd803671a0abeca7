#include "rip/rip_run.h"

#include <cstdio>
#include <string>

#include "base/exit_codes.h"
#include "rip/rip_command_line.h"

int runRip(int argc, const char* const* argv) {
  RipSettings settings;
  std::string error;
  const RipRequest request = parseRipCommandLine(argc, argv, &settings, &error);
  if (request == RipRequest::Help) {
    std::fputs(ripUsage(), stderr);
    return EXIT_OK;
  }
  if (request == RipRequest::Version) {
    std::fputs("vostrel2-rip " VOSTREL2_VERSION "\n", stderr);
    return EXIT_OK;
  }
  if (request == RipRequest::Error) {
    std::fprintf(stderr, "%s\n%s", error.c_str(), ripUsage());
    return EXIT_COMMAND_LINE;
  }
  return EXIT_SYSTEM_FAILURE;
}
