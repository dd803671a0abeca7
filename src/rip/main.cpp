// vostrel2-rip: the whole disc in one command.
#include <cstdio>
#include <new>

#include "base/exit_codes.h"
#include "rip/rip_run.h"

int main(int argc, char** argv) {
  try {
    return runRip(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fputs("Err: out of memory\n", stderr);
    return EXIT_SYSTEM_FAILURE;
  }
}
