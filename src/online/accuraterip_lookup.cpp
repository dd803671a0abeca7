/*
 * Finds a disc's dBAR data in the cache folder first and asks the database only when no copy that
 * parses is kept there. Both sources go through the same parser, so kept bytes must pass the same
 * test as downloaded ones. Judging an answer is separate from fetching it, and only an answer that
 * parsed is written to the cache: a 404 or a failure is asked again next time.
 */
#include "online/accuraterip_lookup.h"

#include <cstdint>

#include "online/answer_cache.h"

namespace {

// kind keeps its default, Failed, so only the address and the reason need setting.
DbarLookup failed(const std::string& url, const std::string& reason) {
  DbarLookup l;
  l.url = url;
  l.reason = reason;
  return l;
}

// Parses a dBAR file; the fault without parseDbar's "Err: <name>: ".
bool parseAnswer(const std::string& bytes, const std::string& name, std::vector<DbarPressing>* pressings,
                 std::string* fault) {
  std::string line;
  if (parseDbar(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), name, pressings, &line)) return true;
  // Must be built from the same name that parseDbar was given; a line that starts otherwise is
  // passed on whole.
  const std::string prefix = "Err: " + name + ": ";
  *fault = line.compare(0, prefix.size(), prefix) == 0 ? line.substr(prefix.size()) : line;
  return false;
}

}  // namespace

std::string dbarCacheKey(const AccurateRipIds& ids) {
  return "accuraterip/dBAR-" + accurateRipDiscName(ids) + ".bin";
}

DbarLookup dbarFromAnswer(const HttpAnswer& answer, const std::string& url) {
  if (answer.status == 404) {
    DbarLookup l;
    l.kind = LookupKind::NotFound;
    l.url = url;
    return l;
  }
  if (answer.status != 200) return failed(url, "HTTP " + std::to_string(answer.status));
  DbarLookup l;
  std::string fault;
  // A failed parse returns a fresh result, so pressings already put into l do not reach the
  // caller.
  if (!parseAnswer(answer.body, url, &l.pressings, &fault)) return failed(url, "malformed answer: " + fault);
  l.kind = LookupKind::Found;
  l.url = url;
  return l;
}

DbarLookup lookUpDbar(const OnlineSettings& settings, const AccurateRipIds& ids) {
  const std::string url = accurateRipUrl(ids, settings.accurateRipBase);
  const std::string key = dbarCacheKey(ids);
  std::string kept;
  // Kept apart from the downloaded result, so that nothing from a kept file that failed to parse
  // is mixed into it.
  DbarLookup fromCache;
  std::string fault;
  // A kept file that no longer parses is asked for again.
  if (cacheRead(settings.cacheFolder, key, DBAR_FILE_LIMIT, &kept) &&
      parseAnswer(kept, key, &fromCache.pressings, &fault)) {
    fromCache.kind = LookupKind::Found;
    fromCache.url = url;
    fromCache.cached = true;
    return fromCache;
  }
  const HttpRequest request = serviceRequest(settings, url, DBAR_FILE_LIMIT);
  HttpAnswer answer;
  // Takes httpGet's fault, and later that of cacheWrite, which is dropped.
  std::string reason;
  if (!httpGet(request, &answer, &reason)) return failed(url, reason);
  DbarLookup l = dbarFromAnswer(answer, url);
  // A cache that cannot be written costs only the next lookup.
  if (l.kind == LookupKind::Found) cacheWrite(settings.cacheFolder, key, answer.body, &reason);
  return l;
}
