#include "dejitter/placement.h"

#include <cmath>
#include <cstring>

#include "dejitter/grab_history.h"
#include "dejitter/overlap.h"

namespace {

// Bytes from a and b on that are equal, up to length: eight at a time, then
// the byte that differs within the first word that does.
uint32_t commonLength(const uint8_t* a, const uint8_t* b, uint32_t length) {
  uint32_t n = 0;
  for (; n + sizeof(uint64_t) <= length; n += sizeof(uint64_t)) {
    uint64_t x, y;
    std::memcpy(&x, a + n, sizeof x);
    std::memcpy(&y, b + n, sizeof y);
    if (x != y) break;
  }
  while (n < length && a[n] == b[n]) ++n;
  return n;
}

// The largest of n counts, given by its index (-1 when none is above 0),
// its count and the next largest count.
int32_t largestTwo(const uint32_t* counts, uint32_t n, uint32_t* best, uint32_t* second) {
  *best = 0;
  *second = 0;
  int32_t largest = -1;
  for (uint32_t i = 0; i < n; ++i) {
    if (counts[i] > *best) {
      *second = *best;
      *best = counts[i];
      largest = static_cast<int32_t>(i);
    } else if (counts[i] > *second) {
      *second = counts[i];
    }
  }
  return largest;
}

// Bytes that may differ in a sector the continuations share: the drive's
// misreads, each alone. Two within MISREAD_APART bytes are sound that differs.
constexpr uint32_t MISREADS_PER_SECTOR = 4;
constexpr uint32_t MISREAD_APART = 32;

// Bytes from a and b on that are alike but for the drive's misreads, up to
// length: up to the first byte that differs within MISREAD_APART bytes of
// another, or past MISREADS_PER_SECTOR in its sector.
uint32_t alikeLength(const uint8_t* a, const uint8_t* b, uint32_t length) {
  uint32_t at = 0;
  uint32_t previous = 0;  // the last differing byte, as 1 + its place
  uint32_t sector = 0;
  uint32_t inSector = 0;
  for (;;) {
    at += commonLength(a + at, b + at, length - at);
    if (at >= length) return length;
    if (previous != 0 && at - (previous - 1) < MISREAD_APART) return previous - 1;
    if (at / RAW_SECTOR_SIZE != sector) {
      sector = at / RAW_SECTOR_SIZE;
      inSector = 0;
    }
    if (++inSector > MISREADS_PER_SECTOR) return at;
    previous = at + 1;
    at += 1;
  }
}

// Where the matcher's search for (searchLimit, expectedOffset) tries
// positions: first to last, both included.
void searchedPositions(uint32_t searchLimit, uint32_t expectedOffset, uint32_t* first, uint32_t* last) {
  const uint32_t span = searchLimit - MATCH_WINDOW - expectedOffset;
  *first = span < expectedOffset ? expectedOffset - span : 0;
  *last = searchLimit - MATCH_WINDOW - 1;
}

// Chunks measured before the drive's own odds are trusted.
constexpr uint32_t MEASURED_ENOUGH = 64;
// Chunks measured before the odds say anything at all.
constexpr uint32_t MEASURED_SOME = 8;
// A wrong place agreed on must be less likely than this: a disc holds
// hundreds of agreements, and one wrong one spoils the grab.
constexpr double WRONG_PLACE = 1e-5;
// The lead asked for before the drive has shown itself: three reads of one
// place ahead of any other.
constexpr uint32_t FIRST_LEAD = 3;
// The lead asked while a few measures make odds look futile.
constexpr uint32_t COARSE_FUTILE_LEAD = 6;
// Odds below FUTILE_ODDS never ask more than 17 at WRONG_PLACE: the lead is
// not cut below what the odds ask, since a wrong place agreed on is written
// as right, where an agreement left undecided is written unconfirmed.
constexpr uint32_t MOST_LEAD = 17;
// Chunks measured before odds can show agreements futile.
constexpr uint32_t MEASURED_TO_JUDGE = 16;
// Odds of a read at one wrong place against one on target at which no lead
// is safe.
constexpr double FUTILE_ODDS = 0.5;
// Chunks counted right after one off target before the drive's strays are
// judged independent.
constexpr uint32_t STRAYS_FOLLOWED = 20;
// After a spin-up that found no agreement, the chunks' own odds below which
// they show a drive that agrees: clearly below futile, not near it.
constexpr double AGREEING_AFTER_SPINUP_ODDS = 1.0 / 3;
}  // namespace

