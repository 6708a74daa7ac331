#!/usr/bin/env bash
# Installs what is missing, builds the native tree and the 32- and 64-bit Windows trees and
# runs every test: the native tests directly, the Windows tests under Wine (Xvfb, a prefix
# and a wineserver of each tree's own), the installer test in the 64-bit tree.
#   scripts/test.sh [ctest arguments...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

"$root/scripts/install-deps.sh"

jobs=${CORVA_JOBS:-$(nproc)}
native=$root/build/native
win32=$root/build/i686
win64=$root/build/x86_64

echo "== native build"
cmake -S . -B "$native" -G Ninja -DCORVA_WERROR=ON >/dev/null
cmake --build "$native" -j "$jobs"

echo "== Windows build, 32-bit"
cmake -S . -B "$win32" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/i686-w64-mingw32.cmake" \
      -DCORVA_WERROR=ON >/dev/null
cmake --build "$win32" -j "$jobs"

echo "== Windows build, 64-bit"
cmake -S . -B "$win64" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/x86_64-w64-mingw32.cmake" \
      -DCORVA_WERROR=ON -DCORVA_PEER_BUILD_DIR="$win32" >/dev/null
cmake --build "$win64" -j "$jobs"

status=0
echo "== native tests"
ctest --test-dir "$native" --output-on-failure -j "$jobs" "$@" || status=1

echo "== Windows tests, 32-bit, under Wine"
"$root/scripts/with-wine.sh" "$win32" \
  ctest --test-dir "$win32" --output-on-failure -j "$jobs" --timeout 600 "$@" || status=1

echo "== Windows tests, 64-bit, under Wine (and the installer)"
"$root/scripts/with-wine.sh" "$win64" \
  ctest --test-dir "$win64" --output-on-failure -j "$jobs" --timeout 600 "$@" || status=1

exit $status
