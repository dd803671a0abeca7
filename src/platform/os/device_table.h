// The table of open devices behind the handles that DosOpen gives out.
// Handles are 1 to DEVICE_TABLE_SIZE; 0 is never valid.
#pragma once

#include <cstdint>

#include "platform/device/cd_device.h"

constexpr uint32_t DEVICE_TABLE_SIZE = 16;  // devices open at one time

// Stores an open device and gives its handle; ERROR_NOT_ENOUGH_MEMORY when full.
uint32_t addDevice(const CdDevice& device, uint32_t* handle);

// The device behind a handle, or nullptr when the handle is not open.
CdDevice* findDevice(uint32_t handle);

// Frees the handle's slot (the device itself is released by the caller).
void removeDevice(uint32_t handle);

// True when another device can be added.
bool deviceTableHasRoom();
