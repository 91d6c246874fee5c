#!/usr/bin/env bash
# Runs every quarnel command on two capacity drives and checks what it
# prints and what it leaves on the volumes.
set -u
quarnel=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/e" "$work/f" "$work/g"
cat > "$work/drives" <<TABLE
E  $work/e  2300M
F  $work/f  2300M
G  $work/g  1G   # too small to format
TABLE
export QUARNEL_DRIVES=$work/drives
cd "$work"

failures=0
check() {  # check NAME COMMAND... : the command must succeed
  local name=$1; shift
  if ! "$@" > "$work/out" 2> "$work/err"; then
    echo "FAIL: $name: exit $? : $(cat "$work/err")"; failures=$((failures + 1)); return 1
  fi
}
refuse() {  # refuse NAME PATTERN COMMAND... : must fail with PATTERN on stderr
  local name=$1 pattern=$2; shift 2
  if "$@" > "$work/out" 2> "$work/err"; then
    echo "FAIL: $name: succeeded"; failures=$((failures + 1)); return 1
  fi
  [ -z "$pattern" ] || grep -q -- "$pattern" "$work/err" || { echo "FAIL: $name: stderr '$(cat "$work/err")'"; failures=$((failures + 1)); }
}
expect() {  # expect NAME PATTERN : the last output holds PATTERN
  grep -q -- "$2" "$work/out" || { echo "FAIL: $1: no '$2' in: $(cat "$work/out")"; failures=$((failures + 1)); }
}

check drives "$quarnel" drives && expect drives "not formatted"
check "format E" "$quarnel" format E && expect "format E" "format E: 100%"
check "format F" "$quarnel" format F
refuse "format G" "failed" "$quarnel" format G
check space "$quarnel" space E && expect space "E: 1152 MB"
check "check E" "$quarnel" check E && expect "check E" "consistent"
refuse "check G" "" "$quarnel" check G && expect "check G" "NOT consistent"
check "info fresh" "$quarnel" info E && expect "info fresh" "slots written   0 of 576"

head -c 100 /dev/urandom > head.bin
head -c 5000000 /dev/urandom > cam1.bin
check record "$quarnel" record --disks E,F --channel 1=cam1.bin --channel 2=synthetic:8M \
  --head 1=head.bin --type 2=5 --realtime --file-rate 100M --for 3
expect record "recorded"
expect record "0 blocks lost"
cat "$work/out" > record.out
head -c 300000 /dev/urandom > piped.bin
check "record stdin" bash -c "'$quarnel' record --disks E,F --channel 3=- --chunk 4096 < piped.bin"

check timetable "$quarnel" timetable --disks E,F --channel 1 && expect timetable "channel 1:"
check "play 1" "$quarnel" play --disks E,F --channel 1 -o played1.bin
head -c 100 head.bin > expected1.bin; cat cam1.bin >> expected1.bin
cmp -s expected1.bin played1.bin || { echo "FAIL: channel 1 differs after playback"; failures=$((failures + 1)); }
check "play 2" "$quarnel" play --disks E,F --channel 2 --compare synthetic:8M && expect "play 2" "equal"
check "play 3" "$quarnel" play --disks E,F --channel 3 -o played3.bin
cmp -s piped.bin played3.bin || { echo "FAIL: channel 3 differs after playback"; failures=$((failures + 1)); }
check "info channel" "$quarnel" info E --channel 2 && expect "info channel" "blocks"
check status "$quarnel" status --disks E,F && expect status "passed"
check recover "$quarnel" recover E && expect recover "closed"
refuse "recover G" "recovery of G: failed" "$quarnel" recover G

# Ctrl-C: channels closed, service stopped, the index written back closed.
"$quarnel" record --disks E,F --channel 9=synthetic:4M --realtime > "$work/interrupted" 2>&1 &
recorder=$!
sleep 2
kill -INT "$recorder"
if wait "$recorder"; then
  grep -q "stopped by Ctrl-C" "$work/interrupted" || { echo "FAIL: Ctrl-C: $(cat "$work/interrupted")"; failures=$((failures + 1)); }
else
  echo "FAIL: Ctrl-C: exit $?: $(cat "$work/interrupted")"; failures=$((failures + 1))
fi
check "info after Ctrl-C" "$quarnel" info E && expect "info after Ctrl-C" "closed          yes"
check "play after Ctrl-C" "$quarnel" play --disks E,F --channel 9 --compare synthetic:4M && expect "play after Ctrl-C" "equal"

# verify: every slot recorded so far is whole. Then three slots of E are
# changed the ways a crash and a power cut leave them.
check "verify" "$quarnel" verify E && expect "verify" "torn          0" && expect "verify" "good          [1-9]"
poke() {  # poke FILE OFFSET HEX: writes the bytes in place
  printf "$(echo "$3" | sed 's/../\\x&/g')" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}