uint32_t agreementDiffering(uint32_t length) { return length / 32 > 32 ? length / 32 : 32; }

Consensus findConsensus(const uint8_t* window, const uint8_t* chunk, uint32_t searchLimit, uint32_t expectedOffset,
                        uint32_t mismatchLimit, uint32_t maxPlaces, uint32_t partedLimit) {
  Consensus c;
  const int32_t found = findExactThenTolerant(window, MATCH_WINDOW, chunk, searchLimit, expectedOffset, mismatchLimit);
  if (found == -1) return c;
  c.places = 1;
  c.dataOffset = found + static_cast<int32_t>(MATCH_WINDOW);
  const uint32_t from = static_cast<uint32_t>(c.dataOffset);
  // Whole sectors from the place found to the end of the chunk.
  uint32_t shared = (CHUNK_BYTES - from) / RAW_SECTOR_SIZE * RAW_SECTOR_SIZE;
  uint32_t first = 0;
  uint32_t last = 0;
  searchedPositions(searchLimit, expectedOffset, &first, &last);
  // Every other place, at the tolerance of the whole search: the true place
  // may hold one of the drive's misreads. Where the continuations part
  // within the chunk, the sound ends in it: a drive that began earlier than
  // it has been seen to puts the end earlier still, at a place past the
  // search whose continuation is compared with the others only when the
  // places up to partedLimit count too.
  bool parted = false;
  const uint32_t partedLast = (partedLimit < CHUNK_BYTES ? partedLimit : CHUNK_BYTES) - MATCH_WINDOW - 1;
  for (uint32_t at = first; shared >= RAW_SECTOR_SIZE;) {
    const int32_t next =
        at <= last ? findOverlap(window, MATCH_WINDOW, chunk + at, last - at + 1 + MATCH_WINDOW, 0, mismatchLimit) : -1;
    if (next == -1) {
      if (!parted || last >= partedLast) break;
      at = last + 1;
      last = partedLast;
      continue;
    }
    const uint32_t place = at + static_cast<uint32_t>(next);
    at = place + 1;
    if (place == static_cast<uint32_t>(found)) continue;
    if (++c.places > maxPlaces) {
      shared = 0;
      break;
    }
    const uint32_t end = place + MATCH_WINDOW;
    const uint32_t room = CHUNK_BYTES - (end > from ? end : from);
    const uint32_t compared = room < shared ? room : shared;
    const uint32_t same = alikeLength(chunk + from, chunk + end, compared);
    if (same < compared) parted = true;
    shared = same / RAW_SECTOR_SIZE * RAW_SECTOR_SIZE;
  }
  c.sectors = shared / RAW_SECTOR_SIZE;
  c.parted = parted;
  return c;
}

void recordDeviation(DriveRecord* record, int32_t deviation) {
  if (deviation < -LARGEST_MEASURED_DEVIATION || deviation > LARGEST_MEASURED_DEVIATION || deviation % 4 != 0) return;
  record->measured += 1;
  const uint32_t size = static_cast<uint32_t>(deviation < 0 ? -deviation : deviation);
  if (size > record->largest) record->largest = size;
  uint32_t& side = deviation < 0 ? record->largestLate : record->largestEarly;
  if (size > side) side = size;
  if (deviation == 0) {
    record->onTarget += 1;
    return;
  }
  uint16_t& count = record->byDeviation[(deviation + LARGEST_MEASURED_DEVIATION) / 4];
  if (count < UINT16_MAX) count += 1;
  if (count > record->mostOffTarget) record->mostOffTarget = count;
}

