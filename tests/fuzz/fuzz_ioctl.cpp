// The platform layer's request decoder on any request: every category and
// function, packets of any bytes, any maximum lengths (the buffers are
// exactly as long as the lengths say, so a read past them is caught), null
// pointers, and handles that are not open, against drives that jitter, fail
// and hold no disc. The answer is always one of the layer's return codes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/sectors.h"
#include "platform/os/device_table.h"
#include "platform/os/dos_calls.h"
#include "base/return_codes.h"
#include "platform/virtual/vdrive_config.h"
#include "platform/virtual/virtual_drive.h"
#include "fuzz_require.h"
#include "virtual_cd_drive.h"

namespace {

const char* const DRIVES[] = {
    "tracks = 600 300:data\njitter = 40\nbyte_errors = 3\nread_errors = 0.3\nbad_sectors = 100-110\nmodel_seed = 5\n",
    "no_disc = yes\n",
    "tracks =\ndisc_sectors = 50\nfail_status = 31\nfail_size = 21\nfail_identify = 6\n",
    "first_track = 250\ntracks = 10 10 10 10 10 10\nsilence = 0-20\n",
    "content = loop\ntracks = 3000\njitter = 2000\n",
};
constexpr size_t DRIVE_COUNT = sizeof DRIVES / sizeof DRIVES[0];

// The codes a request may give: the layer's own and the drives' fail_ codes.
bool knownCode(uint32_t rc) {
  switch (rc) {
    case NO_ERROR: case ERROR_INVALID_FUNCTION: case ERROR_INVALID_HANDLE: case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_NOT_READY: case ERROR_CRC: case ERROR_SECTOR_NOT_FOUND: case ERROR_READ_FAULT:
    case ERROR_GEN_FAILURE: case ERROR_INVALID_PARAMETER: case ERROR_INVALID_CATEGORY:  // the drives fail with 6, 21 and 31
      return true;
    default:
      return false;
  }
}

// Reads the input front to back; zeros once it is used up.
struct Input {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  uint8_t byte() { return at < size ? data[at++] : 0; }
  bool done() const { return at >= size; }
};

// A heap block of exactly n bytes (n may be 0), so that the sanitizer sees
// every byte read or written past it.
std::unique_ptr<uint8_t[]> block(size_t n) { return std::unique_ptr<uint8_t[]>(new uint8_t[n == 0 ? 1 : n]); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in{data, size};
  VirtualDriveConfig config;
  std::string error;
  require(parseVirtualDrive(DRIVES[in.byte() % DRIVE_COUNT], "f.vdrive", &config, &error), "the drives parse");
  const HFile handle = installVirtualDrive(config);
  require(handle != 0, "the drive opens and there is room for it");

  for (int request = 0; request < 64 && !in.done(); ++request) {
    const uint8_t categoryByte = in.byte();
    const uint32_t category = categoryByte < 100 ? 0x80 : categoryByte < 200 ? 0x81 : categoryByte;
    const uint32_t function = in.byte();
    const uint8_t flags = in.byte();
    const uint32_t parameterMax = in.byte() % 32;
    const uint32_t dataMax = in.byte() % 32;
    auto parameters = block(parameterMax);
    for (uint32_t i = 0; i < parameterMax; ++i) parameters[i] = in.byte();
    if ((flags & 0x20) && parameterMax >= 4) std::memcpy(parameters.get(), "CD01", 4);
    // A read-long fills count * 2352 bytes whatever the data length says:
    // that is the caller's promise, so the buffer keeps it, for small counts.
    size_t dataSize = dataMax;
    if (category == 0x80 && function == 0x72 && parameterMax >= 7) {
      parameters[5] %= 40;
      parameters[6] = 0;
      dataSize = std::max<size_t>(dataSize, size_t{parameters[5]} * RAW_SECTOR_SIZE);
    }
    auto dataBlock = block(dataSize);
    uint32_t parameterLength = parameterMax;
    uint32_t dataLength = dataMax;
    const HFile target = (flags & 0x10) ? static_cast<HFile>(flags & 0x0F) + DEVICE_TABLE_SIZE : handle;
    const uint32_t rc =
        DosDevIOCtl(target, category, function, (flags & 1) ? nullptr : parameters.get(), parameterMax,
                    (flags & 4) ? nullptr : &parameterLength, (flags & 2) ? nullptr : dataBlock.get(), dataMax,
                    (flags & 8) ? nullptr : &dataLength);
    require(knownCode(rc), "a request gives one of the layer's codes");
    if (target != handle) require(rc == ERROR_INVALID_HANDLE || findDevice(target) != nullptr, "a closed handle");
  }
  require(DosClose(handle) == NO_ERROR, "the drive closes");
  require(DosDevIOCtl(handle, 0x80, 0x60, nullptr, 0, nullptr, nullptr, 0, nullptr) == ERROR_INVALID_HANDLE,
          "nothing answers after the close");
  return 0;
}
