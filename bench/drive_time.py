#!/usr/bin/env python3
"""Drive time of grabs, modelled from the virtual drive's read trace.

A grab through a virtual drive without delay says nothing of the time a real
drive would take: what costs time there is the transfer of every sector read
and the moves of the head. The virtual drive's `trace` key (docs/vdrive.md)
writes one line per read request; this model turns such a trace into seconds
of a drive of the chosen speed and compares them with one pass, every sector
written read once, in order.

    python3 bench/drive_time.py TRACE --written N [--speed 52]   # one trace
    python3 bench/drive_time.py --table [--build build]           # the hard-content table
    python3 bench/drive_time.py --dense [--build build]           # dense silences, tones that misread

The model (bench/README.md):
- transfer: every sector read from the disc takes 1 / (75 x speed) s, so a
  27-sector read takes 6.9 ms at 52x;
- the head stays at the end of the last read from the disc; a read that
  begins inside the last read and runs past its end streams on (the drive's
  read-ahead holds the overlap), and one that begins a little after it passes
  over the gap at the transfer rate;
- a backward re-seek, a read that begins behind the head and does not run
  past the last read (the same stretch again), or one that begins before the
  last read within FAR_SECTORS, waits one revolution;
- any other move is a seek whose cost grows with the square root of the
  distance, from one revolution to the full stroke (100 ms across 360000
  sectors, 80 minutes);
- a read answered from the drive's cache costs nothing and leaves the head;
- a failed read costs its transfer.
A far read is one that lies more than FAR_SECTORS from where the grab is.

A second seek model gives every move that does not stream or pass over a gap,
backward re-seeks included, 20 ms + 80 ms x sqrt(distance / 333000): a drive
whose every seek costs at least 20 ms. The tables show both.

Plain Python 3, no packages beyond the standard library.
"""

import argparse
import concurrent.futures
import math
import os
import re
import subprocess
import sys
import tempfile

FAR_SECTORS = 1000
DISC_SECTORS = 360000  # what the full stroke crosses


class Model:
    def __init__(self, speed=52.0, full_stroke_ms=100.0):
        self.rate = 75.0 * speed                  # sectors a second
        # A CD turns about 200 times a minute at its outer edge at 1x.
        self.revolution = 60.0 / (200.0 * speed)  # seconds
        self.full_stroke = full_stroke_ms / 1000.0

    def seek(self, distance):
        share = min(1.0, distance / float(DISC_SECTORS))
        return self.revolution + (self.full_stroke - self.revolution) * math.sqrt(share)

    def reseek(self, distance):
        return self.revolution


class SlowSeekModel(Model):
    """Every seek, backward re-seeks included, 20 ms + 80 ms x sqrt(distance / 333000)."""

    def seek(self, distance):
        return 0.020 + 0.080 * math.sqrt(min(1.0, distance / 333000.0))

    def reseek(self, distance):
        return self.seek(distance)


def read_trace(path):
    reads = []
    with open(path) as f:
        for number, line in enumerate(f, 1):
            words = line.split()
            if len(words) != 4 or words[3] not in ("disc", "cache", "fail"):
                sys.exit("%s:%d: not a trace line: %r" % (path, number, line))
            reads.append((int(words[0]), int(words[1]), int(words[2]), words[3]))
    return reads


def drive_time(reads, written, model):
    """Figures of one grab: dict of reads, sectors read, far reads, seconds, one pass in seconds."""
    seconds = 0.0
    sectors = 0
    far = 0
    head = None   # end of the last read from the disc
    last = None   # its first sector
    home = None   # where the grab is: the end of its latest read near home
    for first, count, _, answer in reads:
        end = first + count
        if answer == "cache":
            continue
        sectors += count
        seconds += count / model.rate
        # A read near home that lies behind it (a reread, or a trip back over
        # onsets) leaves home where it is; a read that streams on from the
        # one before, or passes a gap after it, takes home along (the grab
        # read again from where it went back to).
        follows = head is not None and (last < first <= head < end or head < first <= head + 2 * 27)
        if home is not None and abs(first - home) > FAR_SECTORS and not follows:
            far += 1
        elif home is None or end > home or follows:
            home = end
        if head is not None and first != head:
            if last < first <= head < end:
                pass                                       # streams on from the read-ahead
            elif head < first <= head + 2 * 27:
                seconds += (first - head) / model.rate     # passes over the gap
            elif first <= head and first >= last - FAR_SECTORS:
                seconds += model.reseek(head - first)      # backward re-seek
            else:
                seconds += model.seek(abs(first - head))
        head, last = end, first
    one_pass = written / model.rate
    return {"reads": len(reads), "sectors": sectors, "far": far, "seconds": seconds, "pass": one_pass}


def describe(figures, written):
    return ("%d requests, %.3f sectors read per sector written, %d far reads, %.1f s modelled, "
            "%.3f x one pass (%.1f s)" % (figures["reads"], figures["sectors"] / float(written), figures["far"],
                                          figures["seconds"], figures["seconds"] / figures["pass"],
                                          figures["pass"]))


