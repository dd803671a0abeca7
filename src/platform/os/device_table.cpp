/*
 * Keeps copies of the open devices in a fixed array, where index plus one is the handle: slot 0
 * answers to handle 1.
 */
#include "platform/os/device_table.h"

#include "base/return_codes.h"

namespace {

struct Slot {
  bool used;
  CdDevice device;
};

Slot slots[DEVICE_TABLE_SIZE];

}  // namespace

uint32_t addDevice(const CdDevice& device, uint32_t* handle) {
  for (uint32_t i = 0; i < DEVICE_TABLE_SIZE; ++i) {
    if (!slots[i].used) {
      slots[i].used = true;
      // The lowest free slot is taken, so the number of a closed handle is given out again.
      slots[i].device = device;
      *handle = i + 1;
      return NO_ERROR;
    }
  }
  return ERROR_NOT_ENOUGH_MEMORY;
}

CdDevice* findDevice(uint32_t handle) {
  if (handle == 0 || handle > DEVICE_TABLE_SIZE || !slots[handle - 1].used) return nullptr;
  return &slots[handle - 1].device;
}

void removeDevice(uint32_t handle) {
  if (handle == 0 || handle > DEVICE_TABLE_SIZE) return;
  slots[handle - 1].used = false;
}

bool deviceTableHasRoom() {
  for (const Slot& s : slots) {
    if (!s.used) return true;
  }
  return false;
}
