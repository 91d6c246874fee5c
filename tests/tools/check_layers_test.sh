#!/usr/bin/env bash
# The layering check passes on the tree and catches an include that runs
# upwards, and one between the two engines side by side.
set -euo pipefail
check=$1
tree=$2
python3 "$check" "$tree"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/store" "$work/write" "$work/read"
echo '#include "store/CBlockSys.h"' > "$work/write/fine.cc"
python3 "$check" "$work"
for bad in 'store/x.cc:#include "api/CDiskGroup.h"' 'store/y.h:#include "COrvQuarnel.h"' \
           'read/z.cc:#include "write/CWTasks.h"'; do
  file=${bad%%:*}
  rm -f "$work"/store/[xy]* "$work"/read/z*
  echo "${bad#*:}" > "$work/$file"
  if python3 "$check" "$work" >/dev/null 2>&1; then
    echo "not caught: $bad" >&2
    exit 1
  fi
done
echo "layering check: ok"
