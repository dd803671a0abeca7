/*
 * Gets a release's front cover from the cache or the service and accepts it only if its own bytes
 * show a JPEG or PNG header. The same probe judges kept and downloaded images and fills in type,
 * size and depth, so the server's stated content type plays no part. A kept file that fails the
 * probe is fetched again.
 */
#include "online/cover_art.h"

#include "online/answer_cache.h"
#include "online/http.h"

namespace {

// Both formats store numbers high byte first. The caller must have checked that at + 1 lies inside
// b; the casts keep bytes from 0x80 up from turning negative.
uint32_t be16(const std::string& b, size_t at) {
  return uint32_t{static_cast<uint8_t>(b[at])} << 8 | static_cast<uint8_t>(b[at + 1]);
}

uint32_t be32(const std::string& b, size_t at) { return be16(b, at) << 16 | be16(b, at + 2); }

bool probePng(const std::string& b, ImageFacts* f) {
  static const char signature[] = "\x89PNG\r\n\x1a\n";
  // 29 bytes are the signature (8), the chunk's length and type (4 + 4) and IHDR's 13 bytes of
  // data, so the reads below stay inside b.
  if (b.size() < 29 || b.compare(0, 8, signature, 8) != 0 || b.compare(12, 4, "IHDR") != 0) return false;
  f->mimeType = "image/png";
  f->width = be32(b, 16);
  f->height = be32(b, 20);
  const uint32_t bits = static_cast<uint8_t>(b[24]);
  const uint32_t colour = static_cast<uint8_t>(b[25]);
  // Colour type 2 is RGB, 4 grey with alpha, 6 RGB with alpha; grey and palette images have one
  // channel. RGBA at 8 bits gives 8 * 4 = 32.
  const uint32_t channels = colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 1;
  f->depth = bits * channels;
  return true;
}

// A JPEG's size is in its first start-of-frame segment.
bool probeJpeg(const std::string& b, ImageFacts* f) {
  if (b.size() < 4 || static_cast<uint8_t>(b[0]) != 0xFF || static_cast<uint8_t>(b[1]) != 0xD8) return false;
  size_t at = 2;
  while (at + 4 <= b.size()) {
    if (static_cast<uint8_t>(b[at]) != 0xFF) return false;
    const uint8_t marker = static_cast<uint8_t>(b[at + 1]);
    // Extra 0xFF bytes may pad the space before a marker; one is skipped at a time.
    if (marker == 0xFF) {
      ++at;
      continue;
    }
    const uint32_t length = be16(b, at + 2);
    // C4, C8 and CC lie within the range of frame markers but do not start a frame.
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      // From the marker, precision is at 4, height at 5, width at 7 and the component count at 9,
      // hence ten bytes. Precision 8 with 3 components gives depth 24.
      if (at + 10 > b.size() || length < 8) return false;
      f->mimeType = "image/jpeg";
      f->height = be16(b, at + 5);
      f->width = be16(b, at + 7);
      f->depth = uint32_t{static_cast<uint8_t>(b[at + 4])} * static_cast<uint8_t>(b[at + 9]);
      return true;
    }
    // The length counts its own two bytes but not the marker's two: a length of 16 moves at on by
    // 18.
    if (length < 2) return false;
    at += 2 + length;
  }
  return false;
}

}  // namespace

bool probeImage(const std::string& bytes, ImageFacts* facts) {
  ImageFacts f;
  if (!probeJpeg(bytes, &f) && !probePng(bytes, &f)) return false;
  *facts = f;
  return true;
}

CoverLookup lookUpCover(const OnlineSettings& settings, const std::string& releaseId) {
  CoverLookup l;
  l.url = serviceUrl(settings.coverArtBase, "/release/" + releaseId + "/front");
  const std::string key = "coverart/" + releaseId + "-front";
  std::string kept;
  if (cacheRead(settings.cacheFolder, key, COVER_LIMIT, &kept) && probeImage(kept, &l.facts)) {
    l.kind = LookupKind::Found;
    l.bytes = kept;
    l.cached = true;
    return l;
  }
  const HttpRequest request = serviceRequest(settings, l.url, COVER_LIMIT);
  HttpAnswer answer;
  // l.kind is still Failed here, as at the other early returns that set a reason.
  if (!httpGet(request, &answer, &l.reason)) return l;
  if (answer.status == 404) {
    l.kind = LookupKind::NotFound;
    return l;
  }
  if (answer.status != 200) {
    l.reason = "HTTP " + std::to_string(answer.status);
    return l;
  }
  if (!probeImage(answer.body, &l.facts)) {
    l.reason = "not a JPEG or PNG image";
    return l;
  }
  l.kind = LookupKind::Found;
  l.bytes = answer.body;
  // A separate string, so that a failed cache write leaves no reason in a Found result.
  std::string reason;
  cacheWrite(settings.cacheFolder, key, answer.body, &reason);
  return l;
}
