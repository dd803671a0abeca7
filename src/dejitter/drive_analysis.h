// The -info mode: the drive's capabilities and a measurement of its jitter.
#pragma once

#include "cdrom/cd_drive.h"
#include "cli/settings.h"

// Reports on the open, identified drive; returns the exit code of the run.
int analyseDrive(GrabSettings& settings, CdDrive& drive);
