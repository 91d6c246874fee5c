#!/usr/bin/env bash
# quarnel export on real H.264 (ffmpeg's test picture) recorded in real time
# with a gap: ffprobe and ffmpeg check the clips it makes.
set -u
quarnel=$1
source "$(dirname "$0")/drives_fixture.sh"
quarnel_drives E
probe() {  # probe FILE ENTRY: the video stream's value (MPEG-TS lists it per program too)
  ffprobe -v error -count_frames -select_streams v:0 -show_entries "$2" -of default=nw=1:nk=1 "$1" | head -1
}
frames_of() { probe "$1" stream=nb_read_frames; }
decodes() {  # decodes FILE: no error from a full decode
  local errors
  errors=$(ffmpeg -v error -i "$1" -f null - 2>&1)
  [ -z "$errors" ] || fail "$1 does not decode cleanly: $(echo "$errors" | head -3)"
}
# A rate that makes the recording take as long as the video runs.
rate_of() { echo $(( $(stat -c %s "$1") * 8 / $2 )); }

# One key frame a second, B-frames as x264 makes them by default.
make_video() {  # make_video FILE SECONDS CODEC
  ffmpeg -loglevel error -y -f lavfi -i "testsrc=duration=$2:size=320x240:rate=25" \
    -c:v "$3" -preset veryfast -g 25 -b:v 1M -f "${4:-h264}" "$1" 2>/dev/null
}
make_video first.h264 5 libx264
make_video second.h264 3 libx264
make_video cam2.h265 3 libx265 hevc
"$quarnel" format E > /dev/null

# Inputs of about a frame each, as a camera delivers them.
"$quarnel" record --disks E --realtime --chunk 4000 --file-rate "$(rate_of first.h264 5)" \
  --channel 1=first.h264 --channel 2=cam2.h265 > /dev/null || fail "first recording"
sleep 2
"$quarnel" record --disks E --realtime --chunk 4000 --file-rate "$(rate_of second.h264 3)" \
  --channel 1=second.h264 > /dev/null || fail "second recording"
"$quarnel" timetable --disks E --channel 1 --json > table.json
read -r span gap_start gap_end < <(python3 - table.json <<'PY'
import datetime, json, sys
s = json.load(open(sys.argv[1]))["segments"]
t = lambda x: datetime.datetime.fromisoformat(x).timestamp()
print(int(t(s[-1]["end"]) - t(s[0]["start"])), int(t(s[0]["end"]) - t(s[0]["start"])), int(t(s[1]["start"]) - t(s[0]["start"])))
PY
)
recorded=$(( $(frames_of first.h264) + $(frames_of second.h264) ))

# The whole channel: every frame, the span's duration, the gap kept.
"$quarnel" export --disks E --channel 1 -o clip.mp4 --json > export.json || fail "export: $(cat export.json)"
[ "$(probe clip.mp4 stream=codec_name)" = h264 ] || fail "codec: $(probe clip.mp4 stream=codec_name)"
[ "$(frames_of clip.mp4)" = "$recorded" ] || fail "frames: $(frames_of clip.mp4), recorded $recorded"
python3 -c 'import json,sys; d=json.load(open("export.json")); sys.exit(0 if d["frames"] == int(sys.argv[1]) and d["codec"] == "h264" and d["width"] == 320 and d["read_errors"] == 0 else 1)' \
  "$recorded" || fail "export summary: $(cat export.json)"
duration=$(ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 clip.mp4)
python3 -c 'import sys; sys.exit(0 if abs(float(sys.argv[1]) - float(sys.argv[2])) <= 1 else 1)' "$duration" "$span" ||
  fail "duration $duration, recorded span $span s"
