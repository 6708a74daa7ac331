#!/usr/bin/env bash
# The capture demo: installs what is missing, builds the camera in both bitnesses, installs it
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
# Only what the demo runs: the camera and the setup program's contents in both bitnesses,
# the capture application and the desktop keeper of the prefix. scripts/test.sh builds the rest.
targets32=(CorvaCap ZOZevazor ZOZctl CorvaInUse CorvaPending CorvaRecord desktop_keeper)
targets64=(CorvaCap CorvaInUse)
echo "== building the camera, its setup program and the recorder (output in $log)"
: >"$log"
build cmake --preset i686
build cmake --build --preset i686 -j "$jobs" --target "${targets32[@]}"
build cmake --preset x86_64
build cmake --build --preset x86_64 -j "$jobs" --target "${targets64[@]}"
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
  # What the camera reports once it plays the film.
  for _ in $(seq 50); do
    wine "$ctl" status 2>/dev/null | grep -q "^source=file" && break
    sleep 0.1
  done
  wine "$ctl" status || true
  # The control program, as it looks during the recording, its preview showing the film (no
  # window manager: the window is cut out of the display where X has it).
  sleep 1.5
  geometry=$(xwininfo -root -tree | grep "Corvane camera control" | head -n1 |
             grep -oE "[0-9]+x[0-9]+\+[0-9]+\+[0-9]+" | head -n1 || true)
  if [ -n "$geometry" ]; then
    IFS="x+" read -r w h x y <<<"$geometry"
    crop="crop=$w:$h:$x:$y"
  else
    crop="crop=912:600:0:0"
  fi
  ffmpeg -loglevel error -y -f x11grab -video_size 1280x1024 -i "$DISPLAY" -frames:v 1 \
         -vf "$crop" "$out/controller.png" || true
  wait $recording
  wine "$ctl" quit >/dev/null 2>&1 || true
' demo "$root" "$b32" "$out" "$seconds"

echo "demo: the recording is $out/demo.avi"
echo "demo: its frames and the contact sheet are in $out/frames"
