// The disc's dBAR file from the AccurateRip database, or from the cache of
// an earlier lookup.
#pragma once

#include <string>
#include <vector>

#include "online/http.h"
#include "online/online_settings.h"
#include "verify/accuraterip.h"

enum class LookupKind {
  Found,     // the service has the disc; its answer parsed
  NotFound,  // the service answered that it does not know the disc (404)
  Failed,    // no usable answer: the network, the server or the answer failed
};

struct DbarLookup {
  LookupKind kind = LookupKind::Failed;
  std::vector<DbarPressing> pressings;  // for Found
  std::string reason;                   // for Failed: such as "connection refused" or "HTTP 503"
  std::string url;                      // what was asked, or would have been
  bool cached = false;                  // Found in the cache, nothing asked
};

// Where the disc's dBAR file is kept in the cache folder.
std::string dbarCacheKey(const AccurateRipIds& ids);

// What an answer of the database means: 200 with a dBAR file is Found, 404
// NotFound, anything else (another status, a malformed file) Failed.
DbarLookup dbarFromAnswer(const HttpAnswer& answer, const std::string& url);

// The lookup: the cache first, then the database; a Found answer is kept.
DbarLookup lookUpDbar(const OnlineSettings& settings, const AccurateRipIds& ids);
