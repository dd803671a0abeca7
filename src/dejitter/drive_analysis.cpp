#include "dejitter/drive_analysis.h"

#include <cstdio>

#include "cli/exit_codes.h"

// Not built yet: refuses honestly rather than reporting made-up figures.
int analyseDrive(GrabSettings&, CdDrive&) {
  std::fputs("Err: the drive analysis (-info) is not built yet\n", stderr);
  return EXIT_SYSTEM_FAILURE;
}
