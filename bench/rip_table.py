#!/usr/bin/env python3
"""The rip's figures on a 74-minute disc of 20 tracks, in one run.

1. Drive time: vostrel2-rip rips the disc of a virtual drive whose reads are
   traced, in one pass (--verify none), at jitter 400 samples with no read, 30% and every read shifted
   (model seeds 1 to 3, the worst shown); the trace gives sectors read per
   sector written, far reads, and modelled drive time as a multiple of one
   pass, by bench/drive_time.py's model and by a seek of
   20 ms + 80 ms x sqrt(distance / 333000).
2. Encoding: the same disc as an image (a CUE sheet with one WAV file per
   track, by vostrel2-make-disc) ripped to FLAC at level 5 in one pass
   (--verify none: no test pass), against one
   `flac -5` process encoding the same WAV files: wall times, their ratio,
   and the rip's peak memory; then the same rip under the default
   --verify auto, whose test pass reads every track again: its time and
   peak memory.

    python3 bench/rip_table.py [--build build] [--speed 52]

Needs `flac` on the PATH for the ratio. Plain Python 3, no packages beyond
the standard library.
"""

import argparse
import concurrent.futures
import math
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import drive_time  # noqa: E402

MINUTE = 4500
TRACKS = 20
SECTORS = 74 * MINUTE  # 333000, 20 tracks of 16650
OFFSET = 48
SEEDS = [1, 2, 3]
RATES = ["0", "0.3", "1"]


class SqrtSeekModel(drive_time.Model):
    """The drive-time model with a seek of 20 ms + 80 ms x sqrt(distance / 333000)."""

    def seek(self, distance):
        return 0.020 + 0.080 * math.sqrt(min(1.0, distance / float(SECTORS)))


