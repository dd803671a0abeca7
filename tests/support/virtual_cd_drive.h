// A virtual drive opened straight from a parsed description, with no file,
// drive letter or environment behind it.
#pragma once

#include "cdrom/cd_drive.h"
#include "platform/virtual/vdrive_config.h"

// Opens the drive and enters it in the device table; the handle, or 0 when
// either step failed (a device already made is released again).
HFile installVirtualDrive(const VirtualDriveConfig& config);

// The same drive as the drive layer's CdDrive, its requests going to the
// platform's calls (calls, when given). False when it could not be opened.
bool openVirtualCdDrive(const VirtualDriveConfig& config, CdDrive* drive,
                        const CdSystemCalls* calls = &platformSystemCalls);
