#include "dejitter/placement.h"

#include <cmath>
#include <cstring>

#include "dejitter/grab_history.h"
#include "dejitter/overlap.h"

namespace {

// Bytes from a and b on that are equal, up to length.
uint32_t commonLength(const uint8_t* a, const uint8_t* b, uint32_t length) {
  uint32_t n = 0;
  while (n < length && a[n] == b[n]) ++n;
  return n;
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
// A wrong place agreed on must be less likely than this.
constexpr double WRONG_PLACE = 1e-4;
// The lead asked for before the drive has shown itself: three reads of one
// place ahead of any other.
constexpr uint32_t FIRST_LEAD = 3;
constexpr uint32_t MOST_LEAD = 6;
// Reads that agree to within the drive's own misreads.
constexpr uint32_t AGREEMENT_DIFFERING = 32;

}  // namespace

Consensus findConsensus(const uint8_t* window, const uint8_t* chunk, uint32_t searchLimit, uint32_t expectedOffset,
                        uint32_t mismatchLimit, uint32_t maxPlaces) {
  Consensus c;
  int32_t found = findOverlap(window, MATCH_WINDOW, chunk, searchLimit, expectedOffset, 0);
  if (found == -1) found = findOverlap(window, MATCH_WINDOW, chunk, searchLimit, expectedOffset, mismatchLimit);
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
  // may hold one of the drive's misreads.
  for (uint32_t at = first; at <= last && shared >= RAW_SECTOR_SIZE;) {
    const int32_t next = findOverlap(window, MATCH_WINDOW, chunk + at, last - at + 1 + MATCH_WINDOW, 0, mismatchLimit);
    if (next == -1) break;
    const uint32_t place = at + static_cast<uint32_t>(next);
    at = place + 1;
    if (place == static_cast<uint32_t>(found)) continue;
    if (++c.places > maxPlaces) {
      shared = 0;
      break;
    }
    const uint32_t end = place + MATCH_WINDOW;
    const uint32_t room = CHUNK_BYTES - (end > from ? end : from);
    const uint32_t same = commonLength(chunk + from, chunk + end, room < shared ? room : shared);
    shared = same / RAW_SECTOR_SIZE * RAW_SECTOR_SIZE;
  }
  c.sectors = shared / RAW_SECTOR_SIZE;
  return c;
}

void recordDeviation(DriveRecord* record, int32_t deviation) {
  if (deviation < -LARGEST_MEASURED_DEVIATION || deviation > LARGEST_MEASURED_DEVIATION || deviation % 4 != 0) return;
  record->measured += 1;
  if (deviation == 0) {
    record->onTarget += 1;
    return;
  }
  uint16_t& count = record->byDeviation[(deviation + LARGEST_MEASURED_DEVIATION) / 4];
  if (count < UINT16_MAX) count += 1;
  if (count > record->mostOffTarget) record->mostOffTarget = count;
}

uint32_t agreementLead(const DriveRecord& record) {
  if (record.agreementsFound == 0 && record.agreementsFailed >= 2) return 0;
  if (record.measured < MEASURED_ENOUGH) return FIRST_LEAD;
  const double odds = (record.mostOffTarget + 1.0) / (record.onTarget + 1.0);
  if (odds >= 0.5) return 0;
  uint32_t lead = 2;
  while (lead < MOST_LEAD && std::pow(odds, lead) > WRONG_PLACE) ++lead;
  return lead;
}

void clearVotes(AgreementVotes* votes) {
  votes->groups = 0;
  votes->reads = 0;
}

uint32_t addVote(AgreementVotes* votes, const uint8_t* read, uint32_t back) {
  votes->reads += 1;
  for (uint32_t g = 0; g < votes->groups; ++g) {
    // The sectors both reads hold: from the later start on.
    const uint32_t earlier = back > votes->firstBack[g] ? back : votes->firstBack[g];
    const uint32_t later = back > votes->firstBack[g] ? votes->firstBack[g] : back;
    const uint32_t skip = (earlier - later) * RAW_SECTOR_SIZE;
    const uint8_t* a = back == earlier ? read + skip : read;
    const uint8_t* b = back == earlier ? votes->first[g] : votes->first[g] + skip;
    if (readsAgree(a, b, CHUNK_BYTES - skip, AGREEMENT_DIFFERING)) {
      votes->size[g] += 1;
      return g;
    }
  }
  const uint32_t g = votes->groups < MOST_AGREEMENT_READS ? votes->groups++ : MOST_AGREEMENT_READS - 1;
  std::memcpy(votes->first[g], read, CHUNK_BYTES);
  votes->firstBack[g] = back;
  votes->size[g] = 1;
  return g;
}

int32_t winningGroup(const AgreementVotes& votes, uint32_t lead) {
  uint32_t best = 0;
  uint32_t second = 0;
  int32_t winner = -1;
  for (uint32_t g = 0; g < votes.groups; ++g) {
    if (votes.size[g] > best) {
      second = best;
      best = votes.size[g];
      winner = static_cast<int32_t>(g);
    } else if (votes.size[g] > second) {
      second = votes.size[g];
    }
  }
  return best >= 3 && best >= second + lead ? winner : -1;
}
