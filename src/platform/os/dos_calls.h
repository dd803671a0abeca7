// Stand-ins for the four system calls through which the program reaches the
// drive and the clock. Argument order and meaning follow the calls the drive
// layer was designed against; the devices behind them are ours: virtual
// drives with their disc models and images, and real drives through libcdio.
#pragma once

#include <cstdint>

#include "platform/device/device_waits.h"

using ApiRet = uint32_t;  // system return code, 0 on success (see return_codes.h)
using HFile = uint32_t;   // handle of an open device; 0 is never a valid handle

// Open flags and open-mode bits the drive layer passes to DosOpen.
constexpr uint32_t OPEN_ACTION_OPEN_IF_EXISTS = 0x0001;  // open, never create
constexpr uint32_t OPEN_SHARE_DENYREADWRITE = 0x0010;    // nobody else may open the device
constexpr uint32_t OPEN_FLAGS_NOINHERIT = 0x0080;        // child processes do not inherit it
constexpr uint32_t OPEN_FLAGS_FAIL_ON_ERROR = 0x2000;    // media errors come back as codes
constexpr uint32_t OPEN_FLAGS_WRITE_THROUGH = 0x4000;    // no write-behind
constexpr uint32_t OPEN_FLAGS_DASD = 0x8000;             // the whole device, not a file on it

// IOCtl categories and functions the drive layer sends.
constexpr uint32_t IOCTL_CDROMDISK = 0x80;           // CD-ROM disk category
constexpr uint32_t IOCTL_CDROMAUDIO = 0x81;          // CD-ROM audio category
constexpr uint32_t CDROMDISK_DEVICESTATUS = 0x60;    // 4-byte device status word
constexpr uint32_t CDROMDISK_GETDRIVER = 0x61;       // identify the CD-ROM driver
constexpr uint32_t CDROMDISK_READLONG = 0x72;        // read raw 2352-byte sectors
constexpr uint32_t CDROMDISK_READLONG_C2 = 0x73;     // the same, with 294 bytes of C2 error pointers a sector
constexpr uint32_t CDROMDISK_GETVOLUMESIZE = 0x78;   // disc size in sectors
constexpr uint32_t CDROMDISK_GETTRANSFERLIMIT = 0x7E;  // the most sectors a read carries; 0: no limit known
constexpr uint32_t CDROMAUDIO_GETAUDIODISK = 0x61;   // lowest/highest track, lead-out
constexpr uint32_t CDROMAUDIO_GETAUDIOTRACK = 0x62;  // one track's start and control byte
constexpr uint32_t CDROMDISK_GETUPC = 0x79;           // the media catalogue number (UPC/EAN)
constexpr uint32_t CDROMAUDIO_GETSUBCHANNELQ = 0x63;  // the Q sub-channel's position at a sector
constexpr uint32_t CDROMAUDIO_GETTRACKISRC = 0x6A;    // one track's ISRC
constexpr uint32_t CDROMAUDIO_GETCDTEXT = 0x6B;       // one CD-Text field of a track or the disc

// Data of CDROMAUDIO_GETSUBCHANNELQ (parameters: signature, sector as 32-bit
// little-endian): control and ADR (control in the high four bits), track,
// index, track-relative minute, second, frame, a zero, absolute minute,
// second, frame.
constexpr uint32_t SUBCHANNELQ_DATA = 10;
// Data of CDROMDISK_GETUPC: control and ADR, 7 bytes of packed BCD digits
// (13 digits and a zero), a reserved byte, the frame: all digits zero for none.
constexpr uint32_t UPC_DATA = 10;
// Data of CDROMAUDIO_GETTRACKISRC (parameters: signature, track): 12
// characters, all zero for none.
constexpr uint32_t ISRC_DATA = 12;
// Data of CDROMAUDIO_GETCDTEXT (parameters: signature, track, field): the
// text, its length in the data length; at most this many bytes.
constexpr uint32_t CDTEXT_DATA = 160;

// None of the calls throws: running out of memory inside them gives
// ERROR_NOT_ENOUGH_MEMORY (memory_guard.h).

// Opens the device named fileName ("D:" and the like); see drive_letters.h for
// how a name is resolved. Only the open flags and modes above are understood.
ApiRet DosOpen(const char* fileName, HFile* handle, uint32_t* actionTaken, uint32_t initialSize,
               uint32_t attribute, uint32_t openFlags, uint32_t openMode, void* extendedAttributes) noexcept;

// DosOpen whose waits (a lock that another holds for a moment, a real drive
// becoming ready) pause through sleep rather than DosSleep.
ApiRet DosOpenPausing(const char* fileName, HFile* handle, uint32_t* actionTaken, uint32_t openFlags,
                      uint32_t openMode, SleepCall sleep) noexcept;

// Sends one device request. The packet starts with "CD01"; the lengths are
// checked against what the request needs and the actual lengths written back.
ApiRet DosDevIOCtl(HFile handle, uint32_t category, uint32_t function, void* parameters,
                   uint32_t parameterMaxLength, uint32_t* parameterLength, void* data,
                   uint32_t dataMaxLength, uint32_t* dataLength) noexcept;

// Closes an open device; the handle is released whatever the return code.
ApiRet DosClose(HFile handle) noexcept;

// Waits the given number of milliseconds; 0 returns at once.
ApiRet DosSleep(uint32_t milliseconds);

// The milliseconds of a clock that only goes forward, from some fixed moment
// (wrapping after 49 days).
ApiRet DosQueryMsCount(uint32_t* milliseconds);
