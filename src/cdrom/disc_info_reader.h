// Reading what a disc says beside its table of contents: the Q sub-channel's
// position at a sector, the catalogue number, ISRCs and CD-Text, and from
// them each track's pregap, found by bisection over Q positions.
#pragma once

#include <cstdint>
#include <string>

#include "base/disc_info.h"
#include "cdrom/cd_drive.h"

// The Q position at a sector; the system's return code.
uint32_t querySubchannelQ(CdDrive& drive, int32_t sector, SubchannelQ* q);

// The media catalogue number, empty for none; the system's return code.
uint32_t queryCatalog(CdDrive& drive, std::string* number);

// A track's ISRC, empty for none; the system's return code.
uint32_t queryTrackIsrc(CdDrive& drive, uint8_t track, std::string* isrc);

// A CD-Text field of a track, 0 for the disc; empty for none.
uint32_t queryCdText(CdDrive& drive, uint8_t track, CdTextField field, std::string* text);

// The pregap of track `number`, which starts at `start` after a track that
// starts at `previousStart`: the sectors before `start` whose Q position
// says INDEX 00 of this track. The sector just before the start is read
// first (no pregap: one read); then spans of 2, 4, 8, ... sectors back until
// one lies in the track before, and the border between is bisected. *reads
// counts the Q reads. False when a Q read fails.
bool findPregap(CdDrive& drive, uint32_t number, uint32_t start, uint32_t previousStart, uint32_t* pregap,
                uint32_t* reads);

// A track of a table of contents, for readDiscInfo.
struct InfoTrack {
  uint32_t number;
  uint32_t start;
  bool audio;
};

// What the drive says of the disc whose tracks are given in order: pregaps
// of the audio tracks (the first's is its start), pre-emphasis from the Q
// control bits at each audio track's start, ISRCs, the catalogue number and
// CD-Text. A drive that cannot tell leaves the fields empty; *reads counts
// the Q reads. Gives the first failed request's code (0 when none failed);
// what was read before it is kept. A pregap is known (pregapKnown) when it
// was found; after a failed Q read no more are made.
uint32_t readDiscInfo(CdDrive& drive, const InfoTrack* tracks, size_t count, DiscInfo* info, uint32_t* reads);

// Its two halves: the catalogue number and CD-Text, which come with the
// table of contents and read no sector; and what the Q sub-channel says,
// which reads sectors: pregaps, pre-emphasis, ISRCs.
uint32_t readDiscText(CdDrive& drive, const InfoTrack* tracks, size_t count, DiscInfo* info);
uint32_t readDiscQ(CdDrive& drive, const InfoTrack* tracks, size_t count, DiscInfo* info, uint32_t* reads);
