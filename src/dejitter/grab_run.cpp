#include "dejitter/grab_run.h"

#include <cstdio>

#include "cli/exit_codes.h"

// Not built yet: refuses honestly rather than pretending to have grabbed.
int grabRange(const GrabSettings&, CdDrive&, uint8_t*) {
  std::fputs("Err: grabbing is not built yet\n", stderr);
  return EXIT_SYSTEM_FAILURE;
}
