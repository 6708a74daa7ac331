#!/usr/bin/env bash
# fuzz-imaging.sh [seconds]
# Builds the stretch blitter's libFuzzer target with clang (AddressSanitizer and UBSan) in
# build/fuzz and runs it for the given time, 60 seconds unless told; the corpus is kept in
# build/fuzz/corpus-imaging between runs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
build=$root/build/fuzz

command -v clang++ >/dev/null || { echo "fuzz-imaging: clang++ is missing (scripts/install-deps.sh)" >&2; exit 1; }
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVA_WERROR=ON >/dev/null
cmake --build "$build" --target fuzz_imaging
mkdir -p "$build/corpus-imaging"
exec "$build/fuzz/imaging/fuzz_imaging" -max_total_time="$seconds" -timeout=10 \
     -artifact_prefix="$build/" \
     -rss_limit_mb=2048 -print_final_stats=1 "$build/corpus-imaging"
