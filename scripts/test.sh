#!/usr/bin/env bash
# Installs what is missing, checks the tree (formatting, layers), builds the native tree and
# the 32- and 64-bit Windows trees (CMakePresets.json: native, i686, x86_64) and runs every
# test: the native tests directly, the Windows tests under Wine (Xvfb, a prefix and a
# wineserver of each tree's own), the installer test in the 64-bit tree.
#   scripts/test.sh [ctest arguments...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

"$root/scripts/install-deps.sh"

jobs=${CORVA_JOBS:-$(nproc)}
status=0

echo "== tree checks"
"$root/scripts/check-tree.sh" || status=1

for preset in native i686 x86_64; do
  echo "== build: $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done

echo "== native tests"
ctest --preset native -j "$jobs" "$@" || status=1

echo "== Windows tests, 32-bit, under Wine"
"$root/scripts/with-wine.sh" build/i686 ctest --preset i686 -j "$jobs" "$@" || status=1

echo "== Windows tests, 64-bit, under Wine (and the installer)"
"$root/scripts/with-wine.sh" build/x86_64 ctest --preset x86_64 -j "$jobs" "$@" || status=1

exit $status