# The hard-content table: discs of the virtual drive, each grabbed whole.
MINUTE = 4500


def silences_disc(minutes, lengths):
    """Looped music with a silence every 1000 sectors, of the lengths in turn."""
    spans = []
    for i, at in enumerate(range(500, minutes * MINUTE - 200, 1000)):
        n = lengths[i % len(lengths)]
        spans.append("%d-%d" % (at, at + n - 1))
    return "tracks = %d\ncontent = loop\nsilence = %s\n" % (minutes * MINUTE + 100, " ".join(spans))


def tones_disc(minutes):
    """Steady sound with a little music between, after 300 sectors of music:
    441 Hz and 1 kHz, a dithered tone, near-silence, tones that end in
    silence and in music, 6600 sectors a round."""
    pieces = [("441", 1000), ("silence", 10), ("1000", 1000), ("music", 100), ("441~2", 1000),
              ("0~1", 500), ("silence", 30), ("1000", 1000), ("silence", 150), ("441", 1000), ("music", 810)]
    tones, silence = [], []
    at = 300
    while at < minutes * MINUTE:
        for kind, n in pieces:
            span = "%d-%d" % (at, at + n - 1)
            if kind == "silence":
                silence.append(span)
            elif kind != "music":
                tones.append(span + ":" + kind)
            at += n
    return "tracks = %d\ncontent = loop\nsilence = %s\ntones = %s\n" % (at + 100, " ".join(silence), " ".join(tones))


def varied_silences_disc(minutes):
    """Looped music with silences of 30 to 150 sectors, 900 to 1100 sectors apart."""
    lengths = [30, 90, 150, 60, 120]
    gaps = [900, 1000, 1100, 1050, 950, 1000]
    spans = []
    at, i = 500, 0
    while at < minutes * MINUTE - 300:
        n = lengths[i % len(lengths)]
        spans.append("%d-%d" % (at, at + n - 1))
        at += gaps[i % len(gaps)]
        i += 1
    return "tracks = %d\ncontent = loop\nsilence = %s\n" % (minutes * MINUTE + 100, " ".join(spans))


CONTENTS = [
    ("music", lambda: "tracks = %d\ncontent = loop\n" % (74 * MINUTE + 100), 74 * MINUTE),
    ("music with silences", lambda: silences_disc(74, [1, 5, 10, 20, 30, 150]), 74 * MINUTE - 200),
    ("tones", lambda: tones_disc(20), 20 * MINUTE),
]
# (jitter, jitter_rate, jitter_step or None[, byte_errors])
DRIVES = [(400, "0", None), (400, "0.3", None), (400, "0.3", 588), (400, "1", None), (400, "1", 588),
          (2000, "0.3", None), (2000, "1", None)]
SEEDS = [1, 2, 3]

# The dense table: each content with its own drives.
DENSE = [
    ("dense silences, 40 every 1000", lambda: silences_disc(74, [40]), 74 * MINUTE - 200,
     [(0, "0", None), (400, "0.3", None), (400, "0.3", 588), (1176, "0.3", 588)]),
    ("silences of 30 to 150 every 900 to 1100", lambda: varied_silences_disc(74), 74 * MINUTE - 300,
     [(0, "0", None), (400, "0.3", None), (400, "0.3", 588)]),
    ("tones, 2 bytes misread a read", lambda: tones_disc(20), 20 * MINUTE,
     [(400, "0.3", None, 2), (0, "0", None, 2)]),
]

REPORT = re.compile(r"Synchronization errors/rereadings: (\d+)/(\d+)\.")


def grab_case(build, folder, content, description, sectors, drive, seed, model):
    jitter, rate, step = drive[:3]
    byte_errors = drive[3] if len(drive) > 3 else 0
    name = "%s_j%d_r%s_s%s_b%d_m%d" % (re.sub(r"\W", "_", content), jitter, rate, step, byte_errors, seed)
    vdrive = os.path.join(folder, name + ".vdrive")
    trace = name + ".trace"
    wav = os.path.join(folder, name + ".wav")
    with open(vdrive, "w") as f:
        f.write(description + "jitter = %d\njitter_rate = %s\nmodel_seed = %d\ntrace = %s\n"
                % (jitter, rate, seed, trace))
        if step:
            f.write("jitter_step = %d\n" % step)
        if byte_errors:
            f.write("byte_errors = %d\n" % byte_errors)
    env = dict(os.environ, VOSTREL2_DRIVE_D=vdrive)
    run = subprocess.run([os.path.join(build, "vostrel2"), "d", "-start", "0", "-len", str(sectors), "-noprogress",
                          "-file", wav], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                         universal_newlines=True)
    report = REPORT.search(run.stderr)
    # 246: sectors unread (a disc end not delivered); 247: sectors whose reads never agreed.
    if run.returncode not in (0, 246, 247) or report is None:
        sys.exit("grab failed (%d) for %s:\n%s" % (run.returncode, name, run.stderr))
    check = subprocess.run([os.path.join(build, "vostrel2-check"), vdrive, wav, "0"], stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, universal_newlines=True)
    if check.returncode not in (0, 1):
        sys.exit("check failed (%d) for %s:\n%s" % (check.returncode, name, check.stdout))
    differ = re.match(r"(\d+) of \d+ bytes differ", check.stdout)
    reads = read_trace(os.path.join(folder, trace))
    figures = drive_time(reads, sectors, model)
    figures["slow"] = drive_time(reads, sectors, SlowSeekModel(model.rate / 75.0))["seconds"]
    os.remove(wav)
    os.remove(os.path.join(folder, trace))
    figures["exact"] = check.returncode == 0
    figures["unshifted"] = check.returncode == 0 and "shift 0 samples" in check.stdout
    figures["sync"] = int(report.group(1))
    figures["rereads"] = int(report.group(2))
    figures["differing"] = int(differ.group(1)) if differ else 0
    figures["written"] = sectors
    return figures


