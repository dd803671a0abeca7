// The keys of a .vdrive that give what a disc says beside its table of
// contents (docs/vdrive.md): pregaps, ISRC, the catalogue number and
// CD-Text.
#pragma once

#include <string>
#include <vector>

#include "base/disc_info.h"

struct VdriveTrack;

// Whether the key is one of them.
bool isDiscInfoKey(const std::string& key);

// Applies one of them; an empty string, or the fault of the value.
std::string applyDiscInfoKey(const std::string& key, const std::string& value, DiscInfo* info);

// Checks the values against the tracks once every key is read: an empty
// string, or the fault and, in *key, the key it belongs to.
std::string checkDiscInfo(const DiscInfo& info, const std::vector<VdriveTrack>& tracks, uint32_t firstTrack,
                          std::string* key);

// The pregap a disc's description gives track n: the whole lead before the
// first track, the `pregaps` entry for the others.
uint32_t describedPregap(const DiscInfo& info, const std::vector<VdriveTrack>& tracks, uint32_t firstTrack,
                         uint32_t n);

struct VirtualDriveConfig;

// The Q sub-channel's position at a sector of the described disc: before
// the first track's start its INDEX 00, in the last `pregap` sectors before
// a later track's start that track's INDEX 00, else INDEX 01 of the track
// it lies in; the control bits are the track's.
SubchannelQ describedQ(const VirtualDriveConfig& config, int64_t sector);
