// The -info mode: the drive's capabilities, the disc size, and a measurement
// of how exactly the drive positions when it reads audio, with the -preread
// and -accurate values that measurement suggests.
#pragma once

#include "cdrom/cd_drive.h"
#include "base/settings.h"

// Reports on the open, identified drive and returns the exit code of the run.
// Fills in a start sector (half the disc, or 0 when the size is unknown) and a
// pass count (20) that were not given. A drive that does not announce raw
// reading gets the capability and size lines only and stays open; otherwise
// the drive is read, closed and summed up. 241 only when the status request
// fails; a failed size request, read or close is reported and passed over.
int analyseDrive(GrabSettings& settings, CdDrive& drive);
