#include "dejitter/grab_run.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "base/exit_codes.h"
#include "base/sectors.h"
#include "base/shown_text.h"
#include "cdrom/audio_span.h"
#include "dejitter/grab_steps.h"
#include "dejitter/onset_trial.h"
#include "output/output_stream.h"

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The first line of a grab: the preread and the accepted jitter.
void printSettingsLine(const GrabOptions& settings) {
  if (automaticPreread(settings))
    std::fputs("Auto preread mode.", stderr);
  else
    std::fprintf(stderr, "Preread %d sectors.", settings.preread);
  std::fprintf(stderr, " Accepted jitter %ld (of %d).\n", static_cast<long>(settings.mismatchLimit),
               static_cast<int>(MATCH_WINDOW));
}

void printProgress(const GrabOptions& settings, uint32_t position) {
  if (settings.noProgress) return;
  std::fprintf(stderr, "Reading: %4.1f%% (%ld of %ld)\r",
               static_cast<double>(position) / settings.sectorCount * 100, static_cast<long>(position),
               static_cast<long>(settings.sectorCount));
}

// The last lines of a grab: the file, the speed and the counters. The speed
// counts the whole range over the read loop's time; a loop that took no
// measurable time shows 0.00.
void printReport(const GrabOptions& settings, double seconds, const GrabStatistics& stats) {
  const double speed =
      seconds > 0 ? static_cast<double>(settings.sectorCount) * RAW_SECTOR_SIZE / seconds / 1024 : 0.0;
  // Without an aligned chunk there is no average: 0, which makes 1 sector.
  const uint32_t average = stats.alignedChunks == 0 ? 0 : stats.totalDeviation / stats.alignedChunks;
  std::fprintf(stderr,
               "File '%s' saved. Speed %.02f k/s.\n"
               "Synchronization errors/rereadings: %ld/%ld. Avg deviation %ld (%ld sectors).\n",
               shownText(settings.outputName), speed, static_cast<long>(stats.syncErrors),
               static_cast<long>(stats.rereads), static_cast<long>(average),
               static_cast<long>(average / RAW_SECTOR_SIZE + 1));
}

// Puts a file that a grab leaves early in order: the header of a WAV file
// gives the bytes it holds. Standard output keeps the header it began with.
void settleOutput(const GrabOptions& settings) {
  if (!settings.rawOutput && std::strcmp(settings.outputName, "-") != 0) (void)rewriteWavSizes(settings.outputName);
}

// The end of a grab that stops before its range is written: the output
// closed and its header put in order; the drive stays as it is.
int endEarly(const GrabOptions& settings, std::FILE* output, int code) {
  if (code == EXIT_WRITE_FAILED) std::fputs("Err: cannot write data on disk (out of free space?)\n", stderr);
  (void)closeOutput(output);
  settleOutput(settings);
  return code;
}

// The end of an interrupted grab: the drive released, the file in order.
int endInterrupted(const GrabOptions& settings, CdDrive& drive, std::FILE* output, const GrabState& state,
                   int signalNumber) {
  (void)closeDrive(drive);
  (void)closeOutput(output);
  settleOutput(settings);
  std::fprintf(stderr, "Interrupted: %lu sectors written to '%s'.\n", static_cast<unsigned long>(state.position),
               shownText(settings.outputName));
  return EXIT_SIGNAL_BASE + signalNumber;
}