decodes clip.mp4
# The longest step between two frames is the gap, as long as it was recorded.
ffprobe -v error -select_streams v:0 -show_entries frame=pts_time -of default=nw=1:nk=1 clip.mp4 | sort -g > times.txt
python3 - times.txt "$gap_start" "$gap_end" <<'PY' || fail "the gap is not in the clip's times: $(head -c 300 times.txt)"
import sys
t = [float(x) for x in open(sys.argv[1]) if x.strip()]
steps = [(b - a, a) for a, b in zip(t, t[1:])]
step, at = max(steps)
ordinary = sorted(s for s, _ in steps)[len(steps) // 2]
gap = int(sys.argv[3]) - int(sys.argv[2])
sys.exit(0 if abs(ordinary - 0.04) < 0.002 and abs(step - gap) <= 1 and abs(at - int(sys.argv[2])) <= 1 else 1)
PY

# Decoded in order of their times, the frames are the recorded pictures.
md5s() { ffmpeg -v error "$@" -f framemd5 - | grep -v '^#' | awk -F', *' '{print $3, $6}'; }
md5s -f h264 -i first.h264 | cut -d' ' -f2 > source.md5
{ cat source.md5; md5s -f h264 -i second.h264 | cut -d' ' -f2; } > recorded.md5
md5s -i clip.mp4 > clip.md5
sort -n -u -c clip.md5 2> /dev/null || fail "frame times do not rise in the decoded order"
cut -d' ' -f2 clip.md5 | cmp -s - recorded.md5 || fail "the clip's pictures differ from the recorded ones"

# Seeking into the middle of the first recording lands on a frame from there.
md5s -ss 2.5 -i clip.mp4 -frames:v 1 | cut -d' ' -f2 > seek.md5
at=$(grep -n -F -x -f seek.md5 source.md5 | head -1 | cut -d: -f1)
[ -n "$at" ] && [ "$at" -ge 50 ] && [ "$at" -le 76 ] || fail "seek to 2.5 s lands on source frame '${at:-none}' of 125"

# Matroska and MPEG-TS by the name; H.265 found from the stream.
for clip in clip.mkv clip.ts; do
  "$quarnel" export --disks E --channel 1 -o "$clip" > /dev/null 2>&1 || fail "export $clip"
  [ "$(frames_of "$clip")" = "$recorded" ] || fail "$clip frames: $(frames_of "$clip")"
  decodes "$clip"
done
"$quarnel" export --disks E --channel 2 -o hevc.mkv > /dev/null 2>&1 || fail "export H.265"
[ "$(probe hevc.mkv stream=codec_name)" = hevc ] || fail "H.265 codec: $(probe hevc.mkv stream=codec_name)"
[ "$(frames_of hevc.mkv)" = "$(frames_of cam2.h265)" ] || fail "H.265 frames: $(frames_of hevc.mkv)"
decodes hevc.mkv

# A range from inside the first recording to the gap begins with the key
# frame that shows its start (one a second) and holds the rest of it.
from=$(python3 -c 'import datetime,json; s=json.load(open("table.json"))["segments"][0]; print((datetime.datetime.fromisoformat(s["start"]) + datetime.timedelta(seconds=2)).strftime("%Y-%m-%d %H:%M:%S"))')
to=$(python3 -c 'import json; print(json.load(open("table.json"))["segments"][1]["start"].replace("T", " "))')
"$quarnel" export --disks E --channel 1 --from "$from" --to "$to" -o part.mp4 > /dev/null 2>&1 || fail "export of a range"
md5s -i part.mp4 | cut -d' ' -f2 > part.md5
python3 - part.md5 source.md5 <<'PY' || fail "range: $(wc -l < part.md5) frames, not the first recording from a key frame at 1 to 2 s"
import sys
part, source = open(sys.argv[1]).read().split(), open(sys.argv[2]).read().split()
sys.exit(0 if len(part) in (75, 100) and part == source[len(source) - len(part):] else 1)
PY
decodes part.mp4

# A block that cannot be read is reported and left out; the rest is written.
"$quarnel" info E --channel 1 --json > blocks.json
python3 - blocks.json E/DVRRec <<'PY'
import json, struct, sys
last = json.load(open(sys.argv[1]))["blocks"][-1]["block_id"] & 0xFFFFFF
with open("%s/track%05d" % (sys.argv[2], last // 64), "r+b") as f:
    f.seek((last % 64) * 0x200000 + 40)  # the block head's write tick
    tick = struct.unpack("<I", f.read(4))[0]
    f.seek(-4, 1)
    f.write(struct.pack("<I", tick ^ 0x5A5A5A5A))
PY
if "$quarnel" export --disks E --channel 1 -o holed.mp4 > holed.out 2> holed.err; then fail "export with a lost block succeeded"; fi
grep -q "could not be read" holed.err || fail "lost block not reported: $(cat holed.err)"
[ "$(frames_of holed.mp4)" = "$(frames_of first.h264)" ] || fail "holed clip: $(frames_of holed.mp4) frames"
decodes holed.mp4

# What export refuses.
if "$quarnel" export --disks E --channel 1 -o clip.avi 2> err.txt; then fail "an .avi was written"; fi
grep -q "must end in .mp4, .mkv or .ts" err.txt || fail ".avi: $(cat err.txt)"
if "$quarnel" export --disks E --channel 1 --codec vp9 -o x.mp4 2> err.txt; then fail "--codec vp9 taken"; fi
"$quarnel" record --disks E --channel 3=synthetic:1M --for 1 > /dev/null
if "$quarnel" export --disks E --channel 3 -o x.mp4 2> err.txt; then fail "generated data exported"; fi
grep -q "neither H.264 nor H.265" err.txt || fail "generated data: $(cat err.txt)"
if "$quarnel" export --disks E --channel 7 -o x.mp4 2> err.txt; then fail "an empty channel exported"; fi

finish "export"
