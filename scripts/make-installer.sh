#!/usr/bin/env bash
# Builds the Windows setup program from a 32-bit and a 64-bit build tree.
#   make-installer.sh <32-bit build dir> <64-bit build dir> <setup.exe>
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: $0 <build-i686> <build-x86_64> <setup.exe>" >&2; exit 2; }
root=$(cd "$(dirname "$0")/.." && pwd)
bin32=$(cd "$1" && pwd)
bin64=$(cd "$2" && pwd)
out=$(mkdir -p "$(dirname "$3")" && cd "$(dirname "$3")" && pwd)/$(basename "$3")

for f in "$bin32/filter/CorvaCap.AX" "$bin32/controller/ZOZevazor.exe" \
         "$bin32/controller/ZOZctl.exe" "$bin32/installer/CorvaInUse.exe" \
         "$bin32/installer/CorvaPending.exe" "$bin32/tools/CorvaRecord.exe" \
         "$bin32/feed/CorvaFeed.dll" "$bin64/feed/CorvaFeed64.dll" \
         "$bin64/filter/CorvaCap64.AX" "$bin64/installer/CorvaInUse.exe" \
         "$bin32/mf/CorvaMF.dll" "$bin64/mf/CorvaMF64.dll" "$bin32/twin/CorvaTwin.exe" \
         "$bin32/corva_version.nsh"; do
  [ -f "$f" ] || { echo "make-installer: $f is missing; build both trees first" >&2; exit 1; }
done
# One version for the setup and everything in it: both trees come from the same project().
if ! cmp -s "$bin32/corva_version.nsh" "$bin64/corva_version.nsh"; then
  echo "make-installer: the two build trees have different versions; rebuild both" >&2
  exit 1
fi
# The setup program takes its pictures from a folder that holds only those it ships; the one
# bg.jpg serves the camera as its start-up and background picture ("bg.jpg", "BG.jpg").
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cp "$root/assets/bg.jpg" "$root/assets/FileNotFound.jpg" "$root/assets/FileError.jpg" "$stage/"
cp "$root/feed/corva_feed.h" "$root/feed/example/send_frames.c" "$stage/"

makensis -V2 -DBIN32="$bin32" -DBIN64="$bin64" -DASSETS="$stage" \
         -DICON="$root/assets/corvane.ico" -DOUTFILE="$out" "$root/installer/corvane.nsi"
echo "make-installer: $out"
