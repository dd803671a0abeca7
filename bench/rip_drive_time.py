#!/usr/bin/env python3
"""Drive time of whole rips under each kind of damage, modelled from the trace.

Rips a 74-minute disc of 20 tracks from virtual drives that misread in
different ways, with vostrel2-rip's ways of proving a copy, and turns each
rip's read trace into modelled drive time with the model of drive_time.py
(bench/README.md), against one pass over the disc. Each rip's tracks are
checked against the disc's own bytes.

    python3 bench/rip_drive_time.py [--build build] [--speed 52]

Plain Python 3, no packages beyond the standard library.
"""

import argparse
import concurrent.futures
import os
import re
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from drive_time import Model, drive_time, read_trace  # noqa: E402

MINUTE = 4500
TRACKS = 20
DISC_SECTORS = 74 * MINUTE
TRACK_SECTORS = DISC_SECTORS // TRACKS


def disc():
    lengths = [TRACK_SECTORS] * (TRACKS - 1) + [DISC_SECTORS - TRACK_SECTORS * (TRACKS - 1)]
    return "tracks = %s\ncontent = loop\n" % " ".join(str(n) for n in lengths)


def scratched_percent(percent, places, misread):
    """Fresh-value scratches on `percent` of the sectors: ranges of 33 sectors spread over the disc."""
    ranges = int(DISC_SECTORS * percent / 100 / 33)
    step = DISC_SECTORS // ranges
    spans = ["%d-%d:%d" % (at, at + 32, places) for at in range(step // 2, DISC_SECTORS - 33, step)][:ranges]
    return "scratch = %s\nscratch_values = fresh\nscratch_misread = %s\n" % (" ".join(spans), misread)


# (name, drive keys, rip options, "dbar" when the rip is checked against the disc's own checksums)
CASES = [
    ("clean, AccurateRip knows it", "", [], True),
    ("clean, not in the database, no C2", "", [], False),
    ("clean, C2, --trust-c2", "c2 = exact\n", ["--trust-c2"], False),
    ("clean, C2, --verify test", "c2 = exact\n", ["--verify", "test"], False),
    ("1% fresh scratches, C2 exact, --trust-c2", scratched_percent(1, 2, 0.3) + "c2 = exact\n", ["--trust-c2"], False),
    ("1% fresh scratches, C2 exact", scratched_percent(1, 2, 0.3) + "c2 = exact\n", [], False),
    ("1% fresh scratches, no C2", scratched_percent(1, 2, 0.3), [], False),
    ("a misread byte in every read, no C2", "byte_errors = 1\n", [], False),
    ("a misread byte in every read, C2 exact, --trust-c2", "byte_errors = 1\nc2 = exact\n", ["--trust-c2"], False),
    ("jitter 400 on 30% of reads, no C2", "jitter = 400\njitter_rate = 0.3\n", [], False),
]

TRACK_LINE = re.compile(r"^Track (\d\d)  sectors .*  AR1 ([0-9A-F]{8})  AR2 ([0-9A-F]{8})  .*  (\w+)$", re.M)
DISC_ID = re.compile(r"AccurateRip disc ID: (\d{3})-([0-9a-f]{8})-([0-9a-f]{8})-([0-9a-f]{8})")


def dbar_of(log):
    """A dBAR file of one pressing holding the rip's own AR1 of every track."""
    m = DISC_ID.search(log)
    count, id1, id2, freedb = int(m.group(1)), int(m.group(2), 16), int(m.group(3), 16), int(m.group(4), 16)
    data = struct.pack("<BIII", count, id1, id2, freedb)
    for number, ar1, _, _ in TRACK_LINE.findall(log):
        data += struct.pack("<BII", 10, int(ar1, 16), 0)
    return data


def rip(build, folder, name, keys, options, dbar):
    vdrive = os.path.join(folder, name + ".vdrive")
    trace = name + ".trace"
    with open(vdrive, "w") as f:
        f.write(disc() + keys + "trace = %s\n" % trace)
    out = os.path.join(folder, name)
    env = dict(os.environ, VOSTREL2_DRIVE_D=vdrive)
    # --offline: the bench asks no service; the dBAR file, when wanted, is made here.
    args = [os.path.join(build, "vostrel2-rip"), "d", "--offline", "--no-progress", "--format", "wav", "-o", out]
    args += options
    if dbar is not None:
        path = os.path.join(folder, name + ".dbar")
        with open(path, "wb") as f:
            f.write(dbar)
        args += ["--accuraterip", path]
    run = subprocess.run(args, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, universal_newlines=True)
    with open(os.path.join(out, "rip.log")) as f:
        log = f.read()
    reads = read_trace(os.path.join(folder, trace))
    os.remove(os.path.join(folder, trace))
    verdicts = [v for _, _, _, v in TRACK_LINE.findall(log)]
    exact = 0
    wrong_secure = 0
    for number in range(1, TRACKS + 1):
        start = (number - 1) * TRACK_SECTORS
        check = subprocess.run([os.path.join(build, "vostrel2-check"), vdrive, os.path.join(out, "%02d.wav" % number),
                                str(start)], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, universal_newlines=True)
        ok = check.returncode == 0 and "shift 0 samples" in check.stdout
        exact += ok
        wrong_secure += not ok and number <= len(verdicts) and verdicts[number - 1] == "secure"
    return {"code": run.returncode, "reads": reads, "exact": exact, "log": log, "wrong_secure": wrong_secure,
            "secure": verdicts.count("secure"), "suspicious": verdicts.count("suspicious")}


def case(build, folder, model, name, keys, options, with_dbar):
    tag = re.sub(r"[^a-z0-9]+", "_", name.lower())
    dbar = None
    if with_dbar:
        # The disc's own checksums, from a rip that proves nothing.
        first = rip(build, folder, tag + "_probe", keys, ["--verify", "none"], None)
        dbar = dbar_of(first["log"])
    r = rip(build, folder, tag, keys, options, dbar)
    figures = drive_time(r["reads"], DISC_SECTORS, model)
    return name, options, r, figures


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build", help="the build folder with vostrel2-rip and vostrel2-check")
    parser.add_argument("--speed", type=float, default=52.0, help="the drive's speed, times real time")
    opts = parser.parse_args()
    model = Model(opts.speed)
    with tempfile.TemporaryDirectory() as folder:
        with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, (os.cpu_count() or 2) // 2)) as pool:
            jobs = [pool.submit(case, opts.build, folder, model, name, keys, options, with_dbar)
                    for name, keys, options, with_dbar in CASES]
            rows = [job.result() for job in jobs]
    print("A 74-minute disc of %d tracks, ripped to WAV at %gx (--verify auto unless said)." % (TRACKS, opts.speed))
    print()
    print("| drive | options | exit | tracks exact | secure | secure but not exact | suspicious | "
          "sectors read per sector | drive time, x one pass |")
    print("|---|---|---:|---:|---:|---:|---:|---:|---:|")
    for name, options, r, f in rows:
        print("| %s | %s | %d | %d of %d | %d | %d | %d | %.3f | %.3f |"
              % (name, " ".join(options) or "-", r["code"], r["exact"], TRACKS, r["secure"], r["wrong_secure"],
                 r["suspicious"], f["sectors"] / float(DISC_SECTORS), f["seconds"] / f["pass"]))


if __name__ == "__main__":
    main()
