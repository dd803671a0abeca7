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

RipTrackResult testedResult(const RipTrackResult& copy, const RipTrackResult& test, uint32_t differing,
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
  *replaced = differing > 0;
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

uint32_t differingSectors(const std::vector<uint32_t>& a, uint32_t aFirst, const std::vector<uint32_t>& b,
                          uint32_t bFirst, uint32_t first, uint32_t count) {
  uint32_t differing = 0;
  for (uint32_t s = first; s < first + count; ++s) {
    const bool inA = s >= aFirst && s - aFirst < a.size();
    const bool inB = s >= bFirst && s - bFirst < b.size();
    if (!inA || !inB || a[s - aFirst] != b[s - bFirst]) ++differing;
  }
  return differing;
}
