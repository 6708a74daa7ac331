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
         "$bin32/controller/ZOZctl.exe" "$bin64/filter/CorvaCap64.AX"; do
  [ -f "$f" ] || { echo "make-installer: $f is missing; build both trees first" >&2; exit 1; }
done
# makensis matches file names without regard to case, and bg.jpg and BG.jpg would both
# match: the setup program takes its pictures from a folder that holds only those it ships.
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cp "$root/assets/bg.jpg" "$root/assets/FileNotFound.jpg" "$root/assets/FileError.jpg" "$stage/"

version=$(sed -n 's/^project(Corvane VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
makensis -V2 -DBIN32="$bin32" -DBIN64="$bin64" -DASSETS="$stage" \
         -DOUTFILE="$out" -DVERSION="${version:-1.0.0}" "$root/installer/corvane.nsi"
echo "make-installer: $out"
