#!/usr/bin/env bash
# run_fuzzer.sh TARGET SEEDS WORK SECONDS
#
# Runs a libFuzzer target for SECONDS from the seed corpus SEEDS, which it
# leaves unchanged (new inputs go to WORK/corpus), prints its figures, and
# fails on any finding: the input that shows it is left in WORK.
set -u
target=$1 seeds=$2 work=$3 seconds=$4
rm -rf "$work"
mkdir -p "$work/corpus"
# The drive goes on tmpfs where there is one: the volume code syncs what it
# writes, which on a disk would cost most of the run.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
"$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$work/" "$work/corpus" "$seeds" 2> "$work/log"
rc=$?
echo "$(basename "$target"): $(grep -E '^stat::(number_of_executed_units|average_exec_per_sec|new_units_added)' "$work/log" | tr '\n' ' ')"
if [ "$rc" -ne 0 ]; then
  tail -n 80 "$work/log"
  ls "$work" | grep -E '^(crash|leak|timeout|oom|slow-unit)-' | sed "s|^|finding: $work/|"
fi
exit "$rc"
