// The grab of a resolved sector range, from the open drive to the output.
#pragma once

#include <cstdint>

#include "cdrom/cd_drive.h"
#include "cli/settings.h"

// Grabs settings.startSector .. + sectorCount into settings.outputName using
// the chunk buffer of CHUNK_BYTES; returns the exit code of the run.
int grabRange(const GrabSettings& settings, CdDrive& drive, uint8_t* chunkBuffer);
