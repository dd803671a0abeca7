// A disc image as a disc: a CUE sheet and the data files it names, opened
// once and then read sector by sector. The virtual drive reads an image
// through the same jitter and fault model as its computed discs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/device/cd_device.h"
#include "platform/virtual/cue_sheet.h"
#include "platform/virtual/vdrive_config.h"

// An open image: its layout and a descriptor for each data file.
struct DiscImage;

// The largest CUE sheet read.
constexpr uint64_t CUE_SHEET_LIMIT = 1 << 20;

// Opens the sheet at sheetPath and every file it names (a relative name is
// taken from the sheet's folder), checks them and lays out the disc. Returns
// 0 and *image; or ERROR_FILE_NOT_FOUND (no sheet), ERROR_OPEN_FAILED or
// ERROR_NOT_ENOUGH_MEMORY with *errorLine, one "Err: " line without its end
// that names the sheet and, where there is one, the line.
uint32_t openDiscImage(const std::string& sheetPath, DiscImage** image, std::string* errorLine);

// Closes the files and frees the image; nullptr is allowed.
void closeDiscImage(DiscImage* image);

// Whether the image reads from the file: its sheet or one of its data files;
// *what then names it ("the CUE sheet 'x.cue'", "the data file 'x.bin' of
// the CUE sheet 'x.cue'").
bool imageReadsFile(const DiscImage& image, const FileIdentity& file, std::string* what);

// The disc the image makes.
const DiscLayout& discImageLayout(const DiscImage& image);

// Fills out with length bytes of the image's disc from byte position, as
// readDiscBytes does for a computed disc: zero outside [0, discSectors *
// 2352) and in gaps, audio as 16-bit little-endian samples, data sectors of
// 2048 or 2336 bytes inside a sync pattern and header (error-correction
// bytes zero). False when a data file could not be read; those bytes are zero.
bool readImageBytes(const DiscImage& image, int64_t position, uint8_t* out, size_t length);

// For a description with a `disc` key: opens that image (a relative path is
// taken from config->directory) and puts its tracks, first track and size
// into *config, with config->image pointing to it; the caller closes it with
// closeDiscImage. Without a `disc` key does nothing and returns 0. Returns as
// openDiscImage.
uint32_t openConfiguredDisc(VirtualDriveConfig* config, std::string* errorLine);
