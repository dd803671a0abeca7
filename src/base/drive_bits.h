// The bits of the device status word and of a track's control byte that the
// program and its drives speak of.
#pragma once

#include <cstdint>

// Device status word bits.
constexpr uint32_t STATUS_READS_RAW = 0x4;          // whole 2352-byte sectors
constexpr uint32_t STATUS_CAN_WRITE = 0x8;          // the drive writes
constexpr uint32_t STATUS_PLAYS_AUDIO = 0x10;       // plays audio and video tracks
constexpr uint32_t STATUS_INTERLEAVING = 0x20;      // supports interleaving
constexpr uint32_t STATUS_PREFETCHING = 0x80;       // supports prefetching
constexpr uint32_t STATUS_MSF_ADDRESSING = 0x200;   // takes minute/second/frame addresses
constexpr uint32_t STATUS_NO_DISC = 0x800;          // no disc in the drive
constexpr uint32_t STATUS_READS_CDDA = 0x20000000;  // reads CD digital audio
constexpr uint32_t STATUS_READS_C2 = 0x40000000;    // reports C2 error pointers with raw sectors

// Track control byte bits.
constexpr uint8_t CONTROL_PRE_EMPHASIS = 0x01;    // audio recorded with pre-emphasis (FLAGS PRE)
constexpr uint8_t CONTROL_COPY_PERMITTED = 0x02;  // digital copy permitted (FLAGS DCP)
constexpr uint8_t CONTROL_FOUR_CHANNELS = 0x08;   // four-channel audio (FLAGS 4CH)
constexpr uint8_t CONTROL_DATA = 0x40;            // a data track
