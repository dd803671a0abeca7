#!/usr/bin/env bash
# Runs the built program (build/vostrel2) under valgrind's memcheck: a grab
# from a drive that jitters, corrupts bytes, fails reads and has a bad
# sector (ending with 246: the sector is unread), the same grab given up
# under -exit, a track listing and the drive analysis of -info, and a rip of
# the drive's disc by build/vostrel2-rip, offline and asking a server of its
# own on 127.0.0.1. Each must end with its own exit
# code, with no memory error and no block lost. A run that finishes leaves
# nothing allocated at exit but the chunk buffer, which it takes once and
# keeps to the end; a run that fails ends at once and leaves its drive and
# output to the end of the process, still reachable.
set -euo pipefail
cd "$(dirname "$0")/.."
program=$(pwd)/build/vostrel2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chunk_bytes=63504

cat >"$work/bad.vdrive" <<'DRIVE'
tracks = 600 300:data
jitter = 400
byte_errors = 100
read_errors = 0.05
bad_sectors = 450
model_seed = 3
content = loop
DRIVE

failed=0
# name, expected exit code, largest bytes still allocated at exit ("any" for
# a failure exit), arguments
check() {
  local name=$1 expected=$2 kept=$3
  shift 3
  local log="$work/$name.log" status=0
  (cd "$work" && VOSTREL2_DRIVE_D="$work/bad.vdrive" valgrind --error-exitcode=1 --leak-check=full \
    --show-leak-kinds=all --errors-for-leak-kinds=definite,indirect,possible "$program" "$@" >/dev/null 2>"$log") ||
    status=$?
  local inUse
  inUse=$(sed -n 's/.*in use at exit: \([0-9,]*\) bytes.*/\1/p' "$log" | tr -d ,)
  local errors
  errors=$(sed -n 's/.*ERROR SUMMARY: \([0-9]*\) errors.*/\1/p' "$log")
  local keptOk=1
  if [ "$kept" != any ] && [ "${inUse:-0}" -gt "$kept" ]; then keptOk=0; fi
  if [ "$status" -eq "$expected" ] && [ "${errors:-1}" -eq 0 ] && [ "$keptOk" -eq 1 ]; then
    echo "valgrind $name: ok (exit $status, $errors errors, ${inUse:-0} bytes in use at exit)"
  else
    echo "valgrind $name: FAILED (exit $status, expected $expected; ${errors:-?} errors; ${inUse:-?} bytes in use at exit, at most $kept)"
    tail -n 40 "$log"
    failed=1
  fi
}

check grab 246 "$chunk_bytes" d -start 0 -len 550 -noprogress -file g.wav
check grab-exit 245 any d -start 0 -len 550 -noprogress -exit -retry 1 -accurate 0 -file e.wav
check toc 2 0 d -toc
check info 0 0 d -info -wait 0
# vostrel2-rip from the same drive: its encoding thread, files and log; it
# frees everything it takes, and the unread sector and sync errors give 250.
program=$(pwd)/build/vostrel2-rip
check rip 250 0 d --no-progress --offline
# The same rip asking the services, here a server of the script's own on
# 127.0.0.1 that knows nothing (404): libcurl's requests, the answers and the
# cache under memcheck. What libcurl keeps for the process may be left at exit.
mkdir -p "$work/served"
python3 -m http.server 0 --bind 127.0.0.1 --directory "$work/served" >"$work/server.out" 2>&1 &
server=$!
port=
for _ in $(seq 50); do
  port=$(sed -n 's/.*port \([0-9][0-9]*\).*/\1/p' "$work/server.out" | head -n 1)
  [ -n "$port" ] && break
  sleep 0.1
done
export VOSTREL2_ACCURATERIP_URL="http://127.0.0.1:$port/ar" VOSTREL2_MUSICBRAINZ_URL="http://127.0.0.1:$port/ws/2"
export VOSTREL2_COVERART_URL="http://127.0.0.1:$port/caa" VOSTREL2_LOOPBACK_ONLY=1 XDG_CACHE_HOME="$work/cache"
check rip-online 250 any d --no-progress -o online
kill "$server" 2>/dev/null || true
wait "$server" 2>/dev/null || true
exit "$failed"
