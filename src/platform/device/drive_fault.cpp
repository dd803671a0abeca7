/*
 * Writes one drive error line to stderr, passing name and path through shownText first.
 */
#include "platform/device/drive_fault.h"

#include <cstdio>

#include "base/shown_text.h"

void printDriveFault(const char* driveName, const std::string& path, const char* reason) {
  std::fprintf(stderr, "Err: drive %s (%s): %s\n", shownText(driveName), shownText(path.c_str()), reason);
}