// The end of a grab whose loop ran through, or stopped at a failed read
// under -debug, or at a disc end the drive cannot deliver: the drive and
// the output closed, then the report, and the sectors that could not be read.
int finishGrab(const GrabOptions& settings, CdDrive& drive, std::FILE* output, double seconds,
               const GrabStatistics& stats, const GrabState& state, bool readFailed) {
  const uint32_t closeRc = closeDrive(drive);
  if (closeRc != 0) {
    std::fprintf(stderr, "Err: DosClose failed! rc=%ld\n", static_cast<long>(closeRc));
    return EXIT_SYSTEM_FAILURE;
  }
  // Bytes still in the stream's buffer meet a full disk only here.
  if (!closeOutput(output)) {
    settleOutput(settings);
    std::fputs("Err: cannot write data on disk (out of free space?)\n", stderr);
    return EXIT_WRITE_FAILED;
  }
  if (state.position < settings.sectorCount) settleOutput(settings);
  printReport(settings, seconds, stats);
  // Under -debug the loop ends at the first read that fails: the rest of the range is missing.
  const uint32_t missing = readFailed ? settings.sectorCount - state.position : 0;
  const uint32_t unread = missing != 0 ? missing : state.unreadSectors;
  if (unread != 0) {
    const uint32_t first =
        missing != 0 ? static_cast<uint32_t>(settings.startSector) + state.position : state.firstUnread;
    std::fprintf(stderr, "Err: %lu sectors could not be read and are written as silence; the first is sector %lu.\n",
                 static_cast<unsigned long>(unread), static_cast<unsigned long>(first));
  }
  if (stats.suspiciousSectors != 0)
    std::fprintf(stderr, "Err: %lu sectors may be wrong: their reads never agreed; the first is sector %lu.\n",
                 static_cast<unsigned long>(stats.suspiciousSectors),
                 static_cast<unsigned long>(stats.suspicious[0].first));
  if (stats.unprovenSectors != 0)
    std::fprintf(stderr,
                 "Err: %lu sectors may be wrong: each was read once, before the drive's C2 pointers were seen to miss "
                 "errors; the first is sector %lu.\n",
                 static_cast<unsigned long>(stats.unprovenSectors), static_cast<unsigned long>(stats.unproven[0].first));
  // Sectors missing outweigh sectors that may be wrong.
  if (unread != 0) return EXIT_SECTORS_UNREAD;
  return stats.suspiciousSectors != 0 || stats.unprovenSectors != 0 ? EXIT_SECTORS_DOUBTFUL : EXIT_OK;
}

// How the read loop ended.
struct LoopEnd {
  int code = EXIT_OK;       // EXIT_SYNC_GIVEN_UP or EXIT_WRITE_FAILED when the grab stops early
  int signalNumber = 0;     // the signal that stopped it, or 0
  bool readFailed = false;  // -debug: it ended at a read that failed
  bool cutAtEnd = false;    // the drive did not deliver the disc's end: the rest of the range is not written
  double seconds = 0;       // the loop's time
};

// The end of a grab, by how its loop ended. After a write failure or -exit
// the drive stays as it is.
int endGrab(const GrabOptions& settings, CdDrive& drive, std::FILE* output, const GrabStatistics& stats,
            const GrabState& state, const LoopEnd& end) {
  if (end.code != EXIT_OK) return endEarly(settings, output, end.code);
  if (end.signalNumber != 0) return endInterrupted(settings, drive, output, state, end.signalNumber);
  return finishGrab(settings, drive, output, end.seconds, stats, state, end.readFailed);
}

// The rest of a range whose disc end the drive did not deliver, written as
// silence so that the file holds the whole range, and counted as sectors
// that could not be read; false when a block is not taken.
bool padCutEnd(GrabState& state, const GrabOptions& settings, std::FILE* output) {
  static const uint8_t silence[RAW_SECTOR_SIZE] = {};
  const uint32_t missing = settings.sectorCount - state.position;
  for (uint32_t i = 0; i < missing; ++i)
    if (!writeBlock(output, silence, sizeof silence)) return false;
  if (state.unreadSectors == 0) state.firstUnread = static_cast<uint32_t>(settings.startSector) + state.position;
  state.unreadSectors += missing;
  return true;
}

// A grab's state, every read kept inside the audio around the range;
// nullptr, with the program's line printed, when there is no memory for it.
GrabState* newGrabStateAround(const GrabOptions& settings, CdDrive& drive, uint32_t discSectors) {
  GrabState* state = newGrabState(discSectors);
  if (state == nullptr) {
    std::fputs("Err: buffer memory could not be alloced!", stderr);
    return nullptr;
  }
  const AudioSpan audio = audioSpanAround(drive, static_cast<uint32_t>(settings.startSector), discSectors);
  state->audioFirst = audio.first;
  state->audioEnd = audio.end;
  state->check->c2 = driveReportsC2(drive);
  state->check->c2Misses = settings.c2SeenToMiss;
  // A host that carries fewer sectors than a chunk: each read is what it
  // carries, and is placed as any chunk is.
  followTransferLimit(*state, drive);
  return state;
}

