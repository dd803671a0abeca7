// The front cover of a release from the Cover Art Archive, and what kind
// of image it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "online/accuraterip_lookup.h"
#include "online/online_settings.h"

// The largest cover taken (a FLAC PICTURE block holds less than 16 MiB).
constexpr size_t COVER_LIMIT = 8 << 20;

struct ImageFacts {
  const char* mimeType = "";  // "image/jpeg" or "image/png"
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t depth = 0;  // bits per pixel
};

// Reads a JPEG's or a PNG's kind and size from its bytes; false for
// anything else, or one too short to say.
bool probeImage(const std::string& bytes, ImageFacts* facts);

struct CoverLookup {
  LookupKind kind = LookupKind::Failed;
  std::string bytes;  // for Found: the image
  ImageFacts facts;
  std::string reason;  // for Failed
  std::string url;
  bool cached = false;  // Found in the cache, nothing asked
};

// "/release/<MBID>/front", followed to the image; the cache first, and an
// image found is kept.
CoverLookup lookUpCover(const OnlineSettings& settings, const std::string& releaseId);
