#!/usr/bin/env python3
"""The README's accuracy table, from real grabs through virtual drives.

For each kind of drive it writes a .vdrive file, grabs the same range with
the built program once per model seed, proves each grab with vostrel2-check
and counts what the grab reports. Prints a Markdown table on stdout.

    python3 bench/accuracy_table.py [--build build] [--grabs 20] [--sectors 4500]

Plain Python 3, no packages beyond the standard library.
"""

import argparse
import concurrent.futures
import os
import re
import subprocess
import sys
import tempfile

# (jitter in stereo samples, share of reads shifted, byte errors per read,
#  -accurate or None for the default)
DRIVES = [
    (0, 1, 0, None),
    (100, 1, 0, None),
    (400, 1, 0, None),
    (1000, 1, 0, None),
    (2000, 1, 0, None),
    (4000, 1, 0, None),
    (8000, 1, 0, None),
    (400, 0.67, 0, None),
    (2000, 0.3, 0, None),
    (400, 1, 1, None),
    (400, 1, 4, None),
    (400, 1, 16, None),
    (400, 1, 4, 0),
]

REPORT = re.compile(r"Synchronization errors/rereadings: (\d+)/(\d+)\.")
DIFFER = re.compile(r"^(\d+) of \d+ bytes differ")
SHIFT = re.compile(r"shift (-?\d+) samples")


def grab_once(build, folder, jitter, rate, byte_errors, accurate, seed, sectors):
    """One grab and its check; gives (exact, rereads, sync errors, chunks, differing bytes, unshifted)."""
    name = "j%d_r%s_b%d_a%s_s%d" % (jitter, rate, byte_errors, accurate, seed)
    vdrive = os.path.join(folder, name + ".vdrive")
    wav = os.path.join(folder, name + ".wav")
    with open(vdrive, "w") as f:
        f.write("tracks = %d\nseed = %d\njitter = %d\njitter_rate = %s\nbyte_errors = %d\nmodel_seed = %d\n"
                % (sectors + 100, seed, jitter, rate, byte_errors, seed))
    args = [os.path.join(build, "vostrel2"), "d", "-start", "0", "-len", str(sectors),
            "-noprogress", "-debug", "-file", wav]
    if accurate is not None:
        args += ["-accurate", str(accurate)]
    env = dict(os.environ, VOSTREL2_DRIVE_D=vdrive)
    run = subprocess.run(args, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                         universal_newlines=True)
    # 247: the grab ran through, but some sectors' reads never agreed.
    if run.returncode not in (0, 247):
        sys.exit("grab failed (%d) for %s:\n%s" % (run.returncode, name, run.stderr))
    report = REPORT.search(run.stderr)
    if report is None:
        sys.exit("no final report for %s:\n%s" % (name, run.stderr))
    sync_errors, rereads = int(report.group(1)), int(report.group(2))
    # Every chunk after the first that aligns says so under -debug; a chunk
    # given up is a synchronization error.
    chunks = 1 + run.stderr.count("matched offset at") + sync_errors
    check = subprocess.run([os.path.join(build, "vostrel2-check"), vdrive, wav, "0"],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, universal_newlines=True)
    if check.returncode not in (0, 1):
        sys.exit("check failed (%d) for %s:\n%s" % (check.returncode, name, check.stdout))
    differing = 0
    match = DIFFER.search(check.stdout)
    if check.returncode == 1 and match:
        differing = int(match.group(1))
    shift = SHIFT.search(check.stdout)
    os.remove(wav)
    return (check.returncode == 0, rereads, sync_errors, chunks, differing,
            shift is not None and shift.group(1) == "0", run.returncode == 247)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build", help="the build folder with vostrel2 and vostrel2-check")
    parser.add_argument("--grabs", type=int, default=20, help="grabs per kind of drive (model seeds 1 to N)")
    parser.add_argument("--sectors", type=int, default=4500, help="sectors per grab")
    opts = parser.parse_args()

    with tempfile.TemporaryDirectory() as folder:
        with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
            jobs = {drive: [pool.submit(grab_once, opts.build, folder, drive[0], drive[1], drive[2], drive[3],
                                        seed, opts.sectors)
                            for seed in range(1, opts.grabs + 1)]
                    for drive in DRIVES}
            rows = {drive: [job.result() for job in futures] for drive, futures in jobs.items()}

    print("%d grabs of %d sectors (%.1f s of audio) for each drive." % (opts.grabs, opts.sectors, opts.sectors / 75.0))
    print()
    print("| jitter (± samples) | reads shifted | byte errors per read | `-accurate` | bit-exact grabs "
          "| of them with no shift | rereads per chunk | synchronization errors | differing bytes per grab "
          "| grabs ending 247 |")
    print("|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for drive in DRIVES:
        jitter, rate, byte_errors, accurate = drive
        results = rows[drive]
        exact = sum(1 for r in results if r[0])
        unshifted = sum(1 for r in results if r[0] and r[5])
        rereads = sum(r[1] for r in results)
        sync_errors = sum(r[2] for r in results)
        chunks = sum(r[3] for r in results)
        differing = sum(r[4] for r in results) / float(len(results))
        doubtful = sum(1 for r in results if r[6])
        print("| %d | %d%% | %d | %s | %d of %d | %d | %.3f | %d | %.0f | %d |"
              % (jitter, round(rate * 100), byte_errors, "15 (default)" if accurate is None else str(accurate), exact,
                 len(results), unshifted, rereads / float(chunks), sync_errors, differing, doubtful))


if __name__ == "__main__":
    main()