void recordFollowing(DriveRecord* record, int32_t deviation, bool follows) {
  if (follows && record->lastOffTarget) {
    record->afterStray += 1;
    if (deviation == record->lastDeviation) record->strayRepeats += 1;
  }
  record->lastOffTarget = deviation != 0;
  record->lastDeviation = deviation;
}

bool straysIndependent(const DriveRecord& record) {
  if (record.afterStray < STRAYS_FOLLOWED) return false;
  // Chunks that stray each on their own repeat a deviation about as often
  // as the drive makes it; the most common one's odds bound that, and three
  // standard deviations and two more leave room for chance.
  const double odds = (record.mostOffTarget + 1.0) / (record.measured + 1.0);
  const double expected = record.afterStray * odds;
  return record.strayRepeats <= expected + 3 * std::sqrt(expected) + 2;
}

void countPlace(PlaceCounts* counts, int32_t deviation) {
  counts->reads += 1;
  for (uint32_t p = 0; p < counts->places; ++p) {
    if (counts->deviation[p] == deviation) {
      counts->count[p] += 1;
      return;
    }
  }
  if (counts->places == MOST_AGREEMENT_READS) return;
  counts->deviation[counts->places] = deviation;
  counts->count[counts->places++] = 1;
}

int32_t mostCommonPlace(const PlaceCounts& counts, uint32_t* best, uint32_t* second) {
  const int32_t most = largestTwo(counts.count, counts.places, best, second);
  // Reads of no place kept count one each.
  if (*second == 0 && counts.reads > *best) *second = 1;
  return most;
}

void recordPlaces(DriveRecord* record, const PlaceCounts& counts) {
  uint32_t best = 0;
  uint32_t second = 0;
  (void)mostCommonPlace(counts, &best, &second);
  record->measured += counts.reads - record->fromPlaces[0];
  record->onTarget += best - record->fromPlaces[1];
  record->mostOffTarget = record->mostOffTarget - record->fromPlaces[2] + second;
  record->fromPlaces[0] = counts.reads;
  record->fromPlaces[1] = best;
  record->fromPlaces[2] = second;
}

uint32_t consensusReach(const DriveRecord& record) {
  // The largest of a few draws falls short of the largest the drive makes:
  // the fewer measured, the wider the allowance.
  if (record.measured < MEASURED_SOME) return 0;
  if (record.measured < MEASURED_ENOUGH) return 2 * record.largest + RAW_SECTOR_SIZE;
  return record.largest + record.largest / 2 + RAW_SECTOR_SIZE / 2;
}

bool consensusReachTrusted(const DriveRecord& record) { return record.measured >= MEASURED_ENOUGH; }

uint32_t consensusPreread(const DriveRecord& record, uint32_t currentPreread) {
  const uint32_t reach = consensusReach(record);
  if (reach > 0) return (reach + MATCH_WINDOW + RAW_SECTOR_SIZE - 1) / RAW_SECTOR_SIZE;
  const uint32_t needed = (record.largest + RAW_SECTOR_SIZE - 1) / RAW_SECTOR_SIZE + 2;
  return needed > currentPreread ? needed : currentPreread;
}

