#!/usr/bin/env bash
# bench-imaging.sh [benchmark arguments...]
# Builds the native tree in release in build/bench-imaging and times the stretch blitter
# against libyuv and memcpy; the summary at the end gives each case's ratio and goal.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/bench-imaging

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target bench_imaging
exec "$build/bench/imaging/bench_imaging" "$@"
