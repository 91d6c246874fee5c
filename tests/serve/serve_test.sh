#!/usr/bin/env bash
# quarnel serve on drives with real H.264 recorded, one channel of it while
# the server runs: the HTTP side with curl (parameters, ranges, downloads,
# the stream limit, a client that goes away, the token beyond loopback,
# nothing written to the volumes), then the page in the system's chromium.
# serve_test.sh QUARNEL SCREENSHOT
set -u
quarnel=$1
screenshot=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../tools/drives_fixture.sh"
quarnel_drives E
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; [ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT

free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
# until_logged FILE PATTERN [COUNT]: waits until the server has written the
# line (at most 30 s).
until_logged() {
  local count
  count=$(grep -m "${3:-1}" -- "$2" <(timeout 30 tail -n +1 -f "$1") | wc -l)
  [ "$count" -ge "${3:-1}" ] || { fail "no '$2' in $1: $(cat "$1")"; return 1; }
}
status_of() { curl -s -o /dev/null -w '%{http_code}' "$@"; }
make_video() {  # make_video FILE SECONDS
  ffmpeg -loglevel error -y -f lavfi -i "testsrc=duration=$2:size=320x240:rate=25" \
    -c:v libx264 -preset veryfast -g 25 -b:v 1M -f h264 "$1" 2>/dev/null
}
record() {  # record SECONDS FILE CHANNEL=FILE...: paced so that FILE takes SECONDS
  local seconds=$1 file=$2 channel; shift 2
  local args=()
  for channel in "$@"; do args+=(--channel "$channel"); done
  "$quarnel" record --disks E --realtime --chunk 4000 \
    --file-rate $(( $(stat -c %s "$file") * 8 / seconds )) "${args[@]}" > /dev/null || fail "recording $*"
}
make_video cam1.h264 6
make_video cam2.h264 4
# Larger than what the sockets hold, so that a slow client keeps its stream.
ffmpeg -loglevel error -y -f lavfi -i "testsrc=duration=4:size=320x240:rate=25" -c:v libx264 \
  -preset veryfast -g 25 -b:v 24M -minrate 24M -maxrate 24M -bufsize 24M -x264-params nal-hrd=cbr \
  -f h264 big.h264 2>/dev/null
"$quarnel" format E > /dev/null
record 6 cam1.h264 1=cam1.h264

port=$(free_port)
"$quarnel" serve --disks E --listen "127.0.0.1:$port" > serve.log 2>&1 &
pids+=($!)
until_logged serve.log "read-only web view" || finish serve
base=http://127.0.0.1:$port

# Recorded while the server runs: it reads the disks again when the
# recorder stores its index.
record 4 big.h264 2=cam2.h264 3=big.h264
until_logged serve.log "recordings read again: 3 channels"
sha256sum E/DVRRec/trackindex > index.sha

curl -s "$base/api/channels" > channels.json
python3 -c 'import json,sys; d=json.load(open("channels.json")); sys.exit(0 if [c["channel"] for c in d["channels"]] == [1, 2, 3] else 1)' ||
  fail "channels: $(cat channels.json)"
# The endpoints send the --json documents.
curl -s "$base/api/timetable?channel=1" > table.json
"$quarnel" timetable --disks E --channel 1 --json > table.cli.json
python3 -c 'import json,sys; sys.exit(0 if json.load(open("table.json")) == json.load(open("table.cli.json")) else 1)' ||
  fail "/api/timetable differs from timetable --json: $(cat table.json)"
[ "$(status_of "$base/api/drives")" = 200 ] || fail "/api/drives"
curl -s "$base/api/status" | grep -q '"read_only":true' || fail "/api/status: $(curl -s "$base/api/status")"
curl -s "$base/api/timeline.svg" | grep -q 'class="segment"' || fail "/api/timeline.svg has no bars"
start=$(python3 -c 'import json; print(json.load(open("table.json"))["segments"][0]["start"])')
later=$(python3 -c 'import datetime,json; s=json.load(open("table.json"))["segments"][0]["start"]; print((datetime.datetime.fromisoformat(s) + datetime.timedelta(seconds=3)).isoformat())')
late=$(python3 -c 'import datetime,json; s=json.load(open("table.json"))["segments"][0]["start"]; print((datetime.datetime.fromisoformat(s) + datetime.timedelta(hours=7)).isoformat())')

# Every parameter is checked; what fails gets a 4xx and a plain reason.
while IFS='|' read -r want path reason; do
  got=$(status_of "$base$path")
  [ "$got" = "$want" ] || fail "$path: $got, wanted $want ($reason)"
done <<CASES
400|/api/stream?channel=one&from=$start|channel not a number
400|/api/stream?channel=99999999999&from=$start|channel beyond 32 bits
404|/api/stream?channel=7&from=$start|a channel with no recordings
400|/api/stream?channel=1&from=2026-13-01T00:00:00|no such month
400|/api/stream?channel=1|from missing
400|/api/stream?channel=1&from=$later&to=$start|to before from
400|/api/stream?channel=1&from=$start&to=$late|more than six hours
400|/api/stream?channel=1&channel=2&from=$start|channel twice
400|/api/stream?channel=1&from=$start&path=/etc/passwd|unknown parameter
400|/api/clip?channel=1&from=$start|a download needs its end
400|/api/timetable?channel=1&from=$later&to=$start|to before from
404|/etc/passwd|no file is served by its path
404|/api/nothing|no such endpoint
CASES
case $(status_of --path-as-is "$base/api/../../etc/passwd") in
  400|404) ;;
  *) fail "a path that climbs: $(status_of --path-as-is "$base/api/../../etc/passwd")" ;;
