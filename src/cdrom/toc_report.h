// The -toc listing: one line per track, a total line, then the drive is closed.
#pragma once

#include <cstdint>

#include "cdrom/cd_drive.h"

// Lists the tracks of the disc on stderr and closes the drive. Returns the
// exit code that ends the run: the track count (240 for 240 and more), or
// 241 after printing the error when the drive cannot be closed.
int showTableOfContents(CdDrive& drive, uint32_t discSectors);
