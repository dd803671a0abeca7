#include "platform/os/memory_guard.h"

#include <cstdlib>

namespace {

// Many times what an exception object needs, and little enough to be had
// from the heap as it stands, without growing it.
constexpr size_t RESERVE_BYTES = 4096;

void* reserve = nullptr;
std::new_handler previousHandler = nullptr;
int depth = 0;

// Called by operator new when an allocation fails.
void releaseReserveAndThrow() {
  std::free(reserve);
  reserve = nullptr;
  throw std::bad_alloc();
}

}  // namespace

bool enterMemoryGuard() noexcept {
  if (depth == 0) {
    reserve = std::malloc(RESERVE_BYTES);
    if (reserve == nullptr) return false;
    previousHandler = std::set_new_handler(releaseReserveAndThrow);
  }
  ++depth;
  return true;
}

void leaveMemoryGuard() noexcept {
  if (--depth > 0) return;
  std::set_new_handler(previousHandler);
  std::free(reserve);
  reserve = nullptr;
}
