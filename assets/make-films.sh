#!/usr/bin/env bash
# Makes the films that are too large to keep in the repository, with Debian's ffmpeg, into a
# directory of the build tree.
#   assets/make-films.sh <dir>          the 4K quadrants film the player tests play
#   assets/make-films.sh <dir> bench    also the films of the benchmarks: a 3 s test pattern
#                                       at 30 fps in 640x480, 1920x1080 and 3840x2160, H.264 in
#                                       MP4 and MJPEG in AVI, and a 10 s one in MP4 (film-*),
#                                       without sound
# Files that exist already are kept.
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: $0 <dir> [bench]" >&2; exit 2; }
out=$1
mkdir -p "$out"
command -v ffmpeg >/dev/null || { echo "make-films: ffmpeg missing" >&2; exit 1; }

ff() { ffmpeg -hide_banner -loglevel error -nostdin -y "$@"; }
h264=(-c:v libx264 -preset veryfast -profile:v high -pix_fmt yuv420p -movflags +faststart)

# make <file> <ffmpeg arguments...>: into a temporary name first, so that an interrupted run
# leaves no half-written film behind.
make() {
  local file=$out/$1
  shift
  [ -s "$file" ] && return 0
  local tmp="$file.part.${file##*.}"
  ff "$@" "$tmp"
  mv "$tmp" "$file"
}

# Four flat quadrants as in quadrants.mp4 (top left red, top right green, bottom left blue,
# bottom right white), 3840 x 2160, 2 s at 30 fps.
q=1920x1080
quad="color=c=red:s=$q[r];color=c=0x00FF00:s=$q[g];color=c=blue:s=$q[b];color=c=white:s=$q[w];\
[r][g]hstack[top];[b][w]hstack[bottom];[top][bottom]vstack,fps=30"
make quadrants-4k.mp4 -f lavfi -t 2 -i "$quad" "${h264[@]}" -crf 32

if [ "${2:-}" = bench ]; then
  for size in 640x480 1920x1080 3840x2160; do
    pattern="testsrc2=s=$size:r=30:d=3"
    make "pattern-$size.mp4" -f lavfi -i "$pattern" "${h264[@]}" -crf 28
    make "pattern-$size.avi" -f lavfi -i "$pattern" -c:v mjpeg -q:v 8 -pix_fmt yuvj420p
    # 10 s, long enough for a window of steady playing between the start and the end.
    make "film-$size.mp4" -f lavfi -i "testsrc2=s=$size:r=30:d=10" "${h264[@]}" -crf 28
  done
fi