uint32_t fittedPreread(const DriveRecord& record, int32_t deviation) {
  const uint32_t size = static_cast<uint32_t>(deviation < 0 ? -deviation : deviation);
  if (record.measured < MEASURED_ENOUGH) return size / RAW_SECTOR_SIZE + 2;
  const uint32_t late = deviation < 0 && size > record.largestLate ? size : record.largestLate;
  const uint32_t early = deviation > 0 && size > record.largestEarly ? size : record.largestEarly;
  // Room before: p sectors hold the window and the latest start; reach
  // after: the search tries up to p sectors and a window past the expected
  // place.
  const uint32_t before = (MATCH_WINDOW + late + RAW_SECTOR_SIZE - 1) / RAW_SECTOR_SIZE;
  const uint32_t after = early > MATCH_WINDOW ? (early - MATCH_WINDOW) / RAW_SECTOR_SIZE + 1 : 1;
  const uint32_t fitted = before > after ? before : after;
  return fitted < MOST_FITTED_PREREAD ? fitted : MOST_FITTED_PREREAD;
}

uint32_t bridgeMargin(const DriveRecord& record, uint32_t currentPreread) {
  const uint32_t preread = currentPreread * RAW_SECTOR_SIZE;
  if (record.measured < MEASURED_SOME) return preread;
  return record.largest + RAW_SECTOR_SIZE / 2;
}

namespace {

// Whether the spin-up or the first two agreements found none, and none has
// been found since.
bool agreementsFailing(const DriveRecord& record) {
  return record.agreementsFound == 0 && (record.spinupDisagreed || record.agreementsFailed >= 2);
}

// Whether the first two agreements found none, and none has been found since.
bool agreementsFailed(const DriveRecord& record) {
  return record.agreementsFound == 0 && record.agreementsFailed >= 2;
}

// The least lead, 2 at least and mostLead at most, at which a wrong place
// at these odds against the right one wins less often than wrongPlace.
uint32_t leadForOdds(double odds, uint32_t mostLead, double wrongPlace) {
  uint32_t lead = 2;
  while (lead < mostLead && std::pow(odds, lead) > wrongPlace) ++lead;
  return lead;
}

}  // namespace

uint32_t agreementLead(const DriveRecord& record) { return agreementLeadFor(record, MOST_LEAD, WRONG_PLACE); }

uint32_t agreementLeadFor(const DriveRecord& record, uint32_t mostLead, double wrongPlace) {
  const bool failed = agreementsFailed(record);
  const bool spinupOnly = !failed && agreementsFailing(record);
  // A spin-up that found no agreement counts its reads: the most common
  // other place among them may be the one the chunks show, so both count.
  const uint32_t measured = record.measured + (spinupOnly ? record.spinupVotes[0] : 0);
  const uint32_t onTarget = record.onTarget + (spinupOnly ? record.spinupVotes[1] : 0);
  const uint32_t offTarget = record.mostOffTarget + (spinupOnly ? record.spinupVotes[2] : 0);
  if (measured < MEASURED_SOME) return failed || spinupOnly ? 0 : FIRST_LEAD;
  // The odds count one more read off target and one more on, to err on the
  // safe side. Futile when reads off target at one place come near half as
  // often as reads on target.
  const double odds = (offTarget + 1.0) / (onTarget + 1.0);
  // A few reads say little: until 16 are measured, odds that look futile ask
  // the longest lead instead; not after a failed spin-up, which has shown them.
  if (odds >= FUTILE_ODDS) return measured < MEASURED_TO_JUDGE && !failed && !spinupOnly ? COARSE_FUTILE_LEAD : 0;
  if (spinupOnly && (record.mostOffTarget + 1.0) / (record.onTarget + 1.0) >= AGREEING_AFTER_SPINUP_ODDS) return 0;
  const uint32_t lead = leadForOdds(odds, mostLead, wrongPlace);
  // Failed agreements stand until many measures show a drive that agrees.
  if (failed && (record.measured < MEASURED_ENOUGH || lead > FIRST_LEAD)) return 0;
  // Few measures make the odds coarse: at least three reads of one place ahead.
  if (record.measured < MEASURED_ENOUGH && lead < FIRST_LEAD) return FIRST_LEAD;
  return lead;
}

