// The reader of MusicBrainz discid answers on any bytes: it gives releases
// or one fault and leaves the list untouched, never throws or aborts, and
// every release it gives has its ID and a medium of the release's count.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_require.h"
#include "online/musicbrainz_release.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<DiscRelease> releases(2);
  std::string fault;
  if (!parseDiscIdAnswer(text, "Q5WK2QKrr858F2nM3jTG0gnUscs-", &releases, &fault)) {
    require(releases.size() == 2, "a refused answer leaves the list untouched");
    require(!fault.empty() && fault.find('\n') == std::string::npos, "the fault is one line");
    return 0;
  }
  for (const DiscRelease& r : releases) {
    require(!r.id.empty(), "every release has its ID");
    require(r.discTotal >= 1, "a release has a medium");
  }
  return 0;
}
