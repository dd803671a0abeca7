#!/usr/bin/env python3
"""The README's speed table, from the benchmarks on this machine.

Runs the overlap matcher cases and the whole-disc grabs of the built
benchmarks (three repetitions, medians) and prints Markdown tables with the
machine they ran on. About half a minute.

    python3 bench/speed_table.py [--build build]

Plain Python 3, no packages beyond the standard library.
"""

import argparse
import glob
import json
import os
import re
import subprocess
import sys
import tempfile

MATCHER_CASES = [
    ("c_aligned_exact", "a typical aligned chunk, found by the exact search"),
    ("c_aligned_10_differ", "an aligned chunk with 10 differing bytes (tolerant search)"),
    ("a_exact_miss", "exact search, no match: every position tried"),
    ("b_tolerant_miss", "tolerant search (default -accurate 15), no match: a grab's worst case"),
]
GRAB_CASES = [
    ("exact_74min", "74 minutes, a drive without jitter"),
    ("jitter400_74min", "74 minutes, every read up to 400 samples off"),
    ("exact_1min", "1 minute, a drive without jitter"),
]


def machine(build):
    model = "unknown processor"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    compiler = "unknown compiler"
    for path in glob.glob(os.path.join(build, "CMakeFiles", "*", "CMakeCXXCompiler.cmake")):
        with open(path) as f:
            text = f.read()
        ident = re.search(r'set\(CMAKE_CXX_COMPILER_ID "([^"]*)"\)', text)
        version = re.search(r'set\(CMAKE_CXX_COMPILER_VERSION "([^"]*)"\)', text)
        if ident and version:
            compiler = "%s %s" % ({"GNU": "GCC"}.get(ident.group(1), ident.group(1)), version.group(1))
    build_type = "unknown build type"
    try:
        with open(os.path.join(build, "CMakeCache.txt")) as f:
            found = re.search(r"^CMAKE_BUILD_TYPE:\w+=(.*)$", f.read(), re.M)
            if found:
                build_type = found.group(1) or "no build type"
    except OSError:
        pass
    return "%s, %d logical processors; %s, %s build" % (model, os.cpu_count() or 0, compiler, build_type)


def run_benchmarks(build, pattern):
    binary = os.path.join(build, "bench", "benchmarks")
    if not os.path.exists(binary):
        sys.exit("%s not found: build with Google Benchmark installed (Debian: libbenchmark-dev)" % binary)
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        subprocess.run([binary, "--benchmark_filter=" + pattern, "--benchmark_repetitions=3",
                        "--benchmark_report_aggregates_only=true", "--benchmark_out=" + out.name,
                        "--benchmark_out_format=json"],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(out.name) as f:
            data = json.load(f)
    medians = {}
    for b in data["benchmarks"]:
        if b.get("aggregate_name") == "median":
            medians[b["run_name"]] = b
    return data["context"], medians


def nanoseconds(b):
    scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[b["time_unit"]]
    return b["real_time"] * scale


def shown(ns):
    if ns < 1e3:
        return "%.0f ns" % ns
    if ns < 1e5:
        return "%.1f µs" % (ns / 1e3)
    if ns < 1e6:
        return "%.0f µs" % (ns / 1e3)
    return "%.2f ms" % (ns / 1e6)


def find(medians, prefix):
    for name, b in medians.items():
        if name.startswith(prefix):
            return b
    sys.exit("no benchmark %s in the results" % prefix)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build", help="the build folder with bench/benchmarks")
    opts = parser.parse_args()

    matcher_pattern = "^(%s)/" % "|".join(c for c, _ in MATCHER_CASES)
    grab_pattern = "^grab/(%s)/" % "|".join(c for c, _ in GRAB_CASES)
    context, matcher = run_benchmarks(opts.build, matcher_pattern)
    _, grabs = run_benchmarks(opts.build, grab_pattern)

    print("Measured on %s (load average %s when it started); medians of 3 repetitions, by "
          "`python3 bench/speed_table.py`." % (machine(opts.build),
                                             " ".join("%.1f" % x for x in context.get("load_avg", []))))
    print()
    print("| overlap matcher, one chunk of 27 sectors | findOverlap | plain reference loop | faster by |")
    print("|---|---:|---:|---:|")
    for case, what in MATCHER_CASES:
        fast = nanoseconds(find(matcher, case + "/findOverlap"))
        ref = nanoseconds(find(matcher, case + "/reference"))
        print("| %s | %s | %s | %.0fx |" % (what, shown(fast), shown(ref), ref / fast))
    print()
    print("| whole grab, virtual drive without delay, output to /dev/null | wall time | times real time "
          "| sectors read per sector written | peak memory |")
    print("|---|---:|---:|---:|---:|")
    for case, what in GRAB_CASES:
        b = find(grabs, "grab/" + case + "/")
        print("| %s | %.0f ms | %.0fx | %.3f | %.1f MiB |"
              % (what, nanoseconds(b) / 1e6, b["realtime_x"], b["read_per_written"], b["peak_kib"] / 1024.0))


if __name__ == "__main__":
    main()
