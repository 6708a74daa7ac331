#!/usr/bin/env bash
# Installs what is missing, builds the native and the Windows trees and runs every test:
# the native tests directly, the Windows tests under Wine (Xvfb, own prefix, own wineserver).
#   scripts/test.sh [ctest arguments...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

"$root/scripts/install-deps.sh"

jobs=${CORVA_JOBS:-$(nproc)}
native=$root/build/native
win32=$root/build/i686

echo "== native build"
cmake -S . -B "$native" -G Ninja -DCORVA_WERROR=ON >/dev/null
cmake --build "$native" -j "$jobs"

echo "== Windows build (i686)"
cmake -S . -B "$win32" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/i686-w64-mingw32.cmake" \
      -DCORVA_WERROR=ON >/dev/null
cmake --build "$win32" -j "$jobs"

status=0
echo "== native tests"
ctest --test-dir "$native" --output-on-failure -j "$jobs" "$@" || status=1

echo "== Windows tests under Wine"
"$root/scripts/with-wine.sh" "$win32" \
  ctest --test-dir "$win32" --output-on-failure -j "$jobs" --timeout 600 "$@" || status=1

exit $status
