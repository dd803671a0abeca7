/*
 * Takes a drive from closed handle to known disc size as a chain of requests, in which the first
 * step that fails decides the result and most later requests are then not made. The return code of
 * the size request travels beside the step, because the error text is fixed and cannot hold it.
 */
#include "cdrom/disc_session.h"

DriveStep openAndIdentify(CdDrive& drive, char letter) {
  if (openDrive(drive, letter) != 0) return DriveStep::NoHandle;
  if (identifyDriver(drive) != 0) return DriveStep::NoDriver;
  return DriveStep::Ready;
}

DriveStep findDisc(CdDrive& drive, uint32_t* discSectors, uint32_t* sizeRc) {
  uint32_t status = 0;
  queryDeviceStatus(drive, &status);
  // Tested before the size request, so NoDisc returns with *sizeRc and *discSectors untouched.
  if (status & STATUS_NO_DISC) return DriveStep::NoDisc;
  *sizeRc = queryVolumeSize(drive, discSectors);
  return *sizeRc == 0 ? DriveStep::Ready : DriveStep::NoSize;
}

DriveStep openDisc(CdDrive& drive, char letter, uint32_t* discSectors, uint32_t* sizeRc) {
  const DriveStep opened = openAndIdentify(drive, letter);
  return opened == DriveStep::Ready ? findDisc(drive, discSectors, sizeRc) : opened;
}

const char* driveStepText(DriveStep step) {
  switch (step) {
    case DriveStep::NoHandle: return "Err: couldn't open a handle for your Drive!";
    case DriveStep::NoDriver: return "Err: couldn't get valid driver!";
    case DriveStep::NoDisc: return "Err: no disk in CD drive!";
    case DriveStep::NoSize: return "Err: couldn't determin CD size. RC=";
    case DriveStep::Ready: break;
  }
  return "";
}
