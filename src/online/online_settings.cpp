/*
 * Reads the environment through a lookup function into an OnlineSettings, and builds requests and
 * addresses for the services. onlineSettingsFrom takes each variable through valueOr, so one set
 * to nothing counts as unset, and fills a local record that reaches the caller only when the time
 * limit is good. serviceRequest then carries the time limit, User-Agent and loopback guard into a
 * request.
 */
#include "online/online_settings.h"

#include <cstdlib>

#include "verify/accuraterip.h"

namespace {

std::string valueOr(const char* (*lookup)(const char*), const char* name, const char* fallback) {
  const char* v = lookup(name);
  return v != nullptr && v[0] != 0 ? v : fallback;
}

// Seconds, such as "10" or "0.5": more than 0, at most an hour.
bool parseSeconds(const std::string& text, double* seconds) {
  if (text.empty() || text.size() > 12) return false;
  double whole = 0;
  double scale = 0;
  // scale is 0 before the point and the last digit's weight after it: "2.5" gives 2, then scale
  // 0.1 adds 0.5. A second point, a sign, a space or an exponent is refused.
  for (char c : text) {
    if (c == '.' && scale == 0) {
      scale = 1;
    } else if (c >= '0' && c <= '9') {
      if (scale == 0) whole = whole * 10 + (c - '0');
      else whole += (c - '0') * (scale /= 10);
    } else {
      return false;
    }
  }
  // "." and "0" end here, since they leave whole at 0.
  if (whole <= 0 || whole > 3600) return false;
  *seconds = whole;
  return true;
}

const char* fromEnvironment(const char* name) { return std::getenv(name); }

}  // namespace

bool onlineSettingsFrom(const char* (*lookup)(const char*), const std::string& version, OnlineSettings* settings,
                        std::string* errorLine) {
  OnlineSettings s;
  s.accurateRipBase = valueOr(lookup, "VOSTREL2_ACCURATERIP_URL", ACCURATERIP_DATABASE);
  s.musicBrainzBase = valueOr(lookup, "VOSTREL2_MUSICBRAINZ_URL", MUSICBRAINZ_SERVICE);
  s.coverArtBase = valueOr(lookup, "VOSTREL2_COVERART_URL", COVERART_SERVICE);
  const std::string xdg = valueOr(lookup, "XDG_CACHE_HOME", "");
  const std::string home = valueOr(lookup, "HOME", "");
  // A relative XDG_CACHE_HOME is to be ignored, as the base directory rules say.
  if (!xdg.empty() && xdg[0] == '/') s.cacheFolder = xdg + "/vostrel2";
  else if (!home.empty()) s.cacheFolder = home + "/.cache/vostrel2";
  const std::string timeout = valueOr(lookup, "VOSTREL2_NETWORK_TIMEOUT", "");
  // Unset leaves the record's default of 10 seconds.
  if (!timeout.empty() && !parseSeconds(timeout, &s.timeoutSeconds)) {
    *errorLine = "Err: bad VOSTREL2_NETWORK_TIMEOUT '" + timeout + "' (seconds, more than 0, at most 3600)";
    return false;
  }
  s.loopbackOnly = valueOr(lookup, "VOSTREL2_LOOPBACK_ONLY", "") == "1";
  s.userAgent = "vostrel2/" + version + " ( " + VOSTREL2_CONTACT + " )";
  *settings = s;
  return true;
}

bool onlineSettingsFromEnvironment(const std::string& version, OnlineSettings* settings, std::string* errorLine) {
  return onlineSettingsFrom(fromEnvironment, version, settings, errorLine);
}

HttpRequest serviceRequest(const OnlineSettings& settings, const std::string& url, size_t bodyLimit) {
  HttpRequest request;
  request.url = url;
  request.userAgent = settings.userAgent;
  request.timeoutSeconds = settings.timeoutSeconds;
  request.bodyLimit = bodyLimit;
  request.loopbackOnly = settings.loopbackOnly;
  return request;
}

std::string serviceUrl(const std::string& base, const std::string& path) {
  // One '/' is dropped when both sides have it; none is added when neither has.
  if (!base.empty() && base.back() == '/' && !path.empty() && path[0] == '/') return base + path.substr(1);
  return base + path;
}
