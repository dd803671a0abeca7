// The options of a grab as vostrel2 runs it by default, for tests that grab
// a range of a virtual drive into a raw file and check it against the disc.
#pragma once

#include <cstdint>
#include <string>

#include "dejitter/grab_options.h"

// output must outlive the options: they point at its text.
inline GrabOptions defaultRawGrab(uint32_t first, uint32_t count, const std::string& output) {
  GrabOptions settings;
  settings.startSector = static_cast<int32_t>(first);
  settings.sectorCount = count;
  settings.preread = 5;
  settings.prereadPolicy = PrereadPolicy::Fitted;
  settings.waitTenths = 0;
  settings.noProgress = true;
  settings.rawOutput = true;
  settings.outputName = output.c_str();
  return settings;
}
