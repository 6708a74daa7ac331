#!/usr/bin/env bash
# graph_cost.sh <build-dir> <kind> <repetitions> <film> <picture>
# Runs graph_cost.exe in the build tree's Wine environment and adds to its MARK lines the Unix
# side of its process: open descriptors, threads (the Unix libraries' own among them), the
# virtual and resident size and the number of mappings. Run by hand; it is not a test.
set -euo pipefail
[ $# -eq 5 ] || { echo "usage: $0 <build-dir> <kind> <repetitions> <film> <picture>" >&2; exit 2; }
dir=$(cd "$1" && pwd)
# shellcheck disable=SC1091
. "$dir/wine-env.sh"
unix_side() {
  local p
  for p in /proc/[0-9]*; do
    case "$(tr "\\0" " " 2>/dev/null <"$p/cmdline")" in
      *start.exe*) continue ;;
      *graph_cost.exe*"$1"*) ;;
      *) continue ;;
    esac
    tr '\0' '\n' 2>/dev/null <"$p/environ" | grep -qx "WINEPREFIX=$WINEPREFIX" || continue
    echo "  unix: fds=$(ls "$p/fd" 2>/dev/null | wc -l)" \
      "threads=$(awk '/^Threads/{print $2}' "$p/status")" \
      "vmsize=$(($(awk '/^VmSize/{print $2}' "$p/status") / 1024))MB" \
      "rss=$(awk '/^VmRSS/{print $2}' "$p/status")kB" \
      "maps=$(wc -l <"$p/maps")"
  done
}
# The program's output goes to a file: a service that the platform starts meanwhile inherits
# its standard handles, and a pipe would stay open after it has ended.
output=$(mktemp)
trap 'rm -f "$output"' EXIT
LC_ALL=C.UTF-8 wine "$dir/bench/graph_cost.exe" "$2" "$3" "$4" "$5" >"$output" 2>/dev/null &
program=$!
done_lines=0
while :; do
  alive=1
  kill -0 "$program" 2>/dev/null || alive=0
  lines=$(wc -l <"$output")
  while [ "$done_lines" -lt "$lines" ]; do
    done_lines=$((done_lines + 1))
    line=$(sed -n "${done_lines}p" "$output")
    echo "$line"
    # The program waits 3 s after each MARK line.
    case "$line" in MARK*) sleep 1 && unix_side "$2" ;; esac
  done
  [ $alive = 1 ] || break
  sleep 0.2
done
wait "$program" || true