def disc(extra):
    tracks = " ".join([str(SECTORS // TRACKS)] * TRACKS)
    return "tracks = %s\ncontent = loop\nread_offset = %d\n%s" % (tracks, OFFSET, extra)


def run_rip(build, vdrive, out, fmt, env_extra=None):
    env = dict(os.environ, VOSTREL2_DRIVE_D=vdrive)
    if env_extra:
        env.update(env_extra)
    # One pass: no test pass of the tracks AccurateRip does not prove (there is no dBAR file here).
    return subprocess.run([os.path.join(build, "vostrel2-rip"), "d", "--offset", str(OFFSET), "--no-progress",
                           "--offline", "--verify", "none", "--format", fmt, "-o", out], env=env,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, universal_newlines=True)


def trace_case(build, folder, rate, seed, speed):
    name = "r%s_m%d" % (rate, seed)
    vdrive = os.path.join(folder, name + ".vdrive")
    with open(vdrive, "w") as f:
        f.write(disc("jitter = 400\njitter_rate = %s\nmodel_seed = %d\ntrace = %s.trace\n" % (rate, seed, name)))
    out = os.path.join(folder, name)
    run = run_rip(build, vdrive, out, "wav")
    # 250: a track with a synchronisation error, as when no spin-up reads agree.
    if run.returncode not in (0, 250):
        sys.exit("the rip ended with %d for %s:\n%s" % (run.returncode, name, run.stderr))
    reads = drive_time.read_trace(os.path.join(folder, name + ".trace"))
    shutil.rmtree(out)
    os.remove(os.path.join(folder, name + ".trace"))
    rereads = 0
    sync = 0
    for line in run.stderr.splitlines():
        if line.startswith("Track "):
            rereads += int(line.split("  rereads ")[1].split()[0])
            sync += int(line.split("  sync errors ")[1].split()[0])
    bench = drive_time.drive_time(reads, SECTORS, drive_time.Model(speed))
    sqrt = drive_time.drive_time(reads, SECTORS, SqrtSeekModel(speed))
    return {"per": bench["sectors"] / float(SECTORS), "far": bench["far"], "bench": bench["seconds"] / bench["pass"],
            "sqrt": sqrt["seconds"] / sqrt["pass"], "rereads": rereads, "sync": sync, "exit": run.returncode}


def timed(command, env=None):
    """Wall seconds and the child's own peak resident set in KiB."""
    with tempfile.TemporaryFile(mode="w+") as err:
        start = time.monotonic()
        child = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=err)
        _, status, usage = os.wait4(child.pid, 0)
        seconds = time.monotonic() - start
        child.returncode = os.waitstatus_to_exitcode(status) if hasattr(os, "waitstatus_to_exitcode") else status
        if child.returncode != 0:
            err.seek(0)
            sys.exit("%s ended with %d:\n%s" % (command[0], child.returncode, err.read()))
    return seconds, usage.ru_maxrss


def encoding(build, folder):
    vdrive = os.path.join(folder, "image.vdrive")
    with open(vdrive, "w") as f:
        f.write(disc(""))
    sheet = os.path.join(folder, "image", "disc.cue")
    os.makedirs(os.path.dirname(sheet))
    subprocess.run([os.path.join(build, "vostrel2-make-disc"), vdrive, sheet, "wav"], check=True,
                   stdout=subprocess.DEVNULL)
    wavs = sorted(os.path.join(os.path.dirname(sheet), n) for n in os.listdir(os.path.dirname(sheet))
                  if n.endswith(".wav"))
    rows = []
    for attempt in range(3):
        out = os.path.join(folder, "flac%d" % attempt)
        rip, peak = timed([os.path.join(build, "vostrel2-rip"), "i", "--no-progress", "--offline", "--verify", "none",
                           "-o", out],
                          dict(os.environ, VOSTREL2_DRIVE_I=sheet))
        shutil.rmtree(out)
        encoded = os.path.join(folder, "one%d" % attempt)
        os.makedirs(encoded)
        one = None
        if shutil.which("flac"):
            one, _ = timed(["flac", "-5", "-s", "-f", "--output-prefix=" + encoded + "/"] + wavs)
        shutil.rmtree(encoded)
        rows.append((rip, one, peak))
    return rows


def verified(build, folder):
    """The image rip under the default --verify auto: with no dBAR file every track has a test pass."""
    out = os.path.join(folder, "auto")
    rip, peak = timed([os.path.join(build, "vostrel2-rip"), "i", "--no-progress", "--offline", "-o", out],
                      dict(os.environ, VOSTREL2_DRIVE_I=os.path.join(folder, "image", "disc.cue")))
    shutil.rmtree(out)
    return rip, peak


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build", help="the build folder with vostrel2-rip and vostrel2-make-disc")
    parser.add_argument("--speed", type=float, default=52.0, help="the modelled drive's speed, times real time")
    opts = parser.parse_args()
    with tempfile.TemporaryDirectory() as folder:
        with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
            jobs = [(rate, [pool.submit(trace_case, opts.build, folder, rate, seed, opts.speed) for seed in SEEDS])
                    for rate in RATES]
            rows = [(rate, [job.result() for job in futures]) for rate, futures in jobs]
        encoded = encoding(opts.build, folder)
        auto = verified(opts.build, folder)
    print("74-minute disc of 20 tracks, read offset %d, jitter 400 samples; %gx drive, model seeds %s, the worst."
          % (OFFSET, opts.speed, ", ".join(str(s) for s in SEEDS)))
    print()
    print("| reads shifted | sectors read per sector written | far reads | rereads | sync errors (exit codes) "
          "| drive time, x one pass (bench model) | drive time, x one pass (seek 20 ms + 80 ms x sqrt(d / 333000)) |")
    print("|---:|---:|---:|---:|---|---:|---:|")
    for rate, results in rows:
        exits = "/".join(str(r["exit"]) for r in results)
        print("| %d%% | %.4f | %d | %d | %d (%s) | %.3f | %.3f |"
              % (round(float(rate) * 100), max(r["per"] for r in results), max(r["far"] for r in results),
                 max(r["rereads"] for r in results), max(r["sync"] for r in results), exits,
                 max(r["bench"] for r in results), max(r["sqrt"] for r in results)))
    print()
    print("Image rip to FLAC level 5 against one `flac -5` process on the same WAV files, %d logical processors, "
          "load average %.1f at the end:" % (os.cpu_count() or 0, os.getloadavg()[0]))
    print()
    print("| run | vostrel2-rip | one flac -5 | flac -5 / rip | rip's peak memory |")
    print("|---:|---:|---:|---:|---:|")
    for i, (rip, one, peak) in enumerate(encoded, 1):
        ratio = "%.1fx" % (one / rip) if one else "no flac"
        print("| %d | %.2f s | %s | %s | %.1f MiB |" % (i, rip, "%.2f s" % one if one else "-", ratio, peak / 1024.0))
    print()
    print("The same image rip under the default --verify auto (no dBAR file: a test pass of every track): "
          "%.2f s, peak memory %.1f MiB." % (auto[0], auto[1] / 1024.0))


if __name__ == "__main__":
    main()
