#!/usr/bin/env bash
# Every --json document parses and says what the plain text says.
set -u
quarnel=$1
source "$(dirname "$0")/drives_fixture.sh"
quarnel_drives E F
# json NAME EXPRESSION COMMAND... : the command's stdout is one JSON document
# d for which the Python expression holds.
json() {
  local name=$1 expression=$2; shift 2
  "$@" > "$work/out.json" 2> "$work/err" || { fail "$name: exit $?: $(cat "$work/err")"; return; }
  python3 - "$work/out.json" "$expression" <<'PY' || fail "$name: $(cat "$work/out.json")"
import json, sys
d = json.load(open(sys.argv[1]))
sys.exit(0 if eval(sys.argv[2]) else 1)
PY
}

json "drives before format" 'd["drives"][0]["drive"] == "E" and not d["drives"][0]["formatted"] and d["drives"][0]["recording_mb"] is None' \
  "$quarnel" drives --json
"$quarnel" format E > /dev/null && "$quarnel" format F > /dev/null
json drives '[x["recording_mb"] for x in d["drives"]] == [1152, 1152] and d["drives"][1]["type"] == "fixed"' \
  "$quarnel" drives --json
json space 'd == {"drive": "E", "recording_mb": 1152}' "$quarnel" space E --json
json check 'd["state_consistent"] and d["data_readable"] and d["state_reasons"] == []' "$quarnel" check E --json
json record 'd["channels"][0]["channel"] == 1 and d["channels"][0]["bytes"] == d["bytes"] == 4000000 and d["lost_blocks"] == 0 and len(d["start"]) == 19' \
  "$quarnel" record --disks E,F --channel 1=synthetic:16M --for 2 --realtime --chunk 40000 --json
json status 'd["disks"][0] == {"drive": "E", "write_test_passed": True, "being_written": True}' \
  "$quarnel" status --disks E,F --json
json timetable 'len(d["segments"]) == 1 and d["segments"][0]["bytes"] == 4000000 and d["segments"][0]["start"] <= d["segments"][0]["end"]' \
  "$quarnel" timetable --disks E,F --channel 1 --json
cp out.json timetable.json
# The text table shows the same segment, in the text's own time format.
"$quarnel" timetable --disks E,F --channel 1 > timetable.txt
python3 - timetable.json timetable.txt <<'PY' || fail "timetable text and JSON differ: $(cat timetable.txt)"
import json, sys
s = json.load(open(sys.argv[1]))["segments"][0]
sys.exit(0 if "%s - %s" % (s["start"].replace("T", " "), s["end"].replace("T", " ")) in open(sys.argv[2]).read() else 1)
PY
json play 'd["bytes"] == 4000000 and d["read_errors"] == 0 and d["compare"]["equal"]' \
  "$quarnel" play --disks E,F --channel 1 --compare synthetic:16M --json
json info 'd["slots_written"] == len(d["channels"]) * d["channels"][0]["blocks"] and d["channels"][0]["bytes"] == 4000000 and d["closed"] and d["write_position"]["track"] == 0' \
  "$quarnel" info E --json
json "info channel" 'sum(b["bytes"] for b in d["blocks"]) == 4000000 and d["blocks"][0]["segment_start"] and d["blocks"][0]["block_id"] >> 24 == ord("E")' \
  "$quarnel" info E --channel 1 --json
json verify 'd["good"] == d["written_slots"] > 0 and d["torn"] == 0 and d["damaged"] == []' \
  "$quarnel" verify E --json
# A torn payload: the document lists it, and the exit code says so.
printf 'ABCD' | dd of="$work/E/DVRRec/track00000" bs=1 seek=1000 conv=notrunc status=none
if "$quarnel" verify E --json > verify.json 2> /dev/null; then fail "verify of a torn block succeeded"; fi
python3 -c 'import json,sys; d=json.load(open("verify.json")); sys.exit(0 if d["torn"] == 1 and d["damaged"] == [{"block_id": 0x45000000, "track": 0, "slot": 0, "verdict": "torn", "reason": "check value mismatch"}] else 1)' || fail "verify E: $(cat verify.json)"
# A failed check still prints its document, and exits non-zero.
rm "$work/F/DVRRec/track00003"
if "$quarnel" check F --json > check.json 2> /dev/null; then fail "check of a broken volume succeeded"; fi
python3 -c 'import json,sys; d=json.load(open("check.json")); sys.exit(0 if not d["state_consistent"] else 1)' || fail "check F: $(cat check.json)"

finish "json output"
