// One open CD device as the platform layer sees it: a plain table of
// operations plus the backend's own state. Every backend (the virtual drive,
// real drives through libcdio) fills every slot. DosDevIOCtl decodes the
// request packets and calls these; DosClose calls close and then release.
#pragma once

#include <cstdint>
#include <string>

#include "base/disc_info.h"

// A file as the system knows it, whatever path or link leads to it.
struct FileIdentity {
  uint64_t device;  // the device that holds the file
  uint64_t inode;   // its number there
};

struct CdDevice {
  void* state;  // the backend's own record, owned by the backend

  // Answers the driver identification request.
  uint32_t (*identify)(void* state);
  // Gives the 32-bit device status word (bit 11 set: no disc).
  uint32_t (*deviceStatus)(void* state, uint32_t* status);
  // Gives the disc size in sectors.
  uint32_t (*volumeSize)(void* state, uint32_t* sectors);
  // Reads count raw 2352-byte sectors from logical sector start (sector 0 at
  // 00:02:00) into buffer, which holds count * 2352 bytes.
  uint32_t (*readRaw)(void* state, int32_t start, uint16_t count, uint8_t* buffer);
  // Gives the lowest and highest track numbers and the lead-out as packed MSF.
  uint32_t (*audioDisk)(void* state, uint8_t* lowestTrack, uint8_t* highestTrack,
                        uint32_t* leadOutMsf);
  // Gives one track's start as packed MSF and its control byte (0x40: data).
  uint32_t (*audioTrack)(void* state, uint8_t track, uint32_t* startMsf, uint8_t* control);
  // Closes the device; its code is what DosClose returns.
  uint32_t (*close)(void* state);
  // Frees the state and releases any lock; called once, after close.
  void (*release)(void* state);
  // Whether the device reads its disc from the file (its description, a CUE
  // sheet, a data file of an image); *what then says which, with its path.
  // nullptr for a device that reads no file.
  bool (*readsFile)(void* state, const FileIdentity& file, std::string* what) = nullptr;
  // Reads as readRaw does and gives the drive's C2 error pointers beside the
  // sectors: count * 294 bytes, a bit per byte of each sector, the most
  // significant bit first, set where the drive could not correct the byte.
  // nullptr, or ERROR_INVALID_FUNCTION, for a drive that cannot report them.
  uint32_t (*readRawC2)(void* state, int32_t start, uint16_t count, uint8_t* buffer, uint8_t* pointers) = nullptr;

  // What the disc says beside its table of contents; nullptr for a device
  // that cannot tell (the requests then fail with ERROR_INVALID_FUNCTION).
  // The Q sub-channel's position at a sector: its track, index and control bits.
  uint32_t (*subchannelQ)(void* state, int32_t sector, SubchannelQ* q) = nullptr;
  // The media catalogue number, 13 digits; empty when the disc has none.
  uint32_t (*catalog)(void* state, std::string* number) = nullptr;
  // A track's ISRC, 12 characters; empty when it has none.
  uint32_t (*trackIsrc)(void* state, uint8_t track, std::string* isrc) = nullptr;
  // A CD-Text field of a track (0 for the disc); empty when there is none.
  uint32_t (*cdText)(void* state, uint8_t track, CdTextField field, std::string* text) = nullptr;
  // Gives the most sectors one read carries through the host, as far as it
  // is known (the system's word, or refusals that repeated); 0 for no limit
  // known. nullptr for a device whose reads have no such limit.
  uint32_t (*transferLimit)(void* state, uint32_t* sectors) = nullptr;
};
