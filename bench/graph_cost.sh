#!/usr/bin/env bash
# graph_cost.sh <build-dir> <kind> <repetitions> <film> <picture>
# Runs graph_cost.exe in the build tree's Wine environment and adds to its MARK lines the Unix
# side of its process: open descriptors, threads (the Unix libraries' own among them), the
# virtual size and the number of mappings. Run by hand; it is not a test.
set -euo pipefail
[ $# -eq 5 ] || { echo "usage: $0 <build-dir> <kind> <repetitions> <film> <picture>" >&2; exit 2; }
dir=$(cd "$1" && pwd)
# shellcheck disable=SC1091
. "$dir/wine-env.sh"
unix_side() {
  local p
  for p in /proc/[0-9]*; do
    case "$(tr "\\0" " " 2>/dev/null <"$p/cmdline")" in
      *graph_cost.exe*"$2"*) ;;
      *) continue ;;
    esac
    echo "  unix: fds=$(ls "$p/fd" 2>/dev/null | wc -l)" \
      "threads=$(awk '/^Threads/{print $2}' "$p/status")" \
      "vmsize=$(($(awk '/^VmSize/{print $2}' "$p/status") / 1024))MB" \
      "maps=$(wc -l <"$p/maps")"
  done
}
LC_ALL=C.UTF-8 wine "$dir/bench/graph_cost.exe" "$2" "$3" "$4" "$5" 2>/dev/null |
  while IFS= read -r line; do
    echo "$line"
    case "$line" in MARK*) sleep 1; unix_side "$1" "$2" ;; esac
  done
