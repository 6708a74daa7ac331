#!/usr/bin/env bash
# bench-imaging.sh [convert] [benchmark arguments...]
# Builds the native tree in release in build/bench-imaging and times the stretch blitter
# against libyuv and memcpy, or with "convert" the colour converter against libyuv's
# conversions (rounds in which both sides of a case run back to back, the median of their
# ratios by wall and processor time; --cross-check[=case] times cases by the thread's
# processor time alone). The summary at the end gives each case's ratio and goal.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/bench-imaging

program=bench_imaging
if [ "${1:-}" = convert ]; then
  program=bench_convert
  shift
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target "$program"
exec "$build/bench/imaging/$program" "$@"