dd if=e/DVRRec/track00000 of=saved.bin bs=1 skip=1000 count=4 status=none
poke e/DVRRec/track00000 1000 41424344            # block 0: payload torn
poke e/DVRRec/trackindex $((40 + 56 + 40)) 41424344  # block 1: index tick of an older write
poke e/DVRRec/track00000 $((2 * 2097152 + 1)) 000000  # block 2: no check value, in
poke e/DVRRec/trackindex $((40 + 112 + 1)) 000000    # the slot and in its entry
refuse "verify damaged" "" "$quarnel" verify E
expect "verify damaged" "torn          1"
expect "verify damaged" "overwritten   1"
expect "verify damaged" "unchecked     1"
expect "verify damaged" "0x45000000  track 0 slot  0  torn: check value mismatch"
refuse "play torn" "" "$quarnel" play --disks E,F --channel 1 -o torn.bin
dd if=saved.bin of=e/DVRRec/track00000 bs=1 seek=1000 conv=notrunc status=none
check "verify undamaged" "$quarnel" verify E && expect "verify undamaged" "overwritten   1"
# A track count that wraps round to the index's size in 32 bits.
poke f/DVRRec/trackindex 16 09008000
refuse "verify hostile" "does not have the size" "$quarnel" verify F

refuse "bad time" "bad time" "$quarnel" play --disks E --channel 1 --from "2021-13-01 00:00:00" -o x
refuse "unknown disk" "not a drive letter" "$quarnel" status --disks E,1
refuse "missing file" "cannot open" "$quarnel" record --disks E --channel 1=/nonexistent/file
refuse "no root" "not a usable drive" "$quarnel" status --disks H
refuse "only an unformatted disk" "did not start" "$quarnel" status --disks G
# An unformatted disk in the array is left out; the others work.
check "unformatted in array" "$quarnel" status --disks E,G && expect "unformatted in array" "E:"

# Hostile index files on G: every command answers at once, within its
# buffers, and refuses what is no volume.
mkdir -p "$work/g/DVRRec"
index=$work/g/DVRRec/trackindex
le32() {  # le32 N: N as 4 little-endian bytes
  printf "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)))"
}
head40() {  # head40 TRACKS: an index header of TRACKS tracks of 64 slots, no position
  head -c 16 /dev/zero; le32 "$1"; le32 64; le32 1; le32 0; le32 $((0x8000000)); le32 0
}
prompt() {  # prompt NAME PATTERN COMMAND... : must fail with PATTERN, and not hang
  local name=$1 pattern=$2 rc; shift 2
  timeout 20 "$@" > "$work/out" 2> "$work/err"; rc=$?
  if [ "$rc" -eq 0 ] || [ "$rc" -eq 124 ] || [ "$rc" -gt 128 ]; then
    echo "FAIL: $name: exit $rc: $(cat "$work/err")"; failures=$((failures + 1)); return 1
  fi
  [ -z "$pattern" ] || grep -q -- "$pattern" "$work/err" || { echo "FAIL: $name: stderr '$(cat "$work/err")'"; failures=$((failures + 1)); }
}
# A count whose index size wraps to 40 bytes in 32 bits, with and without a
# track of entries behind it.
head40 $((0x800000)) > "$index"
prompt "info wrapped count" "does not have the size its header gives" "$quarnel" info G
prompt "space wrapped count" "not formatted" "$quarnel" space G
{ head40 $((0x800001)); head -c 3584 /dev/zero; } > "$index"
prompt "info wrapped count plus a track" "does not have the size" "$quarnel" info G
# A sparse index far larger than any volume's: refused by its header, not read.
head40 8 > "$index"; truncate -s 100G "$index"
prompt "info sparse 100 GB" "does not have the size its header gives" "$quarnel" info G
rm -f "$index"; mkfifo "$index"
prompt "check fifo" "" "$quarnel" check G
prompt "info fifo" "cannot be opened" "$quarnel" info G
prompt "space fifo" "not formatted" "$quarnel" space G
prompt "status fifo" "did not start" "$quarnel" status --disks G
rm -f "$index"
printf 'outside the drive' > "$work/victim"
ln -s "$work/victim" "$index"
prompt "recover linked index" "failed" "$quarnel" recover G
[ "$(cat "$work/victim")" = "outside the drive" ] || { echo "FAIL: recover wrote through a link"; failures=$((failures + 1)); }
rm -f "$index"; head -c 1000 /dev/zero | tr '\0' '\252' > "$index"
prompt "recover garbage" "failed" "$quarnel" recover G
# One written entry whose times are garbage.
cp "$work/e/DVRRec/trackindex" "$index"
{ printf 'E\0\0\0'; le32 0; le32 0; printf '\1\1\0\0'; head -c 16 /dev/zero | tr '\0' '\377'; le32 77; le32 10; } |
  dd of="$index" bs=1 seek=40 conv=notrunc status=none
check "info garbage times" "$quarnel" info G --channel 77 && expect "info garbage times" "invalid *- invalid"
if grep -q "65535" "$work/out"; then echo "FAIL: garbage times printed: $(cat "$work/out")"; failures=$((failures + 1)); fi

if [ "$failures" -eq 0 ]; then echo "tool commands: all passed"; exit 0; fi
exit 1