// Opens the output and writes the WAV header; nullptr, with the reason and
// the program's line printed, when it cannot be opened.
std::FILE* openGrabOutput(const GrabOptions& settings) {
  std::FILE* output = openOutput(settings.outputName);
  if (output == nullptr) {
    const int reason = errno;
    std::fprintf(stderr, "Err: output file '%s': %s\n", shownText(settings.outputName), std::strerror(reason));
    std::fputs("Err: cannot open output file\n", stderr);
    return nullptr;
  }
  if (!settings.rawOutput) writeWavHeader(output, settings.sectorCount);
  return output;
}

// Where the next chunk comes from: the drive, or the onset's read kept by a
// trial that did not settle it, placed again as without a trial (Failed)
// or at the place the chunks after it gave (Strayed).
struct NextRead {
  ReadPlan plan;
  uint32_t readRc = 0;
  const uint8_t* bytes = nullptr;
  Placement placed;
  bool opensTrial = false;  // the onset is placed as read, on trial
};

// One more onset, or end of a periodic sound, placed by the chunks after it.
void countPlacedByChunks(const OnsetTrial& trial, GrabStatistics& stats) {
  if (trial.firstChunk) return;
  (trial.toneEnd ? stats.toneEndsByChunks : stats.onsetsByChunks) += 1;
}

// What the debug lines call the read on trial.
const char* trialName(const OnsetTrial& trial) { return trial.toneEnd ? "tone's end" : "onset"; }

// The onset's read again, after the trial is rolled back.
NextRead replayOnset(GrabState& state, const GrabOptions& settings, OnsetTrial& trial, TrialVerdict verdict,
                     GrabStatistics& stats) {
  NextRead next;
  next.plan = trial.plan;
  next.readRc = trial.readRc;
  next.bytes = trial.onset;
  if (verdict == TrialVerdict::Strayed && trial.firstChunk) {
    next.placed = placedFirst();
    next.placed.shift = trial.placedShift;
    state.record.agreementsFound += 1;
    return next;
  }
  if (verdict == TrialVerdict::Strayed) {
    next.placed = placedAtShift(trialShift(trial));
    state.record.agreementsFound += 1;
    countPlacedByChunks(trial, stats);
    return next;
  }
  next.placed = placeChunk(state, settings, next.plan, next.readRc, next.bytes, stats);
  return next;
}

// Whether the onset's read, placed at the shift the chunks gave, leaves a
// sector to write inside the read.
bool shiftFits(const GrabState& state, const OnsetTrial& trial) {
  const int64_t dataOffset = int64_t{trial.plan.preread} * RAW_SECTOR_SIZE + trialShift(trial);
  return dataOffset >= 0 && dataOffset + RAW_SECTOR_SIZE <= chunkBytesOf(state);
}

// The trial after one more chunk that votes: settled (what was held goes
// on; false when the sink refuses it), or rolled back with the onset to
// place again (*replay).
bool judgeTrial(GrabState& state, const GrabOptions& settings, OnsetTrial& trial, int32_t deviation,
                TrialVerdict* replay, GrabStatistics& stats) {
  TrialVerdict verdict = state.check->readsDiffered ? TrialVerdict::Failed : countTrialVote(trial, deviation);
  if (verdict == TrialVerdict::Open) return true;
  if (settings.debug)
    std::fprintf(stderr, "%s at sector %ld: %s after %ld chunks (lead %ld of %ld)\n", trialName(trial),
                 static_cast<long>(trial.plan.sector),
                 verdict == TrialVerdict::Settled   ? "read where asked"
                 : verdict == TrialVerdict::Strayed ? "read astray"
                                                    : "no verdict",
                 static_cast<long>(trial.votes.reads), static_cast<long>(trial.lead), static_cast<long>(trial.least));
  if (verdict == TrialVerdict::Settled) {
    state.record.agreementsFound += 1;
    countPlacedByChunks(trial, stats);
    return settleOnsetTrial(trial);
  }
  if (trial.firstChunk) {
    // No verdict leaves the first chunk as read, as without a trial.
    if (verdict == TrialVerdict::Strayed && !placeStrayedFirstChunk(trial, chunkBytesOf(state)))
      verdict = TrialVerdict::Failed;
    if (verdict == TrialVerdict::Failed && !trial.overflowed) return settleOnsetTrial(trial);
  }
  if (verdict == TrialVerdict::Strayed && !trial.firstChunk && !shiftFits(state, trial)) verdict = TrialVerdict::Failed;
  rollBackOnsetTrial(trial, state, stats);
  *replay = verdict;
  return true;
}

