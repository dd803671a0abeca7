// Running out of memory inside the platform layer becomes a return code,
// never an abort. A guarded call holds back a small block of memory; the
// first allocation inside it that fails releases the block and throws
// std::bad_alloc, so that the exception itself can be made even when memory
// is gone (libstdc++'s own reserve may have failed at start-up). The guard
// catches it at the edge of the layer: no exception leaves the layer.
#pragma once

#include <cstdint>
#include <new>
#include <stdexcept>

#include "base/return_codes.h"

// Takes the block and installs the failure handler; false when not even the
// block can be had. Guards nest.
bool enterMemoryGuard() noexcept;

// Undoes enterMemoryGuard: the handler before it is restored and the block,
// if it is still held, freed.
void leaveMemoryGuard() noexcept;

// Runs call (giving a return code) under the guard; ERROR_NOT_ENOUGH_MEMORY
// when memory ran out on the way. What call had built is released as the
// exception unwinds, so call must hold its resources in objects or catch
// std::bad_alloc itself to let them go.
template <typename Call>
uint32_t guardMemory(Call call) noexcept {
  if (!enterMemoryGuard()) return ERROR_NOT_ENOUGH_MEMORY;
  uint32_t rc = ERROR_NOT_ENOUGH_MEMORY;
  try {
    rc = call();
  } catch (const std::bad_alloc&) {
    rc = ERROR_NOT_ENOUGH_MEMORY;
  } catch (const std::length_error&) {  // a size no container can hold
    rc = ERROR_NOT_ENOUGH_MEMORY;
  }
  leaveMemoryGuard();
  return rc;
}
