#!/usr/bin/env bash
# The capture demo: installs what is missing, builds the camera, registers it in the
# project's Wine prefix and records from it with the capture application.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

"$root/scripts/install-deps.sh"

build=$root/build/i686
out=$root/out
jobs=${CORVA_JOBS:-$(nproc)}
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/i686-w64-mingw32.cmake" >/dev/null
cmake --build "$build" -j "$jobs"
mkdir -p "$out"

module=$(find "$build" -name CorvaCap.AX -print -quit)
recorder=$(find "$build" -iname CorvaRecord.exe -print -quit)
[ -n "$module" ] || { echo "demo: CorvaCap.AX was not built" >&2; exit 1; }

"$root/scripts/with-wine.sh" "$build" bash -euo pipefail -c '
  module=$1 recorder=$2 out=$3
  echo "== registering $(basename "$module") in $WINEPREFIX"
  wine regsvr32 /s "$module"
  if [ -z "$recorder" ]; then
    echo "demo: the capture application was not built" >&2; exit 1
  fi
  echo "== video input devices"
  wine "$recorder" --list
  echo "== recording 5 s"
  wine "$recorder" --seconds 5 --out "$(winepath -w "$out/demo.avi")" \
       --png-dir "$(winepath -w "$out/frames")"
' demo "$module" "$recorder" "$out"

echo "demo: the recording is $out/demo.avi, the frames are in $out/frames"
