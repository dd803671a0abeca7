// The .vdrive reader on any text: it gives a whole description or one error
// line and leaves the description untouched; a description it accepts
// builds a drive whose reads deliver the disc without faults of their own.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/disc_time.h"
#include "base/sectors.h"
#include "platform/virtual/vdrive_config.h"
#include "platform/virtual/virtual_drive.h"
#include "fuzz_require.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  VirtualDriveConfig config;
  config.seed = 777;  // a mark: a refused text must leave it
  std::string error;
  if (!parseVirtualDrive(text, "/f/fuzz.vdrive", &config, &error)) {
    require(config.seed == 777 && config.tracks.empty(), "a refused text leaves the description untouched");
    require(error.rfind("Err: /f/fuzz.vdrive:", 0) == 0, "the error names the file");
    require(error.find('\n') == std::string::npos, "the error is one line");
    return 0;
  }
  require(error.empty() || error.rfind("Err: ", 0) == 0, "no stray error text");
  require(config.directory == "/f", "relative paths are taken from the file's folder");
  require(config.tracks.empty() || config.firstTrack + config.tracks.size() - 1 <= 255, "tracks end by 255");
  for (const VdriveTrack& t : config.tracks) require(t.start <= LAST_PACKABLE_SECTOR, "a start fits a disc time");
  require(config.jitter <= 1000000, "jitter within its range");
  require(config.readErrors >= 0 && config.readErrors <= 1, "read errors are a share");
  require(config.jitterRate >= 0 && config.jitterRate <= 1, "the jitter rate is a share");

  // A few reads through the drive it describes, at its own pace left out.
  // The looped content is made once per seed, so it is kept to one seed.
  config.speed = 0;
  config.failOpen = 0;
  if (config.loopedMusic) config.seed = 1;
  CdDevice device;
  if (makeVirtualDrive(config, &device) != 0) return 0;
  std::vector<uint8_t> chunk(2 * RAW_SECTOR_SIZE);
  const uint32_t size32 = config.discSectors;
  const int32_t starts[] = {0, static_cast<int32_t>(size32 / 2), static_cast<int32_t>(size32) - 27};
  for (int32_t start : starts) (void)device.readRaw(device.state, start, 2, chunk.data());
  uint32_t word = 0;
  (void)device.deviceStatus(device.state, &word);
  uint8_t lowest = 0, highest = 0;
  (void)device.audioDisk(device.state, &lowest, &highest, &word);
  for (uint32_t track = 0; track <= 256; track += 1) {
    uint8_t control = 0;
    (void)device.audioTrack(device.state, static_cast<uint8_t>(track), &word, &control);
  }
  (void)device.close(device.state);
  device.release(device.state);
  return 0;
}
