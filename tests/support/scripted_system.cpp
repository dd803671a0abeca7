/*
 * Stands in for the open, request, close and sleep calls of a CdDrive, logging each one in the
 * ScriptedSystem that current points to and answering from its script. useScriptedSystem sets that
 * pointer and the drive's call table, so it has to run before the drive is opened. After
 * stopScriptedSystem the pointer is null and the drive must make no further call.
 */
#include "scripted_system.h"

#include <cstring>

#include "base/little_endian.h"
#include "base/return_codes.h"

namespace {

// The call table holds plain functions with no object to carry, so they reach the script through
// this pointer, which does not own it.
ScriptedSystem* current = nullptr;

ApiRet scriptedOpen(const char* name, HFile* handle, uint32_t* action, uint32_t size, uint32_t attribute,
                    uint32_t flags, uint32_t mode, void* extendedAttributes) {
  current->opened = OpenCall{name, size, attribute, flags, mode, extendedAttributes};
  current->calls.push_back(SystemCall{SystemCall::Open, 0, 0, 0});
  *handle = current->handle;
  *action = 1;
  return NO_ERROR;
}

ApiRet scriptedIOCtl(HFile handle, uint32_t category, uint32_t function, void* parameters, uint32_t parameterMax,
                     uint32_t* parameterLength, void* data, uint32_t dataMax, uint32_t* dataLength) {
  SystemRequest r{handle, category, function, {}, parameterMax, *parameterLength, dataMax, *dataLength, {}};
  const uint8_t* p = static_cast<const uint8_t*>(parameters);
  r.parameters.assign(p, p + parameterMax);
  uint8_t* area = static_cast<uint8_t*>(data);
  if (!r.isReadLong()) r.dataIn.assign(area, area + dataMax);
  const size_t index = current->requests.size();
  current->requests.push_back(r);
  current->calls.push_back(SystemCall{SystemCall::Request, index, 0, 0});
  // The system writes the lengths back; the drive layer must not rely on them.
  *parameterLength = 999;
  *dataLength = 999;
  if (current->respond) return current->respond(current->requests[index], area);
  // The code is picked by the request's place in the log, so clearing requests starts the list of
  // codes over.
  const uint32_t rc = index < current->codes.size() ? current->codes[index] : NO_ERROR;
  // The whole answer is copied whatever dataMax says, so it must fit the caller's data area.
  if (rc == NO_ERROR && !current->answer.empty()) std::memcpy(area, current->answer.data(), current->answer.size());
  return rc;
}

ApiRet scriptedClose(HFile handle) {
  current->calls.push_back(SystemCall{SystemCall::Close, 0, 0, handle});
  return handle == current->handle ? current->closeCode : ERROR_INVALID_HANDLE;
}

ApiRet scriptedSleep(uint32_t milliseconds) {
  current->calls.push_back(SystemCall{SystemCall::Sleep, 0, milliseconds, 0});
  current->sleeps.push_back(milliseconds);
  return NO_ERROR;
}

const CdSystemCalls SCRIPTED_CALLS = {scriptedOpen, scriptedIOCtl, scriptedClose, scriptedSleep};

}  // namespace

ReadLongPacket decodeReadLong(const std::vector<uint8_t>& parameters) {
  std::vector<uint8_t> p = parameters;
  // The last three fields lie in bytes 11 to 13; padding keeps their reads in bounds when the
  // packet is shorter.
  p.resize(14, 0);
  ReadLongPacket packet;
  packet.signature.assign(p.begin(), p.begin() + 4);
  packet.addressing = p[4];
  packet.sectorCount = readLe16(&p[5]);
  packet.startSector = static_cast<int32_t>(readLe32(&p[7]));
  packet.reserved = p[11];
  packet.interleaveSize = p[12];
  packet.interleaveSkip = p[13];
  return packet;
}

void useScriptedSystem(CdDrive* drive, ScriptedSystem* system) {
  current = system;
  drive->calls = &SCRIPTED_CALLS;
}

void stopScriptedSystem() { current = nullptr; }

void answerWord(uint8_t* data, uint32_t word) { writeLe32(data, word); }
