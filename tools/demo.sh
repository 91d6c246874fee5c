#!/usr/bin/env bash
# The Quarnel demo: two capacity drives in a local folder, formatted, several
# channels recorded (one of them real H.264 video), the service started
# again, every channel's time table printed and every channel played back and
# compared byte for byte with what was recorded. Leaves demo-drives/out/
# with the exported video.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash tools/install-deps.sh
if ! command -v ffmpeg >/dev/null 2>&1; then
  bash tools/install-deps.sh demo || echo "note: ffmpeg could not be installed; the video channel uses generated data"
fi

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
video_source=synthetic:2M
if command -v ffmpeg >/dev/null 2>&1; then
  ffmpeg -loglevel error -y -f lavfi -i testsrc=duration=12:size=640x360:rate=25 \
    -c:v libx264 -preset veryfast -b:v 2M -bsf:v h264_mp4toannexb -f h264 "$video"
  video_source=$video
  echo "camera 1: H.264 test picture, $(stat -c %s "$video") bytes"
else
  echo "camera 1: generated data (no ffmpeg)"
fi
head -c 400000 /dev/urandom > "$demo/out/camera2.bin"
# Files are paced so that the larger one ends after 10 of the 12 seconds.
largest=$(stat -c %s "$demo/out/camera2.bin")
[ "$video_source" = "$video" ] && [ "$(stat -c %s "$video")" -gt "$largest" ] && largest=$(stat -c %s "$video")
file_rate=$(( largest * 8 / 10 ))

echo "== Recording 12 seconds"
"$quarnel" record --disks E,F --realtime --file-rate "$file_rate" --for 12 \
  --channel "1=$video_source" --channel "2=$demo/out/camera2.bin" \
  --channel 3=synthetic:4M --channel 4=synthetic:8M --type 4=7

echo "== After a new start: what is stored"
"$quarnel" status --disks E,F
for channel in 1 2 3 4; do
  "$quarnel" timetable --disks E,F --channel "$channel"
done

echo "== Playing back and comparing"
"$quarnel" play --disks E,F --channel 1 -o "$demo/out/exported.h264" --compare "$video_source"
"$quarnel" play --disks E,F --channel 2 -o "$demo/out/camera2.played" --compare "$demo/out/camera2.bin"
"$quarnel" play --disks E,F --channel 3 --compare synthetic:4M
"$quarnel" play --disks E,F --channel 4 --compare synthetic:8M
if [ "$video_source" = "$video" ]; then
  cmp "$video" "$demo/out/exported.h264" && echo "camera 1: the exported video equals the recorded one"
fi
cmp "$demo/out/camera2.bin" "$demo/out/camera2.played" && echo "camera 2: every byte came back"
if command -v ffprobe >/dev/null 2>&1 && [ "$video_source" = "$video" ]; then
  ffprobe -v error -show_entries stream=codec_name,width,height -of default=noprint_wrappers=1 \
    "$demo/out/exported.h264"
fi
"$quarnel" info E
echo "== Done. Exported video: $demo/out/exported.h264"
