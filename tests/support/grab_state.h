// A grab's state for the tests of its steps, given back on its own, and
// one that stands just after a silence.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "dejitter/grab_history.h"
#include "dejitter/grab_steps.h"

struct FreeGrabState {
  void operator()(GrabState* state) const { freeGrabState(state); }
};
using StatePointer = std::unique_ptr<GrabState, FreeGrabState>;

// A state for a disc of discSectors sectors with `position` sectors of the
// range written, the last of them silence as far as the history holds,
// and the next read's preread at `preread`; empty when there is no memory.
inline StatePointer stateAfterSilence(uint32_t discSectors, uint32_t position, uint16_t preread) {
  StatePointer state(newGrabState(discSectors));
  if (state == nullptr) return state;
  const std::vector<uint8_t> silence(HISTORY_BYTES);
  appendHistory(state->history, silence.data(), HISTORY_BYTES);
  state->position = position;
  state->currentPreread = preread;
  return state;
}
