// A stand-in for the system calls behind a CdDrive: it writes down every call
// with its packet, and answers each device request as the test's script
// says, so that the drive layer and the loops above it run without a device
// or a clock.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cdrom/cd_drive.h"

// The parameter packet of a raw read, field by field.
struct ReadLongPacket {
  std::string signature;     // "CD01"
  uint8_t addressing;        // 0: logical sector numbers
  uint16_t sectorCount;      // sectors asked for
  int32_t startSector;       // the first of them
  uint8_t reserved;          // 0
  uint8_t interleaveSize;    // 0
  uint8_t interleaveSkip;    // 0
};

// Decodes a raw read's packet (at least 11 bytes; the rest read as 0).
ReadLongPacket decodeReadLong(const std::vector<uint8_t>& parameters);

// One device request as the system received it.
struct SystemRequest {
  HFile handle;
  uint32_t category;
  uint32_t function;
  std::vector<uint8_t> parameters;  // the whole parameter area (parameterMax bytes)
  uint32_t parameterMax;
  uint32_t parameterLengthIn;       // *parameterLength on the way in
  uint32_t dataMax;
  uint32_t dataLengthIn;            // *dataLength on the way in
  std::vector<uint8_t> dataIn;      // the data area as the request found it (not kept for raw reads)

  bool isReadLong() const { return category == IOCTL_CDROMDISK && function == CDROMDISK_READLONG; }
  ReadLongPacket read() const { return decodeReadLong(parameters); }
};

// One call in the order the system saw them.
struct SystemCall {
  enum Kind { Open, Request, Close, Sleep } kind;
  size_t request;         // Request: its index in ScriptedSystem::requests
  uint32_t milliseconds;  // Sleep: the pause asked for
  HFile handle;           // Close: the handle closed
};

// What an open call passed.
struct OpenCall {
  std::string name;
  uint32_t initialSize = 1, attribute = 1, openFlags = 0, openMode = 0;
  void* extendedAttributes = reinterpret_cast<void*>(1);
};

struct ScriptedSystem {
  // The script.
  HFile handle = 7;                // what open gives
  std::vector<uint32_t> codes;     // return code of request i; 0 past the end
  std::vector<uint8_t> answer;     // bytes written into the data area of a request that succeeds
  // When set, answers every request instead of codes and answer: its return
  // code, with the data area to fill. request is already in requests.
  std::function<uint32_t(const SystemRequest& request, uint8_t* data)> respond;
  uint32_t closeCode = 0;          // what closing the handle gives (ERROR_INVALID_HANDLE for another)

  // What happened.
  OpenCall opened;
  std::vector<SystemRequest> requests;
  std::vector<SystemCall> calls;
  std::vector<uint32_t> sleeps;    // every pause, in milliseconds
};

// Sends the drive's calls to system; one scripted system serves at a time,
// until the next call or stopScriptedSystem.
void useScriptedSystem(CdDrive* drive, ScriptedSystem* system);
void stopScriptedSystem();

// Writes a little-endian word into a request's data area (the answer of the
// status and size requests).
void answerWord(uint8_t* data, uint32_t word);
