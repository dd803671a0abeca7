// Where the program looks things up and how: the services' addresses, the
// cache, the time limit and the User-Agent, as the environment sets them.
#pragma once

#include <cstddef>
#include <string>

#include "online/http.h"

struct OnlineSettings {
  std::string accurateRipBase;  // VOSTREL2_ACCURATERIP_URL
  std::string musicBrainzBase;  // VOSTREL2_MUSICBRAINZ_URL
  std::string coverArtBase;     // VOSTREL2_COVERART_URL
  std::string cacheFolder;      // $XDG_CACHE_HOME/vostrel2 or ~/.cache/vostrel2; empty: no cache
  double timeoutSeconds = 10;   // VOSTREL2_NETWORK_TIMEOUT: each request's limit
  bool loopbackOnly = false;    // VOSTREL2_LOOPBACK_ONLY=1: nothing but 127.0.0.1 is asked
  std::string userAgent;        // "vostrel2/<version> ( <contact> )", the contact set at build time
};

constexpr const char* MUSICBRAINZ_SERVICE = "https://musicbrainz.org/ws/2";
constexpr const char* COVERART_SERVICE = "https://coverartarchive.org";

// The settings an environment gives; lookup returns a variable's value or
// nullptr. False with *errorLine ("Err: ...") for a bad time limit.
bool onlineSettingsFrom(const char* (*lookup)(const char* name), const std::string& version,
                        OnlineSettings* settings, std::string* errorLine);

// The same from the process's environment.
bool onlineSettingsFromEnvironment(const std::string& version, OnlineSettings* settings, std::string* errorLine);

// A request of url with the settings' User-Agent, time limit and guard, and
// the longest answer taken.
HttpRequest serviceRequest(const OnlineSettings& settings, const std::string& url, size_t bodyLimit);

// An address with the service's path appended, without a doubled '/'.
std::string serviceUrl(const std::string& base, const std::string& path);
