#!/usr/bin/env bash
# The capture demo: installs what is missing, builds both bitnesses, installs the camera
# with its setup program into the project's Wine prefix, plays the sample video through the
# camera (control program + companion) and records it with the capture application.
# Leaves out/demo.avi, the frames and a contact sheet in out/frames.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

"$root/scripts/install-deps.sh"

jobs=${CORVA_JOBS:-$(nproc)}
b32=$root/build/i686
b64=$root/build/x86_64
prefix=$root/build/demo
out=$root/out
seconds=${CORVA_DEMO_SECONDS:-8}

mkdir -p "$out"
log=$out/build.log
build() {
  if ! "$@" >>"$log" 2>&1; then
    tail -n 40 "$log" >&2
    echo "demo: the build failed; the whole output is in $log" >&2
    exit 1
  fi
}
echo "== building (output in $log)"
: >"$log"
for preset in i686 x86_64; do
  build cmake --preset "$preset"
  build cmake --build --preset "$preset" -j "$jobs"
done
"$root/scripts/make-installer.sh" "$b32" "$b64" "$out/CorvaneCameraSetup.exe"
rm -rf "$out/frames" "$out/demo.avi"
mkdir -p "$out/frames"

# The demo's prefix keeps its desktop with the keeper of the 32-bit tree.
export CORVA_DESKTOP_KEEPER=$b32/desktop-keeper.exe
"$root/scripts/with-wine.sh" "$prefix" bash -euo pipefail -c '
  root=$1 b32=$2 out=$3 seconds=$4
  recorder=$b32/tools/CorvaRecord.exe
  ctl="C:\\Program Files\\Corvane Camera\\ZOZctl.exe"

  echo "== installing into $WINEPREFIX"
  wine "$(winepath -w "$out/CorvaneCameraSetup.exe")" /S

  echo "== video input devices"
  wine "$recorder" --list

  echo "== recording $seconds s while the control program plays the sample video"
  wine "$recorder" --seconds "$seconds" --out "$(winepath -w "$out/demo.avi")" \
       --png-dir "$(winepath -w "$out/frames")" &
  recording=$!
  # The camera starts its control program when the recorder opens it.
  for _ in $(seq 100); do
    wine "$ctl" status >/dev/null 2>&1 && break
    sleep 0.2
  done
  wine "$ctl" --wait play "$(winepath -w "$root/assets/sample.avi")"
  wine "$ctl" status || true
  # The control program, as it looks during the recording (no window manager: its window
  # sits at the top left of the display).
  sleep 1
  ffmpeg -loglevel error -y -f x11grab -video_size 1280x1024 -i "$DISPLAY" -frames:v 1 \
         -vf crop=572:530:0:14 "$out/controller.png" || true
  wait $recording
  wine "$ctl" quit >/dev/null 2>&1 || true
' demo "$root" "$b32" "$out" "$seconds"

echo "demo: the recording is $out/demo.avi"
echo "demo: its frames and the contact sheet are in $out/frames"
