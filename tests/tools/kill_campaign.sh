#!/usr/bin/env bash
# The kill campaign: a recorder writes blocks to two drives and is killed
# with SIGKILL at a random moment; a fresh process then starts the store on
# what is left, reads every listed block and checks that every block whose
# slot write had finished a second before the kill is still listed.
#
#   tests/tools/kill_campaign.sh [--kills N] [--rate MBPS] [--recorder PATH] [--dir DIR]
#
# Each recorder runs at a random rate from 10 MB/s up to --rate (100).
# --recorder defaults to build/linux/tests/tools/crash_recorder; --dir is
# where the two drives (2049 MB each, sparse) are made, a fresh folder under
# $TMPDIR by default. Exit 0 when no kill lost a block or delivered a wrong
# byte and every restart worked.
set -u
kills=20
rate=100
recorder=$(dirname "$0")/../../build/linux/tests/tools/crash_recorder
base=${TMPDIR:-/tmp}
while [ $# -gt 0 ]; do
  case $1 in
    --kills) kills=$2; shift 2 ;;
    --rate) rate=$2; shift 2 ;;
    --recorder) recorder=$2; shift 2 ;;
    --dir) base=$2; shift 2 ;;
    *) echo "usage: $0 [--kills N] [--rate MBPS] [--recorder PATH] [--dir DIR]" >&2; exit 2 ;;
  esac
done
[ -x "$recorder" ] || { echo "no recorder at $recorder" >&2; exit 2; }
recorder=$(cd "$(dirname "$recorder")" && pwd)/$(basename "$recorder")

work=$(mktemp -d "$base/quarnel-kills-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/e" "$work/f"
printf 'E %s 2049M\nF %s 2049M\n' "$work/e" "$work/f" > "$work/drives"
export QUARNEL_DRIVES=$work/drives
cd "$work"
"$recorder" format EF || { echo "format failed" >&2; exit 1; }

failed=0 due=0 kept=0 late=0 keptlate=0 wrong=0 errors=0 restarts=0
start=$(date +%s)
for ((i = 1; i <= kills; i++)); do
  # Rates from 10 MB/s up: a slow recorder spends seconds in one track,
  # which only the blocks taken back at the next start keep.
  r=$((10 + RANDOM % (rate > 10 ? rate - 9 : 1)))
  "$recorder" record EF "$i" "$r" > "record$i.log" &
  pid=$!
  # 0.3 to 2.3 s, after the start-up of the recorder itself.
  sleep "$(printf '%d.%03d' $((RANDOM % 2)) $((RANDOM % 1000)))"
  sleep 0.3
  killed_at=$(date +%s%3N)
  kill -KILL "$pid"
  wait "$pid" 2>/dev/null
  if grep -q "restart failed" "record$i.log"; then
    echo "kill $i: the recorder could not start"; failed=$((failed + 1)); restarts=$((restarts + 1))
    continue
  fi
  out=$("$recorder" check EF "record$i.log" "$killed_at" verified)
  rc=$?
  echo "kill $i: $(grep -c '^written' "record$i.log") blocks written at $r MB/s; $out"
  [ $rc -eq 0 ] || failed=$((failed + 1))
  case $out in *"restart failed"*) restarts=$((restarts + 1)); continue ;; esac
  set -- $(echo "$out" | sed -E 's/.* ([0-9]+) read errors, ([0-9]+) wrong bytes; ([0-9]+) of ([0-9]+) .* ([0-9]+) of ([0-9]+) written later.*/\1 \2 \3 \4 \5 \6/')
  errors=$((errors + $1)); wrong=$((wrong + $2)); kept=$((kept + $3)); due=$((due + $4))
  keptlate=$((keptlate + $5)); late=$((late + $6))
done
echo "kill campaign: $kills kills in $(( $(date +%s) - start )) s at 10 to $rate MB/s: $failed failed," \
     "$restarts failed restarts, $wrong wrong bytes, $errors read errors;" \
     "$kept of $due blocks written a second before a kill kept," \
     "$keptlate of $late written in the last second kept"
[ $failed -eq 0 ]