def table(build, model):
    with tempfile.TemporaryDirectory() as folder:
        with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
            jobs = [(content, drive, [pool.submit(grab_case, build, folder, content, make(), sectors, drive, seed,
                                                  model) for seed in SEEDS])
                    for content, make, sectors in CONTENTS for drive in DRIVES]
            rows = [(content, drive, [job.result() for job in futures]) for content, drive, futures in jobs]
    print("Model seeds %s, each disc grabbed whole at %gx: the worst of the seeds, and the exact grabs of all."
          % (", ".join(str(s) for s in SEEDS), model.rate / 75.0))
    print()
    print("| content | jitter | reads shifted | shift step | bit-exact (no shift) | grabs with sync errors "
          "| sectors read per sector written | far reads | drive time, x one pass | with 20 ms seeks |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for content, (jitter, rate, step), results in rows:
        exact = sum(1 for r in results if r["exact"])
        unshifted = sum(1 for r in results if r["unshifted"])
        synced = sum(1 for r in results if r["sync"] > 0)
        per = max(r["sectors"] / float(r["written"]) for r in results)
        far = max(r["far"] for r in results)
        times = max(r["seconds"] / r["pass"] for r in results)
        slow = max(r["slow"] / r["pass"] for r in results)
        print("| %s | %d | %d%% | %s | %d of %d (%d) | %d | %.3f | %d | %.2f | %.2f |"
              % (content, jitter, round(float(rate) * 100), step or "-", exact, len(results), unshifted, synced,
                 per, far, times, slow))


def dense_table(build, model):
    with tempfile.TemporaryDirectory() as folder:
        with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
            jobs = [(content, drive, [pool.submit(grab_case, build, folder, content, make(), sectors, drive, seed,
                                                  model) for seed in SEEDS])
                    for content, make, sectors, drives in DENSE for drive in drives]
            rows = [(content, drive, [job.result() for job in futures]) for content, drive, futures in jobs]
    print("Model seeds %s, each disc grabbed whole at %gx: the worst of the seeds, and the exact grabs of all; "
          "drive time by the bench's seek model and by 20 ms + 80 ms x sqrt(distance / 333000)."
          % (", ".join(str(s) for s in SEEDS), model.rate / 75.0))
    print()
    print("| content | jitter | reads shifted | shift step | bytes misread a read | bit-exact (no shift) "
          "| most bytes differing | grabs with sync errors | sectors read per sector written | far reads "
          "| rereads | drive time, x one pass | with 20 ms seeks |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for content, drive, results in rows:
        jitter, rate, step = drive[:3]
        byte_errors = drive[3] if len(drive) > 3 else 0
        exact = sum(1 for r in results if r["exact"])
        unshifted = sum(1 for r in results if r["unshifted"])
        synced = sum(1 for r in results if r["sync"] > 0)
        print("| %s | %d | %d%% | %s | %d | %d of %d (%d) | %d | %d | %.3f | %d | %d | %.2f | %.2f |"
              % (content, jitter, round(float(rate) * 100), step or "-", byte_errors, exact, len(results), unshifted,
                 max(r["differing"] for r in results), synced,
                 max(r["sectors"] / float(r["written"]) for r in results), max(r["far"] for r in results),
                 max(r["rereads"] for r in results), max(r["seconds"] / r["pass"] for r in results),
                 max(r["slow"] / r["pass"] for r in results)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("trace", nargs="?", help="a trace written by the virtual drive's trace key")
    parser.add_argument("--written", type=int, help="sectors the grab wrote (the one pass)")
    parser.add_argument("--speed", type=float, default=52.0, help="the drive's speed, times real time")
    parser.add_argument("--table", action="store_true", help="grab the hard-content table and print it")
    parser.add_argument("--dense", action="store_true", help="grab the dense-silence and misreading-tone table")
    parser.add_argument("--build", default="build", help="the build folder with vostrel2 and vostrel2-check")
    opts = parser.parse_args()
    model = Model(opts.speed)
    if opts.table:
        table(opts.build, model)
    elif opts.dense:
        dense_table(opts.build, model)
    elif opts.trace and opts.written:
        print(describe(drive_time(read_trace(opts.trace), opts.written, model), opts.written))
    else:
        parser.error("give a trace and --written, or --table")


if __name__ == "__main__":
    main()
