// The description of a virtual drive and its disc, as read from a .vdrive
// text file (format in docs/vdrive.md). Parsing is a pure function of the
// text so that tests need no files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/disc_info.h"
#include "base/drive_bits.h"

struct DiscImage;  // an opened disc image (disc_image.h)

// The status word of a drive that reads CD audio: raw sectors, audio play,
// prefetching and disc-time addresses: 0x20000294, as docs/vdrive.md gives it.
constexpr uint32_t VDRIVE_DEFAULT_STATUS =
    STATUS_READS_CDDA | STATUS_MSF_ADDRESSING | STATUS_PREFETCHING | STATUS_PLAYS_AUDIO | STATUS_READS_RAW;

// One track of the virtual disc.
struct VdriveTrack {
  uint32_t start;            // first sector (sector 0 at 00:02:00)
  uint32_t length;           // length in sectors, as given in `tracks`
  bool data;                 // a data track: control byte CONTROL_DATA, content not audio
  uint8_t controlFlags = 0;  // further control-byte bits (an image's FLAGS)
};

// An inclusive range of sectors; a single sector has first == last.
struct SectorRange {
  uint32_t first;  // first sector of the range
  uint32_t last;   // last sector of the range, not past it
};

// A stretch of steady sound: a sine of `hertz` on both channels, plus
// dither of up to `dither` either way on every sample.
struct ToneRange {
  SectorRange sectors;
  uint32_t hertz;   // 0 to 22050; 0 is no tone, leaving the dither alone
  uint32_t dither;  // largest dither in steps of the 16-bit sample
};

// Sectors that a drive misreads: each has `bytes` places (drawn from the
// sector and the model seed) read wrong on a share of the reads.
struct ScratchRange {
  SectorRange sectors;
  uint32_t bytes;  // misread places in each sector, up to a whole sector
};

// What the drive reports of its misreads through C2 error pointers.
enum class C2Model {
  None,   // the drive cannot report C2: a read asking for it is refused
  Exact,  // every misread byte is flagged
  Miss,   // each misread byte goes unflagged with probability c2Share
  False,  // as Exact, and in a share c2Share of the sectors delivered one byte read right is flagged too
};

// The host's limit on one transfer a virtual drive reports by default: 52
// sectors, what a host that carries 120 kB a transfer takes.
constexpr uint32_t DEFAULT_TRANSFER_LIMIT = 120 * 1024 / 2352;

// Everything a .vdrive file can say, with every default filled in.
struct VirtualDriveConfig {
  std::vector<VdriveTrack> tracks;      // in track-number order
  DiscInfo info;                        // pregaps, ISRC, catalogue number, CD-Text
  uint32_t firstTrack = 1;              // number of tracks[0]
  uint32_t discSectors = 0;             // disc size in sectors
  uint64_t seed = 1;                    // seed of the synthetic audio
  std::vector<SectorRange> silence;     // sectors of all-zero bytes
  std::vector<ToneRange> tones;         // sectors of steady tones in place of the music
  bool loopedMusic = false;             // content = loop: the music's first 2^20 samples, repeated
  uint32_t status = VDRIVE_DEFAULT_STATUS;  // device status word, STATUS_NO_DISC added by noDisc
  bool noDisc = false;                  // no disc in the drive
  uint32_t jitter = 0;                  // largest read shift in stereo samples
  double jitterRate = 1.0;              // share of reads that are shifted
  int32_t readOffset = 0;               // asked for sample p, the drive delivers from p - readOffset
  uint32_t byteErrors = 0;              // corrupted bytes in every delivered read
  uint64_t modelSeed = 1;               // seed of the jitter and fault draws
  std::vector<ScratchRange> scratches;  // sectors with places the drive misreads
  double scratchMisread = 1.0;          // share of reads in which each such place comes out wrong
  bool scratchFresh = false;            // a misread place takes a new wrong value on each read, not the same one
  C2Model c2 = C2Model::None;           // what the drive reports of its misreads
  double c2Share = 0.0;                 // C2Model::Miss and False: the share P
  double readErrors = 0.0;              // probability that a read attempt fails
  std::vector<SectorRange> badSectors;  // sectors no read may touch
  uint32_t failOpen = 0;                // non-zero: DosOpen returns it
  uint32_t failIdentify = 0;            // non-zero: the identify request returns it
  uint32_t failStatus = 0;              // non-zero: the device-status request returns it
  uint32_t failSize = 0;                // non-zero: the volume-size request returns it
  uint32_t failClose = 0;               // non-zero: DosClose returns it
  double speed = 0.0;                   // read pace in times real time, 0 for no delay
  uint32_t cacheSectors = 0;            // sectors the drive keeps of what it delivered; 0 for none
  uint32_t transferLimit = DEFAULT_TRANSFER_LIMIT;  // the most sectors the host says a read carries; 0: it says nothing
  uint32_t jitterStep = 0;              // shifts are whole multiples of this many samples; 0 or 1 for any
  std::string trace;                    // the `trace` key: a file the drive appends a line per read to
  std::string directory;                // folder of the file, for relative paths
  std::string disc;                     // the `disc` key: a CUE sheet holding the disc
  DiscImage* image = nullptr;           // that sheet once opened (openConfiguredDisc); not owned
};

// The tracks of the disc used when a file has no `tracks` line.
std::vector<VdriveTrack> defaultVdriveTracks();

// Parses the text of a .vdrive file. path is used only in the message and to
// fill config->directory. On success fills *config and returns true; on the
// first fault returns false with *errorLine = "Err: <path>:<line>: <fault>"
// (no line end) and *config untouched. A `disc` key is only recorded: the
// image is opened by openConfiguredDisc (disc_image.h).
bool parseVirtualDrive(const std::string& text, const std::string& path,
                       VirtualDriveConfig* config, std::string* errorLine);

// True when the sector lies in one of the ranges.
bool sectorInRanges(const std::vector<SectorRange>& ranges, int64_t sector);

// True when some sector of [first, first + count) lies in one of the ranges.
bool spanTouchesRanges(const std::vector<SectorRange>& ranges, int64_t first, int64_t count);

// True when some sector of [first, first + count) lies in a data track.
bool spanTouchesDataTrack(const VirtualDriveConfig& config, int64_t first, int64_t count);

// Highest track number reported: firstTrack + count - 1, or 0 without tracks.
uint32_t highestVdriveTrack(const VirtualDriveConfig& config);

// The largest shift of a read in samples: the jitter, rounded up to a whole
// jitter_step.
uint32_t largestVdriveShift(const VirtualDriveConfig& config);

// The scratch of a sector, or nullptr.
const ScratchRange* scratchOf(const VirtualDriveConfig& config, int64_t sector);

// Place `index` (0 to bytes - 1) of the misread places of a scratched
// sector: distinct places within the sector, a pure function of the model
// seed and the sector. The places of a sector are all given at once.
void scratchPlaces(const VirtualDriveConfig& config, int64_t sector, uint32_t bytes, uint16_t* places);

// The value a fixed scratch gives the byte `value` at place p of sector:
// another value, the same on every read.
uint8_t fixedMisread(const VirtualDriveConfig& config, int64_t sector, uint32_t place, uint8_t value);

// The device status word as reported: config.status, with bit 11 when
// noDisc and the C2 bit when the drive reports C2.
uint32_t reportedVdriveStatus(const VirtualDriveConfig& config);
