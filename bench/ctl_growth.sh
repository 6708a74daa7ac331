#!/usr/bin/env bash
# ctl_growth.sh <build-dir> <changes> <films> [picture]
# What changes of film leave behind in the host when they come as users send them: a host
# records the camera (switch_soak.exe's camera side with --record-only, a Sample Grabber that
# stamps arrivals) while the control program that its camera starts runs, and `ZOZctl --wait
# play` is run once per change, in turn over the comma-separated films, each run a program of
# its own as from a script. Every 50 changes (CTL_EVERY) the host's descriptors and resident size are read
# from /proc, twice (/proc/PID/fd and /proc/PID/fdinfo; VmRSS and Rss of smaps_rollup); at the
# end bench/growth_fit.awk fits the growth per change, as for bench/soak_growth.sh (least
# squares after the first fifth, and first to last as a check). The host's own 10 s lines (arrivals, holes) are
# printed too. Run by hand; it is not a test.
set -euo pipefail
[ $# -ge 3 ] || {
  echo "usage: $0 <build-dir> <changes> <films> [picture]" >&2
  exit 2
}
here=$(cd "$(dirname "$0")" && pwd)
dir=$(cd "$1" && pwd)
changes=$2
films=$3
picture=${4:-bg.jpg}
# CTL_EVERY: changes between two readings of /proc.
every=${CTL_EVERY:-50}
# shellcheck disable=SC1091
. "$dir/wine-env.sh"
assets=$(cd "$here/../assets" && pwd)
exe=$dir/bench/switch_soak.exe
ctl=$dir/controller/ZOZctl.exe
view=/reg:32
if file "$exe" | grep -q 'PE32+'; then view=/reg:64; fi

work=$(mktemp -d "$dir/ctl_growth.XXXXXX")
install=$work/install
mkdir -p "$install"
cp "$dir/controller/ZOZevazor.exe" "$install/"
for p in bg.jpg FileNotFound.jpg FileError.jpg; do cp "$assets/$p" "$install/"; done
samples=$work/samples
output=$work/host.out
key='HKLM\Software\Corvane\Camera'
had=0
old=$(wine reg query "$key" /v Install "$view" 2>/dev/null | tr -d '\r' |
  sed -n 's/^ *Install *REG_SZ *//p') && [ -n "$old" ] && had=1
wine reg add "$key" /v Install /t REG_SZ /d "$(winepath -w "$install")" /f "$view" >/dev/null

host=
cleanup() {
  [ -d "$work" ] && touch "$work/switch_soak.stop"
  if [ -n "$host" ]; then wait "$host" 2>/dev/null || true; fi
  # The control program that the camera started ends when asked.
  wine "$ctl" quit >/dev/null 2>&1 || true
  if [ $had = 1 ]; then
    wine reg add "$key" /v Install /t REG_SZ /d "$old" /f "$view" >/dev/null 2>&1 || true
  else
    wine reg delete "$key" /v Install /f "$view" >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

IFS=, read -r -a list <<<"$films"
paths=()
for f in "${list[@]}"; do paths+=("$(winepath -w "$assets/$f")"); done

# The host's output goes to a file: the control program that its camera starts inherits
# nothing of it then.
(cd "$work" && exec wine "$exe" --camera 100000 1000 "$films" "$picture" --record-only \
  >"$output" 2>/dev/null) &
host=$!

# The host: the Windows process of this tree's prefix running that copy's camera side.
host_unix_pid() {
  local p
  for p in /proc/[0-9]*; do
    case "$(tr '\0' ' ' 2>/dev/null <"$p/cmdline")" in
      *start.exe*) continue ;;
      *switch_soak.exe\ --camera*--record-only*) ;;
      *) continue ;;
    esac
    tr '\0' '\n' 2>/dev/null <"$p/environ" | grep -qx "WINEPREFIX=$WINEPREFIX" || continue
    echo "${p#/proc/}" && return 0
  done
  return 1
}
sample() {
  local pid=$1 n=$2 fds fdinfo rss rollup
  fds=$(ls "/proc/$pid/fd" 2>/dev/null | wc -l)
  fdinfo=$(ls "/proc/$pid/fdinfo" 2>/dev/null | wc -l)
  rss=$(awk '/^VmRSS/{print $2}' "/proc/$pid/status")
  rollup=$(awk '/^Rss:/{print $2}' "/proc/$pid/smaps_rollup")
  echo "  unix: changes=$n fds=$fds fdinfo=$fdinfo rss=${rss}kB smaps_rss=${rollup}kB"
  echo "$n $fds $fdinfo $rss $rollup" >>"$samples"
}

# The control program lists the host once its camera has announced itself.
winpid=
for _ in $(seq 600); do
  winpid=$(wine "$ctl" list 2>/dev/null | tr -d '\r' | awk -F'\t' '/switch_soak/{sub(/^pid /, "", $1); print $1; exit}') || true
  [ -n "$winpid" ] && break
  sleep 0.2
done
[ -n "$winpid" ] || {
  echo "the control program never listed the host" >&2
  exit 1
}
upid=$(host_unix_pid)
echo "changes=$changes films=$films host=$winpid (unix $upid)"
failed=0
start=$(date +%s)
sample "$upid" 0
for ((i = 0; i < changes; i++)); do
  path=${paths[$((i % ${#paths[@]}))]}
  if ! wine "$ctl" --pid "$winpid" --wait play "$path" >/dev/null 2>&1; then
    failed=$((failed + 1))
  fi
  if (((i + 1) % every == 0)); then
    sample "$upid" $((i + 1))
    echo "  $((i + 1)) changes in $(($(date +%s) - start)) s, $failed failed"
  fi
done
touch "$work/switch_soak.stop"
wait "$host" || true
host=
grep 'arrived=' "$output" || true
echo "changes=$changes failed=$failed seconds=$(($(date +%s) - start))"
wine "$ctl" quit >/dev/null 2>&1 || true

awk -f "$here/growth_fit.awk" "$samples"
