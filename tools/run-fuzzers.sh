#!/usr/bin/env bash
# Builds the libFuzzer targets with Clang and runs each over a copy of its
# committed seed corpus for a bounded time, all at once. Any crash, sanitizer
# report, broken invariant or difference from the reference fails the run;
# the input that caused it is left in build-fuzz/artifacts/ (add it to the
# target's corpus once it is fixed). Prints the executions of each target.
#   FUZZ_SECONDS  seconds per target (default 45)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-45}
jobs=$(nproc)
cxx=${FUZZ_CXX:-clang++-14}

cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$cxx" \
  -DVOSTREL2_FUZZ=ON -DVOSTREL2_TESTS=OFF -DVOSTREL2_BENCH=OFF
cmake --build build-fuzz -j "$jobs"

work=build-fuzz/run
rm -rf "$work" build-fuzz/artifacts
mkdir -p "$work" build-fuzz/artifacts
targets=(command_line vdrive cue_sheet ioctl overlap dbar discid_answer)
pids=()
for t in "${targets[@]}"; do
  mkdir -p "$work/$t"
  cp tests/fuzz/corpus/"$t"/* "$work/$t/"
  build-fuzz/tests/fuzz/fuzz_"$t" "$work/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len=8192 -print_final_stats=1 -artifact_prefix=build-fuzz/artifacts/"$t"- >"$work/$t.log" 2>&1 &
  pids+=($!)
done
failed=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then status=ok; else status=FAILED; failed=1; fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$t.log")
  echo "fuzz_$t: $status, ${runs:-?} executions in ${seconds} s"
  if [ "$status" = FAILED ]; then tail -n 40 "$work/$t.log"; fi
done
exit "$failed"