// How a trip back ended.
enum class TripEnd { Settled, RolledBack, WriteFailed };

// The trip back over the onsets held: every reread agrees, and what was
// held goes on (WriteFailed when the sink refuses it); or one does not, and
// the grab goes back to the first onset held (*replay), placing it and
// every onset up to here as it would have without a trip.
TripEnd endTrip(GrabState& state, const GrabOptions& settings, CdDrive& drive, OnsetTrial& trial,
                TrialVerdict* replay, GrabStatistics& stats) {
  const uint32_t nextSector = static_cast<uint32_t>(settings.startSector) + state.position;
  const uint32_t onsets = trial.tripOnsets;
  const bool confirmed = !trial.overflowed && makeOnsetTrip(trial, state, drive, nextSector);
  if (settings.debug)
    std::fprintf(stderr, "trip back from sector %ld: %ld onsets from sector %ld %s\n", static_cast<long>(nextSector),
                 static_cast<long>(onsets), static_cast<long>(trial.trip[0].sector),
                 confirmed ? "read again where asked" : "not all read again where asked: back to the first");
  if (confirmed) {
    stats.tripsBack += 1;
    stats.onsetsOnTrips += onsets;
    return settleOnsetTrial(trial) ? TripEnd::Settled : TripEnd::WriteFailed;
  }
  trial.tripsFrom = nextSector;
  rollBackOnsetTrial(trial, state, stats);
  stats.tripsBack += 1;
  stats.tripsFailed += 1;
  *replay = TrialVerdict::Failed;
  return TripEnd::RolledBack;
}

