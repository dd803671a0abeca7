// The requests that come before any read of a disc, in the order both
// programs make them: open the drive, have its driver identify itself, see
// that a disc is in it and how large it is. Each step gives what it found;
// the programs print its line.
#pragma once

#include <cstdint>

#include "cdrom/cd_drive.h"

enum class DriveStep {
  Ready,      // the step went through
  NoHandle,   // the drive could not be opened
  NoDriver,   // its driver did not identify itself
  NoDisc,     // the status word says no disc is in the drive
  NoSize,     // the size request failed; sizeRc says how
};

// Opens the drive of the letter and has its driver identify itself.
DriveStep openAndIdentify(CdDrive& drive, char letter);

// Asks for the status word and the disc's size. A failed status request
// leaves the word 0: the size request then tells whether the drive answers.
DriveStep findDisc(CdDrive& drive, uint32_t* discSectors, uint32_t* sizeRc);

// Both in turn.
DriveStep openDisc(CdDrive& drive, char letter, uint32_t* discSectors, uint32_t* sizeRc);

// The error line of a step that did not go through ("Err: ...", no line
// end); NoSize's is followed by the size request's return code. Fixed text,
// so that it can be shown with no memory to spare.
const char* driveStepText(DriveStep step);
