// CUE sheets: the text that describes a disc image made of one or more data
// files. Reading a sheet is two pure steps, so that tests need no files: the
// parse turns the text into files, tracks and indexes; the layout turns that,
// with the size of each file's data, into the disc: track starts, control
// bytes, the disc size and where each sector's bytes come from.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/disc_info.h"
#include "base/drive_bits.h"

// How a FILE line says its data is stored.
enum class CueFileType {
  Binary,    // raw sectors, audio samples little-endian
  Motorola,  // raw sectors, audio samples big-endian
  Wave,      // a RIFF WAV file; its data chunk holds the sectors
};

struct CueFile {
  std::string name;  // as written in the sheet, quotes removed
  CueFileType type;
  int line;          // the FILE line
};

// A track's kind of sector and how many bytes of it the file holds.
enum class CueTrackMode {
  Audio,       // AUDIO: 2352 bytes of samples
  Mode1Raw,    // MODE1/2352: whole sectors
  Mode1Cooked, // MODE1/2048: user data only
  Mode2Raw,    // MODE2/2352: whole sectors
  Mode2Cooked, // MODE2/2336: everything after the header
};

// Bytes a sector of the mode takes in the file.
uint32_t cueSectorBytes(CueTrackMode mode);

// A place in a file, counted in sectors of the file's tracks.
struct CuePoint {
  size_t file;      // index into CueSheet::files
  uint64_t frames;  // sectors from the start of the file
  int line;         // the INDEX line
};


struct CueTrack {
  uint32_t number;       // 1 to 99, one more than the track before
  CueTrackMode mode;
  uint8_t flags = 0;     // CONTROL_* bits from FLAGS
  bool hasIndex0 = false;
  CuePoint index0{};     // start of the pregap kept in the file
  bool hasIndex1 = false;
  CuePoint index1{};     // the track's start
  uint32_t pregap = 0;   // PREGAP: sectors of silence before the start, not in the file
  uint32_t postgap = 0;  // POSTGAP: sectors of silence after the track, not in the file
  int line;              // the TRACK line
};

struct CueSheet {
  std::vector<CueFile> files;    // in the order of their FILE lines
  std::vector<CueTrack> tracks;  // in the order of their TRACK lines
  DiscInfo info;                 // CATALOG, ISRC, TITLE, PERFORMER, SONGWRITER (pregaps come with the layout)
};

// Parses the text of a sheet; path names it in the message only. On success
// fills *sheet and returns true; on the first fault returns false with
// *errorLine = "Err: <path>:<line>: <fault>" (or "Err: <path>: <fault>" for a
// fault of the whole sheet), no line end, and *sheet untouched.
bool parseCueSheet(const std::string& text, const std::string& path, CueSheet* sheet,
                   std::string* errorLine);

// The sector data a file holds: length bytes from offset (0 for BINARY and
// MOTOROLA, after the header for WAVE).
struct CueFileData {
  uint64_t offset;
  uint64_t length;
};

// Where a run of disc sectors comes from.
enum class SpanSource {
  Silence,  // zero bytes, not in any file
  File,     // the file, in the span's mode
};

struct ImageSpan {
  uint32_t firstSector;  // first disc sector of the span
  uint32_t sectors;      // sectors in the span
  SpanSource source;
  size_t file;           // index into the files, for SpanSource::File
  uint64_t offset;       // byte in the file of the span's first sector
  uint64_t bytes;        // bytes the file holds for the span; the rest is zero
  CueTrackMode mode;     // how a sector is stored in the file
  bool swapSamples;      // audio samples stored big-endian
};

struct ImageTrack {
  uint32_t start;   // first sector (sector 0 at 00:02:00)
  uint8_t control;  // the control byte: CONTROL_DATA and the FLAGS bits
};

// The disc an image makes.
struct DiscLayout {
  DiscInfo info;                    // the sheet's, with each track's pregap: its INDEX 00 and PREGAP
  uint32_t firstTrack = 1;          // number of tracks[0]
  std::vector<ImageTrack> tracks;   // in track-number order, starts ascending
  uint32_t discSectors = 0;         // the end of the last file's data and its postgap
  std::vector<ImageSpan> spans;     // cover [0, discSectors) in order, none empty
};

// Lays the sheet's files out as one disc. files[i] is what sheet.files[i]
// holds. Fails, as parseCueSheet does, when an index lies past the end of its
// file's data, when a track would have no sectors, or when a start is too far
// into the disc for a packed disc time.
bool layOutCueSheet(const CueSheet& sheet, const std::vector<CueFileData>& files,
                    const std::string& path, DiscLayout* layout, std::string* errorLine);