// The loop from the spin-up to the last chunk, every chunk handed to sink;
// the drive is left open. An onset on trial holds what the grab hands on
// until the chunks after it settle it; anything else than a chunk placed
// by a window, or the end of the range, an interrupt or a failed read
// before that, sends the grab back to the onset, which it then places as
// it would have without a trial.
LoopEnd runGrabLoop(GrabState& state, const GrabOptions& settings, CdDrive& drive, uint8_t* chunk,
                    const AudioSink& sink, GrabStatistics& stats) {
  spinUp(state, settings, drive, chunk);
  // The spin-up's reads may have shown the host's limit.
  followTransferLimit(state, drive);
  const auto startTime = std::chrono::steady_clock::now();
  LoopEnd end;
  // Taken once a grab; without it every onset's window is read again.
  OnsetTrial* trial = newOnsetTrial();
  const AudioSink holding = trial != nullptr ? holdingSink(*trial) : sink;
  TrialVerdict replay = TrialVerdict::Open;
  for (;;) {
    const bool onTrial = trial != nullptr && trial->active;
    if (state.position >= settings.sectorCount) {
      if (!onTrial) break;
      if (trial->kind == TrialKind::Trip) {
        const TripEnd trip = endTrip(state, settings, drive, *trial, &replay, stats);
        if (trip == TripEnd::WriteFailed) end.code = EXIT_WRITE_FAILED;
        if (trip != TripEnd::RolledBack) break;
      } else {
      // The first chunk on trial stays as read.
      if (trial->firstChunk && !trial->overflowed) {
        if (!settleOnsetTrial(*trial)) end.code = EXIT_WRITE_FAILED;
        break;
      }
      rollBackOnsetTrial(*trial, state, stats);
      replay = TrialVerdict::Failed;
      }
    }
    // A signal stops the grab here, between chunks, with nothing written in part.
    end.signalNumber = grabInterrupt();
    if (end.signalNumber != 0) {
      if (trial != nullptr && trial->active) rollBackOnsetTrial(*trial, state, stats);
      break;
    }
    printProgress(settings, state.position);
    NextRead next;
    if (replay != TrialVerdict::Open) {
      next = replayOnset(state, settings, *trial, replay, stats);
      replay = TrialVerdict::Open;
    } else {
      next.plan = planRead(state, settings);
      // A read that ends at the disc's end may find it cannot be delivered,
      // and end the grab with its message: the trip comes first.
      if (onTrial && trial->kind == TrialKind::Trip && next.plan.endsAtDisc) {
        const TripEnd trip = endTrip(state, settings, drive, *trial, &replay, stats);
        if (trip == TripEnd::WriteFailed) {
          end.code = EXIT_WRITE_FAILED;
          break;
        }
        continue;
      }
      next.readRc = readChunk(state, settings, drive, next.plan, chunk);
      next.bytes = chunk;
      if (next.readRc != 0) followTransferLimit(state, drive);
      if (endsAtFailedRead(settings, next.plan, next.readRc)) {
        if (onTrial) rollBackOnsetTrial(*trial, state, stats);
        std::fputs("Reading failed!\n", stderr);
        end.readFailed = true;
        break;
      }
      const bool firstOnTrial = !onTrial && trial != nullptr &&
                                firstChunkTrialFits(state, settings, next.plan, next.readRc, chunk);
      next.opensTrial = !onTrial && trial != nullptr && onsetTrialFits(state, settings, next.plan, next.readRc, chunk);
      const bool toneEnd = !onTrial && trial != nullptr && !firstOnTrial && !next.opensTrial &&
                           toneEndTrialFits(state, settings, next.plan, next.readRc, chunk);
      const bool tripping = !firstOnTrial && !next.opensTrial && !toneEnd && trial != nullptr &&
                            tripOnsetFits(*trial, state, settings, next.plan, next.readRc, chunk);
      if (tripping) {
        if (!onTrial) beginOnsetTrip(*trial, state, stats, next.plan, next.readRc, chunk, sink, stats);
        addTripOnset(*trial, state, next.plan, chunk);
        // Counted as the agreement it stands for: its reread is made on the
        // trip, before anything held goes on, or the grab goes back.
        stats.rereads += 1;
        state.passageRereads += 1;
        state.record.agreementsFound += 1;
        if (settings.debug)
          std::fprintf(stderr, "onset at sector %ld: written as read, to be read again on a trip back\n",
                       static_cast<long>(next.plan.sector));
        next.placed = placedAtShift(0);
      } else if (firstOnTrial) {
        beginFirstChunkTrial(*trial, state, stats, next.plan, chunk, sink, stats);
        next.opensTrial = true;
        next.placed = placeChunk(state, settings, next.plan, next.readRc, chunk, stats);
      } else if (next.opensTrial || toneEnd) {
        beginOnsetTrial(*trial, state, stats, next.plan, next.readRc, chunk, sink, stats);
        trial->toneEnd = toneEnd;
        next.opensTrial = true;
        if (toneEnd && settings.debug)
          std::fprintf(stderr, "tone's end at sector %ld: written as read, on trial\n", static_cast<long>(next.plan.sector));
        next.placed = placedAtShift(0);
      } else {
        next.placed = placeChunk(state, settings, next.plan, next.readRc, chunk, stats);
      }
    }
    const ReadPlan& plan = next.plan;
    const Placement& placed = next.placed;
    // An agreement on an onset's window places the stretch's first read, not the last reread.
    const PlacedRead in = placedRead(state, placed, plan, next.bytes);
    const Decision decision = decide(state, settings, *in.plan, placed, in.bytes, stats);
    bool held = trial != nullptr && trial->active;
    // Held for a trip, every chunk goes on as without it.
    bool voting = held && trial->kind == TrialKind::Votes;
    const bool votes = voting && !next.opensTrial && placed.by == PlacedBy::Window && plan.positioned &&
                       !placed.unconfirmed && decision.verdict == Verdict::Write;
    // A chunk no window places ends the first chunk's trial with it as read;
    // this chunk then goes on as it would have without a trial.
    if (voting && !next.opensTrial && !votes && trial->firstChunk && !trial->overflowed) {
      if (settings.debug)
        std::fprintf(stderr, "first chunk: a chunk no window placed after %ld chunks\n",
                     static_cast<long>(trial->votes.reads));
      if (!settleOnsetTrial(*trial)) {
        end.code = EXIT_WRITE_FAILED;
        break;
      }
      held = false;
      voting = false;
    }
    if (voting && !next.opensTrial && !votes) {
      if (settings.debug)
        std::fprintf(stderr, "%s at sector %ld: a chunk no window placed after %ld chunks\n", trialName(*trial),
                     static_cast<long>(trial->plan.sector), static_cast<long>(trial->votes.reads));
      rollBackOnsetTrial(*trial, state, stats);
      replay = TrialVerdict::Failed;
      continue;
    }
    if (decision.verdict == Verdict::ReadOn) continue;
    if (decision.verdict == Verdict::Reread) {
      // At the disc's end every reread asks for the same sectors: a drive
      // with a cache would hand back the same short read.
      if (in.plan->endsAtDisc) (void)readFar(state, drive, in.plan->sector);
      continue;
    }
    // The grab ends here, its message printed: nothing a trip holds goes
    // on unproven. (The reads at the disc's end come after a trip.)
    if (held && trial->kind == TrialKind::Trip &&
        (decision.verdict == Verdict::CutAtEnd || decision.verdict == Verdict::GiveUp))
      rollBackOnsetTrial(*trial, state, stats);
    if (decision.verdict == Verdict::CutAtEnd) {
      end.cutAtEnd = true;
      break;
    }
    if (decision.verdict == Verdict::GiveUp) {
      end.code = EXIT_SYNC_GIVEN_UP;
      break;
    }
    const AudioSink& target = held ? holding : sink;
    countUnread(state, settings, decision, &target);
    if (!checkAndWrite(state, settings, drive, target, in.bytes, decision, stats)) {
      end.code = EXIT_WRITE_FAILED;
      break;
    }
    const int32_t deviation = decision.dataOffset - static_cast<int32_t>(uint32_t{plan.preread} * RAW_SECTOR_SIZE);
    if (votes && !judgeTrial(state, settings, *trial, deviation, &replay, stats)) {
      end.code = EXIT_WRITE_FAILED;
      break;
    }
    if (held && trial->kind == TrialKind::Trip &&
        tripDue(*trial, static_cast<uint32_t>(settings.startSector) + state.position) &&
        endTrip(state, settings, drive, *trial, &replay, stats) == TripEnd::WriteFailed) {
      end.code = EXIT_WRITE_FAILED;
      break;
    }
  }
  freeOnsetTrial(trial);
  // The sectors still held go on, the doubtful ones read again unless the
  // grab was stopped or given up.
  if (end.code != EXIT_WRITE_FAILED) {
    const bool reread = end.code == EXIT_OK && end.signalNumber == 0;
    if (!handOnHeld(state, settings, drive, sink, reread, stats)) end.code = EXIT_WRITE_FAILED;
  }
  if (end.signalNumber == 0) end.signalNumber = grabInterrupt();
  end.seconds = secondsSince(startTime);
  stats.unreadSectors = state.unreadSectors;
  stats.writtenSectors = state.position;
  return end;
}

}  // namespace

