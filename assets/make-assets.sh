#!/usr/bin/env bash
# Makes the pictures and sample videos of this folder with Debian's ffmpeg and the DejaVu
# fonts (fonts-dejavu-core). Run from anywhere; the files are written next to this script.
#   assets/make-assets.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cd "$here"

font=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
[ -r "$font" ] || { echo "make-assets: $font missing (fonts-dejavu-core)" >&2; exit 1; }
command -v ffmpeg >/dev/null || { echo "make-assets: ffmpeg missing" >&2; exit 1; }

ff() { ffmpeg -hide_banner -loglevel error -y "$@"; }

# picture <file> <background> <band colour> <text colour> <line 1> <line 2> <size 1> <size 2>
# A 320 x 240 JPEG: a plain background, a band across the middle and two lines of text.
picture() {
  local out=$1 bg=$2 band=$3 fg=$4 l1=$5 l2=$6 s1=$7 s2=$8
  ff -f lavfi -i "color=c=${bg}:s=320x240:d=1" -frames:v 1 -vf "\
drawbox=x=0:y=70:w=iw:h=100:color=${band}:t=fill,\
drawbox=x=6:y=6:w=iw-12:h=ih-12:color=${fg}:t=3,\
drawtext=fontfile=${font}:text='${l1}':fontsize=${s1}:fontcolor=${fg}:x=(w-tw)/2:y=82,\
drawtext=fontfile=${font}:text='${l2}':fontsize=${s2}:fontcolor=${fg}:x=(w-tw)/2:y=132" \
    -q:v 2 "$out"
}

# Four schemes that cannot be confused: blue start-up, green background, amber "not found",
# red "cannot be played".
picture bg.jpg            '0x1040A0' '0x2060D0' white  'CORVANE'   'starting...'   44 24
picture BG.jpg            '0x105020' '0x208040' white  'CORVANE'   'no source'     44 24
picture FileNotFound.jpg  '0xF0A000' '0x000000' yellow 'FILE NOT'  'FOUND'         40 40
picture FileError.jpg     '0x800010' '0xFFFFFF' '0xC00020' 'CANNOT' 'PLAY FILE'    40 32

# A test pattern with a running clock and a 440 Hz tone: MJPEG and PCM in AVI, H.264 (or
# MPEG-4 part 2 when libx264 is missing) and AAC in MP4.
seconds=3
ff -f lavfi -i "testsrc2=s=640x480:r=30:d=${seconds}" \
   -f lavfi -i "sine=frequency=440:sample_rate=22050:duration=${seconds}" \
   -c:v mjpeg -q:v 20 -pix_fmt yuvj420p -c:a pcm_s16le -ac 1 -shortest sample.avi

if ffmpeg -hide_banner -encoders 2>/dev/null | grep ' libx264 ' >/dev/null; then
  h264=(-c:v libx264 -preset veryfast -crf 32 -profile:v main -pix_fmt yuv420p)
else
  h264=(-c:v mpeg4 -q:v 8 -pix_fmt yuv420p)
fi
ff -f lavfi -i "testsrc2=s=640x480:r=30:d=${seconds}" \
   -f lavfi -i "sine=frequency=440:sample_rate=22050:duration=${seconds}" \
   "${h264[@]}" -c:a aac -b:a 48k -ac 1 -shortest -movflags +faststart sample.mp4

# Four flat quadrants whose colours tests look for: top left red, top right green,
# bottom left blue, bottom right white (in picture coordinates, top row first).
quad="color=c=red:s=320x240[r];color=c=0x00FF00:s=320x240[g];color=c=blue:s=320x240[b];\
color=c=white:s=320x240[w];[r][g]hstack[top];[b][w]hstack[bottom];[top][bottom]vstack,fps=30"
ff -f lavfi -t 2 -i "$quad" \
   -f lavfi -i "sine=frequency=880:sample_rate=22050:duration=2" \
   -c:v mjpeg -q:v 2 -pix_fmt yuvj420p -c:a pcm_s16le -ac 1 -t 2 quadrants.avi
ff -f lavfi -t 2 -i "$quad" \
   -f lavfi -i "sine=frequency=880:sample_rate=22050:duration=2" \
   "${h264[@]}" -c:a aac -b:a 48k -ac 1 -t 2 -movflags +faststart quadrants.mp4

ls -l bg.jpg BG.jpg FileNotFound.jpg FileError.jpg sample.avi sample.mp4 quadrants.avi quadrants.mp4