uint32_t leadFromVotes(uint32_t best, uint32_t second, uint32_t mostLead, double wrongPlace) {
  const double odds = (second + 1.0) / (best + 1.0);
  if (odds >= FUTILE_ODDS) return 0;
  const uint32_t lead = leadForOdds(odds, mostLead, wrongPlace);
  return std::pow(odds, lead) <= wrongPlace ? lead : 0;
}

uint32_t agreementGroup(const DriveRecord& record) {
  const bool failing = agreementsFailing(record);
  // Few measures make the odds coarse; failed agreements stand.
  if (record.measured < MEASURED_ENOUGH || failing) return COARSE_GROUP;
  // Two reads at some wrong place, against two on target: summed over every
  // wrong place, at most the odds of the most common one times those of a
  // read off target anywhere.
  const double odds = (record.mostOffTarget + 1.0) / (record.onTarget + 1.0);
  const double offTarget = (record.measured - record.onTarget + 1.0) / (record.onTarget + 1.0);
  return odds * offTarget <= WRONG_PLACE ? 2 : COARSE_GROUP;
}

bool measurePair(const uint8_t* first, const uint8_t* second, uint32_t mismatchLimit, int32_t* deviation) {
  constexpr uint32_t AT = CHUNK_BYTES / 2 - MATCH_WINDOW / 2;
  const uint8_t* window = first + AT;
  if (isQuiet(window, MATCH_WINDOW, mismatchLimit) || !occursOnlyOnce(first, CHUNK_BYTES, AT, MATCH_WINDOW, 0)) return false;
  const int32_t found = findExactThenTolerant(window, MATCH_WINDOW, second, CHUNK_BYTES, AT, mismatchLimit);
  if (found == -1) return false;
  *deviation = static_cast<int32_t>(AT) - found;
  return true;
}

void clearVotes(AgreementVotes* votes, uint32_t bytes) {
  votes->groups = 0;
  votes->reads = 0;
  votes->bytes = bytes;
}

uint32_t addVote(AgreementVotes* votes, const uint8_t* read, uint32_t back) {
  votes->reads += 1;
  for (uint32_t g = 0; g < votes->groups && g < MOST_GROUPS; ++g) {
    // The sectors both reads hold: from the later start on.
    const uint32_t earlier = back > votes->firstBack[g] ? back : votes->firstBack[g];
    const uint32_t later = back > votes->firstBack[g] ? votes->firstBack[g] : back;
    const uint32_t skip = (earlier - later) * RAW_SECTOR_SIZE;
    const uint8_t* a = back == earlier ? read + skip : read;
    const uint8_t* b = back == earlier ? votes->first[g] : votes->first[g] + skip;
    if (readsAgree(a, b, votes->bytes - skip, agreementDiffering(votes->bytes - skip))) {
      votes->size[g] += 1;
      return g;
    }
  }
  // A read of a new place; past the groups kept it stays a group of one.
  const uint32_t g = votes->groups < MOST_AGREEMENT_READS ? votes->groups++ : MOST_AGREEMENT_READS - 1;
  if (g < MOST_GROUPS) std::memcpy(votes->first[g], read, votes->bytes);
  votes->firstBack[g] = back;
  votes->size[g] = 1;
  return g;
}

int32_t largestGroup(const AgreementVotes& votes, uint32_t* best, uint32_t* second) {
  return largestTwo(votes.size, votes.groups, best, second);
}

int32_t winningGroup(const AgreementVotes& votes, uint32_t lead, uint32_t least) {
  uint32_t best = 0;
  uint32_t second = 0;
  const int32_t winner = largestGroup(votes, &best, &second);
  return best >= least && best >= second + lead ? winner : -1;
}

bool canStillWin(const AgreementVotes& votes, uint32_t lead, uint32_t least, uint32_t readsLeft) {
  uint32_t best = 0;
  uint32_t second = 0;
  (void)largestGroup(votes, &best, &second);
  // The largest group gains every read left: no other can lead by more.
  return lead > 0 && best + readsLeft >= least && best + readsLeft >= second + lead;
}
