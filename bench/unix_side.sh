#!/usr/bin/env bash
# unix_side.sh <pattern> [interval s, default 10]
# Every interval, the Unix side of each Wine process whose command line holds the pattern:
# open descriptors, threads (the Unix libraries' own among them), virtual size, resident size
# and mappings. A 32-bit host runs out of its 4 GB virtual size inside the platform's Unix
# libraries while the Windows view of its address space still shows free room. Run beside
# switch_soak.exe (pattern switch_soak); stop it with Ctrl-C.
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: $0 <pattern> [interval s]" >&2; exit 2; }
pattern=$1
interval=${2:-10}
while true; do
  for p in /proc/[0-9]*; do
    cmdline=$(tr '\0' ' ' 2>/dev/null <"$p/cmdline") || continue
    case "$cmdline" in *unix_side.sh*) continue ;; *"$pattern"*) ;; *) continue ;; esac
    side=other
    case "$cmdline" in *--camera*) side=camera ;; *--platform*) side=platform ;; esac
    status=$(cat "$p/status" 2>/dev/null) || continue
    echo "$(date -u +%T) $side unixpid=${p#/proc/}" \
      "fds=$(ls "$p/fd" 2>/dev/null | wc -l)" \
      "threads=$(awk '/^Threads/{print $2}' <<<"$status")" \
      "vmsize=$(($(awk '/^VmSize/{print $2}' <<<"$status") / 1024))MB" \
      "rss=$(($(awk '/^VmRSS/{print $2}' <<<"$status") / 1024))MB" \
      "maps=$(wc -l <"$p/maps" 2>/dev/null)"
  done
  sleep "$interval"
done
