/*
 * Offers CD drives through calls in the style of OS/2: open by drive letter, send request packets,
 * close. Opening resolves the letter, lets a backend fill a CdDevice and stores it in the device
 * table, whose handle the other calls look up. A request is routed by category and then by
 * function; its packet is checked, the matching slot of the CdDevice is called, and the answer is
 * laid out byte by byte in the caller's data area. Errors come back as return codes, and the
 * opening path also prints a line for many of its failures.
 */
#include "platform/os/dos_calls.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "base/disc_time.h"
#include "base/little_endian.h"
#include "base/shown_text.h"
#include "base/sectors.h"
#include "platform/device/drive_fault.h"
#include "platform/device/drive_letters.h"
#include "platform/os/device_table.h"
#include "platform/os/memory_guard.h"
#include "platform/os/open_device.h"
#include "base/return_codes.h"

namespace {

constexpr uint32_t SHARE_MODE_MASK = 0x0070;  // the deny bits of the open mode
constexpr uint32_t ACTION_EXISTED = 1;        // DosOpen found the device and opened it
constexpr uint32_t SIGNATURE_LENGTH = 4;
constexpr uint32_t READ_LONG_PARAMETERS = 14;
constexpr uint32_t AUDIO_TRACK_PARAMETERS = 5;

// A parameter packet of at least `need` bytes that starts with "CD01".
bool goodParameters(const void* parameters, uint32_t maxLength, uint32_t need) {
  // The length is tested before the signature is compared, so need must be at least 4 to keep
  // memcmp inside the packet; every caller here asks for that or more.
  return parameters != nullptr && maxLength >= need &&
         std::memcmp(parameters, "CD01", SIGNATURE_LENGTH) == 0;
}

bool goodData(const void* data, uint32_t maxLength, uint32_t need) {
  return data != nullptr && maxLength >= need;
}

void putLengths(uint32_t* parameterLength, uint32_t parameters, uint32_t* dataLength,
                uint32_t data) {
  // Either pointer may be null. The request functions call this only once they have succeeded, so
  // a failed request leaves the caller's lengths as they were.
  if (parameterLength != nullptr) *parameterLength = parameters;
  if (dataLength != nullptr) *dataLength = data;
}

// Requests whose packets are a bare signature and whose data is one word.
ApiRet wordRequest(CdDevice* dev, uint32_t function, const void* parameters,
                   uint32_t parameterMaxLength, uint32_t* parameterLength, void* data,
                   uint32_t dataMaxLength, uint32_t* dataLength) {
  if (!goodParameters(parameters, parameterMaxLength, SIGNATURE_LENGTH) ||
      !goodData(data, dataMaxLength, 4))
    return ERROR_INVALID_PARAMETER;
  uint32_t word = 0;
  ApiRet rc;
  if (function == CDROMDISK_GETDRIVER) {
    rc = dev->identify(dev->state);
    std::memcpy(&word, "CD01", 4);  // the driver answers with its signature
  } else if (function == CDROMDISK_DEVICESTATUS) {
    rc = dev->deviceStatus(dev->state, &word);
  } else if (function == CDROMDISK_GETTRANSFERLIMIT) {
    // A device without this slot still succeeds, and the word stays 0, meaning that no limit is
    // known.
    rc = dev->transferLimit != nullptr ? dev->transferLimit(dev->state, &word) : NO_ERROR;
  } else {
    // This branch takes whatever diskRequest sends here beyond the three functions above, at
    // present only the volume size. A further one-word function needs its own branch, or it would
    // be answered with the disc size.
    rc = dev->volumeSize(dev->state, &word);
  }
  if (rc != NO_ERROR) return rc;
  // The signature went into the word as raw bytes and leaves the same way, so it reads "CD01" on a
  // host of either byte order. The numbers are written low byte first instead.
  if (function == CDROMDISK_GETDRIVER) std::memcpy(data, &word, 4);
  else writeLe32(static_cast<uint8_t*>(data), word);
  putLengths(parameterLength, SIGNATURE_LENGTH, dataLength, 4);
  return NO_ERROR;
}

// Read long, and with withPointers its form that gives the C2 error
// pointers: the data area then holds the count sectors, then their count
// times 294 bytes of pointers.
ApiRet readLong(CdDevice* dev, bool withPointers, const void* parameters, uint32_t parameterMaxLength,
                uint32_t* parameterLength, void* data, uint32_t dataMaxLength,
                uint32_t* dataLength) {
  // The data length passed is 4 whatever the sector count: the buffer is the
  // caller's promise of count * 2352 bytes, as with the system's own driver.
  if (!goodParameters(parameters, parameterMaxLength, READ_LONG_PARAMETERS) ||
      !goodData(data, dataMaxLength, 4))
    return ERROR_INVALID_PARAMETER;
  const uint8_t* p = static_cast<const uint8_t*>(parameters);
  // After the signature come the addressing mode in byte 4, the sector count in bytes 5 and 6 and
  // the start sector in bytes 7 to 10, both low byte first. Count bytes 1A 00 ask for 26 sectors.
  const uint8_t addressing = p[4];
  const uint16_t count = readLe16(p + 5);
  const int32_t start = static_cast<int32_t>(readLe32(p + 7));
  // Only addressing mode 0 is taken, where start is a logical sector number, and bytes 12 and 13
  // must be zero.
  if (addressing != 0 || p[12] != 0 || p[13] != 0) return ERROR_INVALID_PARAMETER;
  uint8_t* bytes = static_cast<uint8_t*>(data);
  if (withPointers && dev->readRawC2 == nullptr) return ERROR_INVALID_FUNCTION;
  // The pointers start right behind the last sector: for 10 sectors at byte 23520. The caller's
  // buffer must then hold 10 * 2646 = 26460 bytes, the length reported below.
  ApiRet rc = withPointers ? dev->readRawC2(dev->state, start, count, bytes, bytes + size_t{count} * RAW_SECTOR_SIZE)
                           : dev->readRaw(dev->state, start, count, bytes);
  if (rc != NO_ERROR) return rc;
  putLengths(parameterLength, READ_LONG_PARAMETERS, dataLength,
             count * (RAW_SECTOR_SIZE + (withPointers ? C2_POINTER_BYTES : 0)));
  return NO_ERROR;
}

ApiRet upcRequest(CdDevice* dev, void* parameters, uint32_t parameterMaxLength, uint32_t* parameterLength,
                  void* data, uint32_t dataMaxLength, uint32_t* dataLength) {
  if (!goodParameters(parameters, parameterMaxLength, SIGNATURE_LENGTH) || !goodData(data, dataMaxLength, UPC_DATA))
    return ERROR_INVALID_PARAMETER;
  // The slot is optional, and a null one would crash when called, so it is tested first. The
  // packet checks come before it, so a malformed packet gives ERROR_INVALID_PARAMETER even on a
  // device without the slot.
  if (dev->catalog == nullptr) return ERROR_INVALID_FUNCTION;
  std::string number;
  const ApiRet rc = dev->catalog(dev->state, &number);
  if (rc != NO_ERROR) return rc;
  uint8_t* out = static_cast<uint8_t*>(data);
  // The digits are merged in with OR below, so the area has to be zero first. An empty number
  // leaves only the ADR byte set and still counts as success.
  std::memset(out, 0, UPC_DATA);
  out[0] = 0x02;  // ADR 2: the media catalogue number
  for (size_t i = 0; i < number.size() && i < CATALOG_LENGTH; ++i) {
    const uint8_t digit = static_cast<uint8_t>(number[i] - '0');
    // Two digits share a byte, the earlier one in the high half: "40" becomes 0x40 in out[1], and
    // the digit at index 12 goes to the high half of out[7].
    out[1 + i / 2] = static_cast<uint8_t>(out[1 + i / 2] | (i % 2 == 0 ? digit << 4 : digit));
  }
  putLengths(parameterLength, SIGNATURE_LENGTH, dataLength, UPC_DATA);
  return NO_ERROR;
}

ApiRet discInfoRequest(CdDevice* dev, uint32_t function, void* parameters, uint32_t parameterMaxLength,
                       uint32_t* parameterLength, void* data, uint32_t dataMaxLength, uint32_t* dataLength) {
  const uint8_t* in = static_cast<const uint8_t*>(parameters);
  uint8_t* out = static_cast<uint8_t*>(data);
  // Two functions are tested by name, and whatever else arrives is handled as CD-Text at the end.
  // audioRequest passes in just these three, and a fourth would need its own branch before that.
  if (function == CDROMAUDIO_GETSUBCHANNELQ) {
    if (!goodParameters(parameters, parameterMaxLength, SIGNATURE_LENGTH + 4) ||
        !goodData(data, dataMaxLength, SUBCHANNELQ_DATA))
      return ERROR_INVALID_PARAMETER;
    if (dev->subchannelQ == nullptr) return ERROR_INVALID_FUNCTION;
    const int32_t sector = static_cast<int32_t>(readLe32(in + SIGNATURE_LENGTH));
    SubchannelQ q;
    const ApiRet rc = dev->subchannelQ(dev->state, sector, &q);
    if (rc != NO_ERROR) return rc;
    std::memset(out, 0, SUBCHANNELQ_DATA);
    // Control bits go in the high half and ADR 1, the mark of a position, in the low half: control
    // 4 gives 0x41.
    out[0] = static_cast<uint8_t>(q.control << 4 | 0x01);
    out[1] = q.track;
    out[2] = q.index;
    // Sector numbers count from the start of the program area, while disc time includes the two
    // seconds before it, so sector 0 is reported as 00:02:00. Bytes 3 to 6 keep the zeros set
    // above.
    const DiscTime at = discTimeOfFrames(static_cast<uint32_t>(sector) + LEAD_IN_FRAMES);
    out[7] = static_cast<uint8_t>(at.minute);
    out[8] = static_cast<uint8_t>(at.second);
    out[9] = static_cast<uint8_t>(at.frame);
    putLengths(parameterLength, SIGNATURE_LENGTH + 4, dataLength, SUBCHANNELQ_DATA);
    return NO_ERROR;
  }
  if (function == CDROMAUDIO_GETTRACKISRC) {
    if (!goodParameters(parameters, parameterMaxLength, SIGNATURE_LENGTH + 1) ||
        !goodData(data, dataMaxLength, ISRC_DATA))
      return ERROR_INVALID_PARAMETER;
    if (dev->trackIsrc == nullptr) return ERROR_INVALID_FUNCTION;
    std::string isrc;
    const ApiRet rc = dev->trackIsrc(dev->state, in[SIGNATURE_LENGTH], &isrc);
    if (rc != NO_ERROR) return rc;
    std::memset(out, 0, ISRC_DATA);
    // A code shorter than the field is followed by zeros, and an empty one gives a field of zeros
    // with success. A caller tells a missing ISRC by that, not by the return code.
    std::memcpy(out, isrc.data(), isrc.size() < ISRC_DATA ? isrc.size() : ISRC_DATA);
    putLengths(parameterLength, SIGNATURE_LENGTH + 1, dataLength, ISRC_DATA);
    return NO_ERROR;
  }
  // The data area is tested only for null here, because the size it needs is known only after the
  // text has been fetched.
  if (!goodParameters(parameters, parameterMaxLength, SIGNATURE_LENGTH + 2) || data == nullptr)
    return ERROR_INVALID_PARAMETER;
  if (dev->cdText == nullptr) return ERROR_INVALID_FUNCTION;
  const uint8_t field = in[SIGNATURE_LENGTH + 1];
  // The field number is checked against the last accepted value before it is cast, so a backend is
  // not handed a number above the enum's range.
  if (field > static_cast<uint8_t>(CdTextField::Songwriter)) return ERROR_INVALID_PARAMETER;
  std::string text;
  const ApiRet rc = dev->cdText(dev->state, in[SIGNATURE_LENGTH], static_cast<CdTextField>(field), &text);
  if (rc != NO_ERROR) return rc;
  const uint32_t length = static_cast<uint32_t>(text.size() < CDTEXT_DATA ? text.size() : CDTEXT_DATA);
  // A data area too small for the text is refused rather than filled in part. No terminator is
  // added, so the reported length is the only sign of where the text ends; an empty text succeeds
  // with length 0.
  if (length > dataMaxLength) return ERROR_INVALID_PARAMETER;
  std::memcpy(out, text.data(), length);
  putLengths(parameterLength, SIGNATURE_LENGTH + 2, dataLength, length);
  return NO_ERROR;
}

ApiRet diskRequest(CdDevice* dev, uint32_t function, void* parameters,
                   uint32_t parameterMaxLength, uint32_t* parameterLength, void* data,
                   uint32_t dataMaxLength, uint32_t* dataLength) {
  switch (function) {
    case CDROMDISK_GETDRIVER:
    case CDROMDISK_DEVICESTATUS:
    case CDROMDISK_GETVOLUMESIZE:
    case CDROMDISK_GETTRANSFERLIMIT:
      return wordRequest(dev, function, parameters, parameterMaxLength, parameterLength, data,
                         dataMaxLength, dataLength);
    case CDROMDISK_READLONG:
    case CDROMDISK_READLONG_C2:
      return readLong(dev, function == CDROMDISK_READLONG_C2, parameters, parameterMaxLength, parameterLength, data,
                      dataMaxLength, dataLength);
    case CDROMDISK_GETUPC:
      return upcRequest(dev, parameters, parameterMaxLength, parameterLength, data, dataMaxLength, dataLength);
    default:
      return ERROR_INVALID_FUNCTION;
  }
}

ApiRet audioRequest(CdDevice* dev, uint32_t function, void* parameters,
                    uint32_t parameterMaxLength, uint32_t* parameterLength, void* data,
                    uint32_t dataMaxLength, uint32_t* dataLength) {
  if (function == CDROMAUDIO_GETSUBCHANNELQ || function == CDROMAUDIO_GETTRACKISRC ||
      function == CDROMAUDIO_GETCDTEXT)
    return discInfoRequest(dev, function, parameters, parameterMaxLength, parameterLength, data, dataMaxLength,
                           dataLength);
  if (function == CDROMAUDIO_GETAUDIODISK) {
    // The data area must hold all 8 bytes although only 6 are written, since 8 is the length
    // reported back.
    if (!goodParameters(parameters, parameterMaxLength, SIGNATURE_LENGTH) ||
        !goodData(data, dataMaxLength, 8))
      return ERROR_INVALID_PARAMETER;
    uint8_t lowest = 0;
    uint8_t highest = 0;
    uint32_t leadOut = 0;
    ApiRet rc = dev->audioDisk(dev->state, &lowest, &highest, &leadOut);
    if (rc != NO_ERROR) return rc;
    uint8_t* out = static_cast<uint8_t*>(data);
    out[0] = lowest;
    out[1] = highest;
    writeLe32(out + 2, leadOut);  // bytes 6 and 7 are reserved and stay as they were
    putLengths(parameterLength, SIGNATURE_LENGTH, dataLength, 8);
    return NO_ERROR;
  }
  if (function == CDROMAUDIO_GETAUDIOTRACK) {
    if (!goodParameters(parameters, parameterMaxLength, AUDIO_TRACK_PARAMETERS) ||
        !goodData(data, dataMaxLength, 5))
      return ERROR_INVALID_PARAMETER;
    // The track number follows the signature and goes to the backend unchecked, which has to
    // answer for a track the disc lacks.
    const uint8_t track = static_cast<const uint8_t*>(parameters)[4];
    uint32_t start = 0;
    uint8_t control = 0;
    ApiRet rc = dev->audioTrack(dev->state, track, &start, &control);
    if (rc != NO_ERROR) return rc;
    uint8_t* out = static_cast<uint8_t*>(data);
    writeLe32(out, start);
    out[4] = control;
    putLengths(parameterLength, AUDIO_TRACK_PARAMETERS, dataLength, 5);
    return NO_ERROR;
  }
  return ERROR_INVALID_FUNCTION;
}

ApiRet openDevice(const char* fileName, HFile* handle, uint32_t* actionTaken, uint32_t openFlags,
                  uint32_t openMode, SleepCall sleep) {
  if (fileName == nullptr || handle == nullptr) return ERROR_INVALID_PARAMETER;
  // Only opening an existing device as a whole drive is supported; other open actions, or a mode
  // without the DASD flag, are refused before the name is looked at.
  if (openFlags != OPEN_ACTION_OPEN_IF_EXISTS || (openMode & OPEN_FLAGS_DASD) == 0)
    return ERROR_INVALID_PARAMETER;
  std::string path;
  ApiRet rc = resolveDriveName(fileName, &path);
  if (rc != NO_ERROR) {
    std::fprintf(stderr, "%s\n", shownText(unassignedDriveLine(fileName).c_str()));
    return rc;
  }
  // Room is checked before the backend runs, so a full table is reported without opening the
  // drive.
  if (!deviceTableHasRoom()) {
    printDriveFault(fileName, path, "too many drives open");
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  // Only the mode that denies both reading and writing asks for an exclusive open; every other
  // share mode opens the drive shared.
  const bool exclusive = (openMode & SHARE_MODE_MASK) == OPEN_SHARE_DENYREADWRITE;
  CdDevice device;
  rc = openDevicePath(fileName, path, exclusive, sleep, &device);
  // Every backend explains its own failures but this one, which all share.
  if (rc == ERROR_SHARING_VIOLATION) printDriveFault(fileName, path, "busy: another program holds the drive");
  if (rc != NO_ERROR) return rc;
  // The table takes the device by const reference, and from here on it is reached through the
  // handle. If no slot is given, the state is released here, because no handle exists through
  // which DosClose could do it.
  rc = addDevice(device, handle);
  if (rc != NO_ERROR) {
    device.release(device.state);
    return rc;
  }
  if (actionTaken != nullptr) *actionTaken = ACTION_EXISTED;
  return NO_ERROR;
}

}  // namespace

ApiRet DosOpen(const char* fileName, HFile* handle, uint32_t* actionTaken, uint32_t initialSize,
               uint32_t attribute, uint32_t openFlags, uint32_t openMode,
               void* extendedAttributes) noexcept {
  // A device is opened, never created: size, attribute and extended
  // attributes have nothing to say about it.
  (void)initialSize;
  (void)attribute;
  (void)extendedAttributes;
  return DosOpenPausing(fileName, handle, actionTaken, openFlags, openMode, DosSleep);
}

ApiRet DosOpenPausing(const char* fileName, HFile* handle, uint32_t* actionTaken, uint32_t openFlags,
                      uint32_t openMode, SleepCall sleep) noexcept {
  bool returned = false;
  const ApiRet rc = guardMemory([&] {
    const ApiRet opened = openDevice(fileName, handle, actionTaken, openFlags, openMode, sleep);
    // Reached whenever openDevice returns, with an error code as well. The flag stays false only
    // if an exception cut the call short, and then the line below is printed.
    returned = true;
    return opened;
  });
  // Memory that ran out on the way left no line of its own.
  if (!returned) std::fprintf(stderr, "Err: drive %s: out of memory\n", shownText(fileName != nullptr ? fileName : ""));
  return rc;
}

ApiRet DosDevIOCtl(HFile handle, uint32_t category, uint32_t function, void* parameters,
                   uint32_t parameterMaxLength, uint32_t* parameterLength, void* data,
                   uint32_t dataMaxLength, uint32_t* dataLength) noexcept {
  // The handle is judged before the category, so a closed handle with a wrong category gives
  // ERROR_INVALID_HANDLE.
  CdDevice* dev = findDevice(handle);
  if (dev == nullptr) return ERROR_INVALID_HANDLE;
  if (category != IOCTL_CDROMDISK && category != IOCTL_CDROMAUDIO) return ERROR_INVALID_CATEGORY;
  // Requests build strings, which can throw when memory runs out. This function is noexcept, so an
  // exception that got past it would end the program.
  return guardMemory([&] {
    if (category == IOCTL_CDROMDISK)
      return diskRequest(dev, function, parameters, parameterMaxLength, parameterLength, data,
                         dataMaxLength, dataLength);
    return audioRequest(dev, function, parameters, parameterMaxLength, parameterLength, data,
                        dataMaxLength, dataLength);
  });
}

ApiRet DosClose(HFile handle) noexcept {
  CdDevice* dev = findDevice(handle);
  if (dev == nullptr) return ERROR_INVALID_HANDLE;
  // A copy is needed because removeDevice frees the slot that dev points into. Both calls below
  // must use the copy.
  CdDevice device = *dev;
  removeDevice(handle);
  // The code is kept until after the release, since the state is gone by then.
  ApiRet rc = device.close(device.state);
  device.release(device.state);  // the handle and the lock go whatever close said
  return rc;
}
