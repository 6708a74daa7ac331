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

# The camera reads its start-up picture as "bg.jpg" and its background picture as "BG.jpg":
# one file where file names ignore case, as on Windows. So there is one picture, which says
# what it is and how to choose what the camera shows: nothing is starting while it shows.
ff -f lavfi -i "color=c=0x1040A0:s=320x240:d=1" -frames:v 1 -vf "\
drawbox=x=0:y=62:w=iw:h=116:color=0x2060D0:t=fill,\
drawbox=x=6:y=6:w=iw-12:h=ih-12:color=white:t=3,\
drawtext=fontfile=${font}:text='CORVANE CAMERA':fontsize=25:fontcolor=white:x=(w-tw)/2:y=24,\
drawtext=fontfile=${font}:text='No source chosen':fontsize=20:fontcolor=white:x=(w-tw)/2:y=76,\
drawtext=fontfile=${font}:text='Choose a file, the screen or':fontsize=15:fontcolor=white:x=(w-tw)/2:y=112,\
drawtext=fontfile=${font}:text='a camera in Corvane Camera':fontsize=15:fontcolor=white:x=(w-tw)/2:y=134,\
drawtext=fontfile=${font}:text='(its icon, or the Start menu)':fontsize=14:fontcolor=white:x=(w-tw)/2:y=196" \
  -q:v 2 bg.jpg

# Shown by the camera (built into it) to an application that opens it while it serves as many
# applications as it can.
ff -f lavfi -i "color=c=0x503070:s=320x240:d=1" -frames:v 1 -vf "\
drawbox=x=0:y=62:w=iw:h=116:color=0x7050A0:t=fill,\
drawbox=x=6:y=6:w=iw-12:h=ih-12:color=white:t=3,\
drawtext=fontfile=${font}:text='CORVANE CAMERA':fontsize=25:fontcolor=white:x=(w-tw)/2:y=24,\
drawtext=fontfile=${font}:text='Camera in use':fontsize=22:fontcolor=white:x=(w-tw)/2:y=76,\
drawtext=fontfile=${font}:text='by the most applications':fontsize=15:fontcolor=white:x=(w-tw)/2:y=112,\
drawtext=fontfile=${font}:text='it can serve (15)':fontsize=15:fontcolor=white:x=(w-tw)/2:y=134,\
drawtext=fontfile=${font}:text='Close one, then open it again':fontsize=14:fontcolor=white:x=(w-tw)/2:y=196" \
  -q:v 2 InUse.jpg

# Schemes that cannot be confused with it or each other: amber "not found", red "cannot be
# played".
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
# The same quadrants without sound.
ff -f lavfi -t 2 -i "$quad" -c:v mjpeg -q:v 2 -pix_fmt yuvj420p -an -t 2 silent.avi

# The programs' and the setup's icon: a lens with a red recording light, drawn at 192 x 192
# and scaled down to 48, 32 and 16 pixels (32-bit BMP entries with alpha).
d='hypot(X-W/2,Y-H/2)/W'
dot='hypot(X-0.80*W,Y-0.20*H)/W'
glint='hypot(X-0.42*W,Y-0.42*H)/W'
# lens colour <red dot> <glint> <lens> <white ring> <blue body>
lens() { echo "if(lt($dot,0.085),$1,if(lt($d,0.26),if(lt($glint,0.06),$2,$3),if(lt($d,0.33),$4,$5)))"; }
ff -f lavfi -i "color=c=black:s=192x192:d=1,format=rgba,geq=\
r='$(lens 220 200 16 240 32)':g='$(lens 30 210 24 240 96)':b='$(lens 30 240 48 240 208)':\
a='if(lt($dot,0.085)+lt($d,0.47),255,0)',split=3[a][b][c];\
[a]scale=16:16:flags=area[out0];[b]scale=32:32:flags=area[out1];[c]scale=48:48:flags=area[out2]" \
   -map 0:0 -map 0:1 -map 0:2 -c:v bmp -pix_fmt bgra \
   -frames:v 1 corvane.ico

ls -l corvane.ico bg.jpg InUse.jpg FileNotFound.jpg FileError.jpg sample.avi sample.mp4 quadrants.avi quadrants.mp4
