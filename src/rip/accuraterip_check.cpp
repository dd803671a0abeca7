/*
 * Settles one source of reference checksums for the whole rip, then judges tracks against it. A
 * file given by the user comes first, then --offline, and the database is asked when neither
 * applies. A lookup that fails comes back as an unchecked result with a warning, not as an error.
 */
#include "rip/accuraterip_check.h"

#include "online/accuraterip_lookup.h"

AccurateRipCheck accurateRipCheck(const RipSettings& rip, const OnlineSettings& online, const AccurateRipIds& ids,
                                  const std::vector<DbarPressing>& filePressings) {
  AccurateRipCheck check;
  if (!rip.accurateRipFile.empty()) {
    check.checked = true;
    check.pressings = filePressings;
    check.logLine = rip.accurateRipFile;
    // A file without this disc still counts as a check: checked stays true and the tracks are
    // judged against its pressings.
    if (!dbarHoldsDisc(filePressings, ids))
      check.warning = "Warn: '" + rip.accurateRipFile + "' holds no pressing of this disc (" +
                      accurateRipDiscName(ids) + ")";
    return check;
  }
  if (rip.offline) {
    check.logLine = "not checked (--offline)";
    return check;
  }
  const DbarLookup found = lookUpDbar(online, ids);
  switch (found.kind) {
    case LookupKind::Found:
      check.checked = true;
      check.pressings = found.pressings;
      check.logLine = found.url + (found.cached ? " (from the cache)" : " (fetched)");
      break;
    case LookupKind::NotFound:
      check.checked = true;
      check.logLine = found.url + ": not in the database";
      break;
    case LookupKind::Failed:
      check.why = "network: " + found.reason;
      check.logLine = "not checked (" + check.why + ")";
      check.warning = "Warn: AccurateRip not checked (" + check.why + ")";
      break;
  }
  return check;
}

TrackVerdict checkedVerdict(const AccurateRipCheck& check, const AccurateRipIds& ids, size_t track, uint32_t ar1,
                            uint32_t ar2) {
  // Unchecked, the verdict keeps its defaults and takes only the reason, which is empty after
  // --offline because that path sets no why.
  if (!check.checked) {
    TrackVerdict v;
    v.why = check.why;
    return v;
  }
  return judgeTrack(check.pressings, ids, track, ar1, ar2);
}
