// A CD-ROM drive as the kernel shows it to libcdio: the answers to the
// CD-ROM ioctls and to the MMC commands sent through CDROM_SEND_PACKET and
// SG_IO. The disc and its reads come from a .vdrive description (the virtual
// drive's disc model, jitter and faults); the faults of real drives and
// hosts come from a few keys of the fake's own (docs/fake_cdrom.md).
// Nothing here touches a file descriptor, so the answers are tested as plain
// calls; fake_cdrom.cpp puts them behind the system calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/device/cd_device.h"
#include "platform/virtual/vdrive_config.h"

// The faults of a real drive and its host, beside the .vdrive's own.
struct KernelFaults {
  uint32_t notReadyCommands = 0;  // not_ready: the first N medium commands answer 02/04/01
  uint32_t maxTransfer = 0;       // max_transfer: a READ CD of more sectors fails with EIO; 0 for no limit
  uint32_t dataSession = 0;       // data_session: the track that opens a second session; 0 for one session
  uint32_t busyMilliseconds = 0;  // busy_ms: an exclusive lock fails this long after the first open
  uint32_t maxSectorsKb = 120;    // max_sectors_kb: what the system says of the host's limit; 0 for nothing
  std::vector<SectorRange> hangs;           // hang: a READ CD touching these never ends; the host times it out
  std::vector<SectorRange> shortTransfers;  // short_transfer: a READ CD touching these delivers only the sectors before
};

// What the fake was asked, for the tests' figures (VOSTREL2_FAKE_CDROM_COUNTS).
struct FakeCounts {
  uint32_t readCds = 0;         // READ CD commands that reached the drive
  uint32_t mediumErrors = 0;    // of them, answered MEDIUM ERROR
  uint32_t hangs = 0;           // of them, hung until their timeout
  uint32_t hangMilliseconds = 0;  // the time they hung
  uint32_t shortTransfers = 0;  // of them, delivered short
  uint32_t refused = 0;         // READ CDs the host refused for their size
  uint32_t slowReads = 0;       // READ CDs sent while the speed was lowered
  uint32_t speedChanges = 0;    // speed requests
};

// Fixed-format sense data: key, additional sense code and its qualifier.
struct Sense {
  uint8_t key = 0;
  uint8_t asc = 0;
  uint8_t ascq = 0;
};

// How a command ended.
enum class PacketOutcome {
  good,            // status GOOD; the data is in the buffer
  checkCondition,  // status CHECK CONDITION with sense data
  hostRefused,     // the host would not carry the transfer: the ioctl fails with EIO, no sense
  hung,            // the drive never answers: the host aborts the command at its timeout
  shortTransfer,   // status GOOD, but only FakeDrive::delivered bytes were transferred
};

struct FakeDrive {
  VirtualDriveConfig config;  // the disc and the virtual drive's read model
  KernelFaults faults;
  CdDevice reader;            // the virtual drive that delivers READ CD's bytes
  uint32_t mediumCommands = 0;  // commands that needed the disc, counted for not_ready
  Sense lastSense;            // what REQUEST SENSE answers
  uint32_t delivered = 0;     // the bytes the last shortTransfer delivered
  uint32_t speed = 0;         // the reading speed asked for, in times audio; 0: the fastest
  FakeCounts counts;
};

// Reads a description: the fake's keys are taken out (their lines left
// blank, so that line numbers stay) and the rest parsed as a .vdrive, whose
// `disc` image is opened. On success fills *drive and returns true; else
// false with *errorLine naming the path and the line.
bool loadFakeDrive(const std::string& text, const std::string& path, FakeDrive* drive,
                   std::string* errorLine);

// Closes the reader and the image of a loaded drive.
void unloadFakeDrive(FakeDrive* drive);

// Answers one MMC command (cdb of 12 bytes, zero-padded). For commands that
// bring data in, buffer holds length bytes and is filled as far as the
// answer goes. On checkCondition *sense holds the sense data.
PacketOutcome answerPacket(FakeDrive* drive, const uint8_t cdb[12], uint8_t* buffer, uint32_t length,
                           Sense* sense);

// Answers one CD-ROM or SCSI ioctl other than the packet ones: gives the
// ioctl's return value (>= 0) or minus the errno it fails with.
int answerKernelRequest(FakeDrive* drive, unsigned long request, void* argument);

// Answers CDROM_SELECT_SPEED and SET CD SPEED: the speed, in times audio (0 the fastest).
void setFakeSpeed(FakeDrive* drive, uint32_t speed);

// The counts as "key value" lines.
std::string fakeCountsText(const FakeCounts& counts);

// Fills an 18-byte fixed-format sense buffer (more bytes, when given, are zero).
void writeSense(const Sense& sense, uint8_t* out, size_t length);
