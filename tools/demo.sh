#!/usr/bin/env bash
# The Quarnel demo: two capacity drives in a local folder, formatted, several
# channels recorded (one of them real H.264 video), the service started
# again, every channel's time table printed and every channel played back and
# compared byte for byte with what was recorded; then, after a pause, a
# second recording, the video exported as MP4 and checked with ffprobe, and
# the timeline picture. Leaves them in demo-drives/out/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash tools/install-deps.sh

echo "== Building"
cmake -S . -B build/demo -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUARNEL_BUILD_TESTS=OFF -DQUARNEL_BUILD_BENCH=OFF >/dev/null
cmake --build build/demo --target quarnel -j "$(nproc)"
quarnel=$root/build/demo/tools/quarnel

demo=$root/demo-drives
rm -rf "$demo"
mkdir -p "$demo/e" "$demo/f" "$demo/out"
cat > "$demo/drives" <<TABLE
# Two drives of 3 GB each, backed by folders; their track files are sparse.
E  $demo/e  3G
F  $demo/f  3G
TABLE
export QUARNEL_DRIVES=$demo/drives

echo "== Formatting"
"$quarnel" format E
"$quarnel" format F
"$quarnel" drives

echo "== Sources"
video=$demo/out/camera1.h264
ffmpeg -loglevel error -y -f lavfi -i testsrc=duration=10:size=640x360:rate=25 \
  -c:v libx264 -preset veryfast -g 25 -b:v 2M -bsf:v h264_mp4toannexb -f h264 "$video"
echo "camera 1: H.264 test picture, 10 s, $(stat -c %s "$video") bytes"
head -c 400000 /dev/urandom > "$demo/out/camera2.bin"
# Files are paced at the video's own rate, so that it records in 10 s.
file_rate=$(( $(stat -c %s "$video") * 8 / 10 ))

echo "== Recording 12 seconds"
"$quarnel" record --disks E,F --realtime --file-rate "$file_rate" --for 12 \
  --channel "1=$video" --channel "2=$demo/out/camera2.bin" \
  --channel 3=synthetic:4M --channel 4=synthetic:8M --type 4=7

echo "== After a new start: what is stored"
"$quarnel" status --disks E,F
for channel in 1 2 3 4; do
  "$quarnel" timetable --disks E,F --channel "$channel"
done

echo "== Playing back and comparing"
"$quarnel" play --disks E,F --channel 1 -o "$demo/out/exported.h264" --compare "$video"
"$quarnel" play --disks E,F --channel 2 -o "$demo/out/camera2.played" --compare "$demo/out/camera2.bin"
"$quarnel" play --disks E,F --channel 3 --compare synthetic:4M
"$quarnel" play --disks E,F --channel 4 --compare synthetic:8M
# Checked again by cmp itself; a difference ends the demo (set -e).
cmp "$video" "$demo/out/exported.h264"
echo "camera 1: the played stream equals the recorded one"
cmp "$demo/out/camera2.bin" "$demo/out/camera2.played"
echo "camera 2: every byte came back"
"$quarnel" info E

echo "== A pause, then 6 more seconds of cameras 1 and 3"
sleep 3
video2=$demo/out/camera1-later.h264
ffmpeg -loglevel error -y -f lavfi -i testsrc2=duration=6:size=640x360:rate=25 \
  -c:v libx264 -preset veryfast -g 25 -b:v 2M -f h264 "$video2"
"$quarnel" record --disks E,F --realtime --file-rate $(( $(stat -c %s "$video2") * 8 / 6 )) --for 7 \
  --channel "1=$video2" --channel 3=synthetic:4M

echo "== Camera 1 as MP4, the gap kept"
clip=$demo/out/camera1.mp4
"$quarnel" export --disks E,F --channel 1 -o "$clip"
ffprobe -v error -show_entries stream=codec_name,width,height,nb_frames:format=duration \
  -of default=noprint_wrappers=1 "$clip"
errors=$(ffmpeg -v error -i "$clip" -f null - 2>&1)
[ -z "$errors" ] && echo "ffmpeg decodes camera1.mp4 without an error" || { echo "$errors"; exit 1; }

echo "== The timeline"
"$quarnel" timeline --disks E,F -o "$demo/out/timeline.svg"
rsvg-convert -o "$demo/out/timeline.png" "$demo/out/timeline.svg"
echo "== Done. In $demo/out: camera1.mp4 (the exported clip), timeline.svg and timeline.png"
