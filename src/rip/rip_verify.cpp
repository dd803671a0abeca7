#include "rip/rip_verify.h"

namespace {

bool damaged(const RipTrackResult& r) { return r.syncErrors > 0 || r.unreadable > 0; }

// The drive's C2 pointers vouch for the copy: every sector came from reads
// with pointers and without flags, none suspicious, every chunk placed,
// and the pointers never seen to miss a misread.
bool vouchedByC2(const RipTrackResult& r) {
  return r.c2 && !r.c2Missed && r.unchecked == 0 && r.suspicious == 0 && !damaged(r);
}

}  // namespace

bool needsTestPass(const RipSettings& settings, const RipTrackResult& copy) {
  switch (settings.verify) {
    case VerifyPolicy::None: return false;
    case VerifyPolicy::Test: return true;
    case VerifyPolicy::Auto: break;
  }
  if (copy.verdict.verdict == ArVerdict::Accurate) return false;
  return !(settings.trustC2 && vouchedByC2(copy));
}

CopyVerdict untestedVerdict(const RipSettings& settings, const RipTrackResult& copy) {
  if (damaged(copy)) return CopyVerdict::Damaged;
  if (copy.verdict.verdict == ArVerdict::Accurate) return CopyVerdict::Secure;
  if (copy.suspicious > 0) return CopyVerdict::Suspicious;
  if (settings.verify != VerifyPolicy::None && settings.trustC2 && vouchedByC2(copy)) return CopyVerdict::Secure;
  return CopyVerdict::Unverified;
}

RipTrackResult testedResult(const RipTrackResult& copy, const RipTrackResult& test, const PassDifference& difference,
                            bool* replaced) {
  RipTrackResult r = copy;
  r.tested = true;
  r.testCrc32 = test.crc32;
  r.rereads = copy.rereads + test.rereads;
  // A test pass that could not read or place all of it proves the copy
  // only where it did, and takes no copy's place: what it left unproven is
  // suspicious.
  if (damaged(test)) {
    *replaced = false;
    r.suspicious = test.suspicious + test.unreadable + test.syncErrors;
    r.suspiciousStretches = test.suspiciousStretches;
    r.copy = damaged(r) ? CopyVerdict::Damaged : CopyVerdict::Suspicious;
    return r;
  }
  // A test pass whose differences nothing proves takes no copy's place:
  // where the two differ, neither is known to be the disc's.
  if (difference.sectors > 0 && !difference.proven) {
    *replaced = false;
    r.suspicious = difference.sectors;
    r.suspiciousStretches = difference.stretches;
    r.copy = damaged(r) ? CopyVerdict::Damaged : CopyVerdict::Suspicious;
    return r;
  }
  *replaced = difference.sectors > 0;
  // Where the test pass agrees with the copy sector for sector, the copy is
  // what two independent passes read; its own counters stand, and only the
  // test pass knows which sectors never agreed.
  r.suspicious = test.suspicious;
  r.suspiciousStretches = test.suspiciousStretches;
  if (*replaced) {
    r.crc32 = test.crc32;
    r.ar1 = test.ar1;
    r.ar2 = test.ar2;
    r.syncErrors = test.syncErrors;
    r.unreadable = test.unreadable;
  }
  r.copy = damaged(r) ? CopyVerdict::Damaged : r.suspicious > 0 ? CopyVerdict::Suspicious : CopyVerdict::Secure;
  return r;
}

namespace {

// Sectors at the very end of both passes that may differ as misreads.
constexpr uint32_t MOST_TRAILING_MISREAD = 2;

bool inList(const std::vector<uint32_t>& list, uint32_t listFirst, uint32_t s) {
  return s >= listFirst && s - listFirst < list.size();
}

// Whether both lists hold sector s and agree on it.
bool agreeOn(const std::vector<uint32_t>& a, uint32_t aFirst, const std::vector<uint32_t>& b, uint32_t bFirst,
             uint32_t s) {
  return inList(a, aFirst, s) && inList(b, bFirst, s) && a[s - aFirst] == b[s - bFirst];
}

}  // namespace

PassDifference comparePasses(const std::vector<uint32_t>& a, uint32_t aFirst, const std::vector<uint32_t>& b,
                             uint32_t bFirst, uint32_t first, uint32_t count) {
  PassDifference d;
  d.proven = true;
  for (uint32_t s = first; s < first + count;) {
    if (agreeOn(a, aFirst, b, bFirst, s)) {
      ++s;
      continue;
    }
    uint32_t end = s + 1;
    while (end < first + count && !agreeOn(a, aFirst, b, bFirst, end)) ++end;
    d.sectors += end - s;
    d.stretches.push_back(TrackStretch{s, end - s});
    // Before it, as far back as both lists reach, lies a sector they agree
    // on or the first of a list. After it, past the track's end if need
    // be, there must be one they agree on: a pass placed apart from the
    // other from some sector on differs up to its end. A stretch of a
    // sector or two that ends where the lists do is a misread, not a pass
    // placed apart.
    uint32_t after = end;
    while (inList(a, aFirst, after) && inList(b, bFirst, after) && !agreeOn(a, aFirst, b, bFirst, after)) ++after;
    uint32_t from = s;
    while (from > 0 && inList(a, aFirst, from - 1) && inList(b, bFirst, from - 1) &&
           !agreeOn(a, aFirst, b, bFirst, from - 1))
      --from;
    const bool endsTheLists = inList(a, aFirst, after - 1) && inList(b, bFirst, after - 1) &&
                              (!inList(a, aFirst, after) || !inList(b, bFirst, after));
    if (!agreeOn(a, aFirst, b, bFirst, after) && !(endsTheLists && after - from <= MOST_TRAILING_MISREAD))
      d.proven = false;
    s = end;
  }
  return d;
}