int grabRange(const GrabOptions& settings, CdDrive& drive, uint32_t discSectors, uint8_t* chunk,
              GrabStatistics* statistics) {
  GrabStatistics localStatistics;
  GrabStatistics& stats = statistics ? *statistics : localStatistics;
  stats = GrabStatistics();
  GrabState* state = newGrabStateAround(settings, drive, discSectors);
  if (state == nullptr) return EXIT_SYSTEM_FAILURE;
  std::FILE* output = openGrabOutput(settings);
  if (output == nullptr) {
    freeGrabState(state);
    return EXIT_SYSTEM_FAILURE;
  }
  printSettingsLine(settings);
  LoopEnd end = runGrabLoop(*state, settings, drive, chunk, streamSink(output), stats);
  if (end.cutAtEnd && !padCutEnd(*state, settings, output)) end.code = EXIT_WRITE_FAILED;
  stats.unreadSectors = state->unreadSectors;
  const int code = endGrab(settings, drive, output, stats, *state, end);
  freeGrabState(state);
  return code;
}

int grabRangeInto(const GrabOptions& settings, CdDrive& drive, uint32_t discSectors, uint8_t* chunk,
                  const AudioSink& sink, GrabStatistics* statistics) {
  GrabStatistics localStatistics;
  GrabStatistics& stats = statistics ? *statistics : localStatistics;
  stats = GrabStatistics();
  GrabState* state = newGrabStateAround(settings, drive, discSectors);
  if (state == nullptr) return EXIT_SYSTEM_FAILURE;
  const LoopEnd end = runGrabLoop(*state, settings, drive, chunk, sink, stats);
  freeGrabState(state);
  // A refused block is the sink's to explain: it knows the file and the reason.
  if (end.code != EXIT_OK) return end.code;
  return end.signalNumber != 0 ? EXIT_SIGNAL_BASE + end.signalNumber : EXIT_OK;
}
