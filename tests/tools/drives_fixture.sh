# Sourced by the tool tests: quarnel_drives LETTER... makes a work folder
# with a capacity drive of 2300 MB per letter, points the drive table at it
# and goes there; fail counts a failure; finish NAME ends the test.
# KEEP=1 keeps the work folder.
work=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
quarnel_drives() {
  local letter
  for letter in "$@"; do
    mkdir -p "$work/$letter"
    printf '%s  %s  2300M\n' "$letter" "$work/$letter" >> "$work/drives"
  done
  export QUARNEL_DRIVES=$work/drives
  cd "$work" || exit 1
}
finish() {
  if [ "$failures" -eq 0 ]; then echo "$1: all passed"; exit 0; fi
  exit 1
}