esac
curl -s "$base/api/stream?channel=1" | grep -q "from must be a local time" || fail "the reason is not given"

# The whole stream, then byte ranges of it; a range from the end is refused.
curl -s -o full.mp4 "$base/api/stream?channel=1&from=$start"
[ "$(ffprobe -v error -count_frames -show_entries stream=codec_name,width,nb_read_frames -of csv=p=0 full.mp4)" = "h264,320,150" ] ||
  fail "stream: $(ffprobe -v error -count_frames -show_entries stream=codec_name,width,nb_read_frames -of csv=p=0 full.mp4)"
[ -z "$(ffmpeg -v error -i full.mp4 -f null - 2>&1)" ] || fail "the stream does not decode cleanly"
curl -s -D range.head -o range.bin -H "Range: bytes=1000-50999" "$base/api/stream?channel=1&from=$start"
grep -qi "^HTTP/1.1 206" range.head && grep -qi "^Content-Range: bytes 1000-50999/\*" range.head ||
  fail "range answer: $(cat range.head)"
cmp -s range.bin <(tail -c +1001 full.mp4 | head -c 50000) || fail "the range is not that part of the stream"
curl -s -o tail.bin -H "Range: bytes=40000-" "$base/api/stream?channel=1&from=$start"
cmp -s tail.bin <(tail -c +40001 full.mp4) || fail "an open range is not the rest of the stream"
[ "$(status_of -H "Range: bytes=-500" "$base/api/stream?channel=1&from=$start")" = 416 ] || fail "a range from the end was served"
[ "$(status_of -H "Range: bytes=90000000-" "$base/api/stream?channel=1&from=$start")" = 416 ] || fail "a range past the end was served"

# A download of a range, as an MP4 file.
curl -s -D clip.head -o clip.mp4 "$base/api/clip?channel=1&from=$start&to=$later"
grep -qi 'Content-Disposition: attachment; filename="channel1_' clip.head || fail "download: $(cat clip.head)"
[ -z "$(ffmpeg -v error -i clip.mp4 -f null - 2>&1)" ] || fail "the clip does not decode cleanly"

# Beyond loopback a token is made, and asked for on every request.
guarded_port=$(free_port)
"$quarnel" serve --disks E --listen "0.0.0.0:$guarded_port" --max-streams 2 > guarded.log 2>&1 &
pids+=($!)
until_logged guarded.log "access token: " || finish serve
token=$(sed -n 's/^access token: //p' guarded.log)
guarded=http://127.0.0.1:$guarded_port
[ "$(status_of "$guarded/api/timeline")" = 401 ] || fail "no token was taken beyond loopback"
[ "$(status_of "$guarded/api/timeline?token=${token}0")" = 401 ] || fail "a wrong token was taken"
[ "$(status_of -H "Authorization: Bearer $token" "$guarded/api/timeline")" = 200 ] || fail "the token was refused"

# Two streams at most; a client that goes away gives its place back at once.
big_start=$(curl -s "$base/api/timetable?channel=3" | python3 -c 'import json,sys; print(json.load(sys.stdin)["segments"][0]["start"])')
stream="$guarded/api/stream?channel=3&from=$big_start&token=$token"
curl -s --limit-rate 2k -o /dev/null "$stream" &
slow1=$!
curl -s --limit-rate 2k -o /dev/null "$stream" &
slow2=$!
pids+=($slow1 $slow2)
until_logged guarded.log "stream of channel 3 from .*: started" 2
[ "$(status_of "$stream")" = 503 ] || fail "a third stream was let in"
kill "$slow1"
until_logged guarded.log "the client went away after"
[ "$(status_of --max-time 3 -o /dev/null -r 0-999 "$stream")" = 206 ] || fail "the place of the client gone was not given back"
kill "$slow2"

# The page in the browser; its screenshot stays beside the build.
node "$here/browser_test.mjs" "$base/" "$screenshot" 320 240 "$guarded/" "$token" || fail "the browser test"

for p in "${pids[@]}"; do kill -INT "$p" 2>/dev/null; done
until_logged serve.log "quarnel serve: stopped"
sha256sum -c --quiet index.sha || fail "the server changed the index"
finish serve
