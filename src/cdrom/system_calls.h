// The system calls the drive layer and the grab make, gathered in one table
// so that the request packets can be checked byte for byte, and the loop run,
// without a device or a clock behind them.
#pragma once

#include "platform/os/dos_calls.h"

struct CdSystemCalls {
  // Opens a device by name (DosOpen's arguments).
  ApiRet (*open)(const char* fileName, HFile* handle, uint32_t* actionTaken, uint32_t initialSize,
                 uint32_t attribute, uint32_t openFlags, uint32_t openMode, void* extendedAttributes);
  // Sends one device request (DosDevIOCtl's arguments).
  ApiRet (*devIOCtl)(HFile handle, uint32_t category, uint32_t function, void* parameters,
                     uint32_t parameterMaxLength, uint32_t* parameterLength, void* data,
                     uint32_t dataMaxLength, uint32_t* dataLength);
  // Closes a device (DosClose's argument).
  ApiRet (*close)(HFile handle);
  // Waits the given milliseconds (DosSleep's argument); the spin-up pause
  // goes here so that a test of the grab loop does not sleep.
  ApiRet (*sleep)(uint32_t milliseconds);
};

// The platform layer's own calls; what every drive uses unless a test says otherwise.
extern const CdSystemCalls platformSystemCalls;
