#!/usr/bin/env bash
# quarnel timeline on recordings with a gap: its bars are the time tables'
# segments, and a real SVG renderer draws it.
set -u
quarnel=$1
source "$(dirname "$0")/drives_fixture.sh"
quarnel_drives E F
"$quarnel" format E > /dev/null && "$quarnel" format F > /dev/null
"$quarnel" record --disks E,F --channel 1=synthetic:8M --channel 2=synthetic:4M --for 2 --realtime > /dev/null
sleep 2
"$quarnel" record --disks E,F --channel 1=synthetic:8M --channel 4=synthetic:4M --for 2 --realtime > /dev/null
for channel in 1 2 4; do "$quarnel" timetable --disks E,F --channel "$channel" --json > "table$channel.json"; done

"$quarnel" timeline --disks E,F -o timeline.svg > out.txt || fail "timeline: $(cat out.txt)"
grep -q "timeline of 3 channels" out.txt || fail "timeline said: $(cat out.txt)"
python3 - timeline.svg table1.json table2.json table4.json <<'PY' || fail "the bars are not the time tables"
import json, sys, xml.etree.ElementTree as ET
svg = ET.parse(sys.argv[1]).getroot()
rects = [r for r in svg.iter("{http://www.w3.org/2000/svg}rect")]
bars = {}
for r in rects:
    if r.get("class") == "segment":
        bars.setdefault(int(r.get("data-channel")), []).append((r.get("data-start"), r.get("data-end"), float(r.get("x"))))
ok = True
for path in sys.argv[2:]:
    table = json.load(open(path))
    want = [(s["start"], s["end"]) for s in table["segments"]]
    got = [(a, b) for a, b, _ in bars.get(table["channel"], [])]
    if got != want:
        print("channel", table["channel"], "bars", got, "table", want); ok = False
# The second recording of channel 1 lies to the right of its first.
xs = [x for _, _, x in bars[1]]
ok = ok and len(xs) == 2 and xs[1] > xs[0] + 10
disks = [r.get("data-drive") for r in rects if r.get("class") == "disk"]
ok = ok and disks in (["E"], ["E", "F"])
sys.exit(0 if ok else 1)
PY
grep -q 'class="oldest"' timeline.svg || fail "no mark at the oldest moment"
grep -q "free slots" timeline.svg || fail "no word on the free slots"
rsvg-convert -o timeline.png timeline.svg 2> rsvg.err || fail "rsvg-convert: $(cat rsvg.err)"
[ -s rsvg.err ] && fail "rsvg-convert complained: $(cat rsvg.err)"
python3 - timeline.png <<'PY' || fail "timeline.png is not a 1600 pixel wide PNG"
import struct, sys
data = open(sys.argv[1], "rb").read(24)
sys.exit(0 if data[:8] == b"\x89PNG\r\n\x1a\n" and struct.unpack(">I", data[16:20])[0] == 1600 else 1)
PY

# A range that holds only the second recording draws only its bars.
from=$(python3 -c 'import json; print(json.load(open("table1.json"))["segments"][1]["start"].replace("T", " "))')
"$quarnel" timeline --disks E,F --from "$from" -o late.svg > /dev/null || fail "timeline --from"
[ "$(grep -c 'class="segment"' late.svg)" = 2 ] || fail "timeline --from: $(grep -c 'class="segment"' late.svg) bars"
if "$quarnel" timeline --disks E,F --width 10 -o x.svg 2> err.txt; then fail "--width 10 taken"; fi

finish "timeline"
