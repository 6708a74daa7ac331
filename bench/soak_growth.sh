#!/usr/bin/env bash
# soak_growth.sh <build-dir> <changes> <interval ms> <films> [picture]
# What source changes leave behind in the host, read from outside it: runs the camera's side
# of switch_soak.exe (a host recording the camera while the control program's side of its
# mailbox plays the next film of the comma-separated list once the one before shows, at most
# one every interval) for the given number of changes, and at each of its 10 s lines reads the host's open descriptors
# and resident memory from /proc, twice: the descriptors as /proc/PID/fd and as
# /proc/PID/fdinfo entries, the resident size as VmRSS of /proc/PID/status and as Rss of
# /proc/PID/smaps_rollup. At the end it fits the growth per change (least squares over the
# samples after the first fifth, the start-up's own growth) and, as a check, the growth
# between the first and the last of those samples. Run by hand; it is not a test.
set -euo pipefail
[ $# -ge 4 ] || {
  echo "usage: $0 <build-dir> <changes> <interval ms> <films> [picture]" >&2
  exit 2
}
dir=$(cd "$1" && pwd)
changes=$2
interval=$3
films=$4
picture=${5:-bg.jpg}
# Time enough for changes that take a second each; the count ends the run.
seconds=$((changes * (interval > 1000 ? interval : 1000) / 1000 + 60))
# shellcheck disable=SC1091
. "$dir/wine-env.sh"
samples=$(mktemp)
output=$(mktemp)
trap 'rm -f "$samples" "$output"' EXIT

# SOAK_EXE names another copy of switch_soak.exe to run (one that a build does not replace
# meanwhile); SOAK_PACE= (empty) sends each command once the one before is taken, without
# waiting for it to show, so that changes may supersede each other.
exe=${SOAK_EXE:-$dir/bench/switch_soak.exe}
exe_dir=$(basename "$(dirname "$exe")")

# The host: the Windows process of this tree's prefix running that copy's camera side.
host_pid() {
  local p
  for p in /proc/[0-9]*; do
    case "$(tr '\0' ' ' 2>/dev/null <"$p/cmdline")" in
      *start.exe*) continue ;;
      *"$exe_dir"?switch_soak.exe\ --camera*) ;;
      *) continue ;;
    esac
    tr '\0' '\n' 2>/dev/null <"$p/environ" | grep -qx "WINEPREFIX=$WINEPREFIX" || continue
    echo "${p#/proc/}" && return 0
  done
  return 1
}

echo "changes=$changes interval=${interval}ms films=$films seconds=$seconds"
# The host's output goes to a file: a service that the platform starts meanwhile inherits
# the host's standard handles, and a pipe would stay open after the host has ended.
LC_ALL=C.UTF-8 wine "$exe" --camera "$seconds" "$interval" "$films" "$picture" \
  ${SOAK_PACE---wait} --changes "$changes" >"$output" 2>/dev/null &
host=$!
read_lines() {
  local line
  while IFS= read -r line; do
    echo "$line"
    case "$line" in camera*t=*total=*) ;; *) continue ;; esac
    pid=$(host_pid) || continue
    total=$(sed -n 's/.*total= *\([0-9]*\).*/\1/p' <<<"$line")
    fds=$(ls "/proc/$pid/fd" 2>/dev/null | wc -l)
    fdinfo=$(ls "/proc/$pid/fdinfo" 2>/dev/null | wc -l)
    rss=$(awk '/^VmRSS/{print $2}' "/proc/$pid/status")
    rollup=$(awk '/^Rss:/{print $2}' "/proc/$pid/smaps_rollup")
    echo "  unix: changes=$total fds=$fds fdinfo=$fdinfo rss=${rss}kB smaps_rss=${rollup}kB"
    echo "$total $fds $fdinfo $rss $rollup" >>"$samples"
  done
}
done_lines=0
while :; do
  alive=1
  kill -0 "$host" 2>/dev/null || alive=0
  lines=$(wc -l <"$output")
  if [ "$lines" -gt "$done_lines" ]; then
    sed -n "$((done_lines + 1)),${lines}p" "$output" | read_lines
    done_lines=$lines
  fi
  [ $alive = 1 ] || break
  sleep 1
done
wait "$host" || true
sed -n "$((done_lines + 1)),\$p" "$output"

# Columns: changes, fds, fdinfo, rss kB, smaps rss kB.
awk -f "$(dirname "$0")/growth_fit.awk" "$samples"
