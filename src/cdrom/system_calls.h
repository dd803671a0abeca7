// The system calls the drive layer makes, gathered in one table so that the
// request packets can be checked byte for byte without a device behind them.
#pragma once

#include "platform/dos_calls.h"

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
};

// The platform layer's own calls; what every drive uses unless a test says otherwise.
extern const CdSystemCalls platformSystemCalls;
