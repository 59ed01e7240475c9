#!/bin/bash
# Fuzzes one libFuzzer program for a bounded time from its corpus, the inputs it finds kept
# in a scratch folder (the seeds stay as they are). A corpus folder that is missing is
# skipped with a note, and fails the run when CI=true; folders after --optional may be
# absent. Exit status 0 when the time ran out without a failure.
#   run_fuzzer.sh PROGRAM SECONDS WORK CORPUS... [--optional FOLDER...]
set -u
program=$1 seconds=$2 work=$3
shift 3
folders=() optional=0 missing=0
for f in "$@"; do
  if [ "$f" = --optional ]; then optional=1; continue; fi
  if [ -d "$f" ]; then
    folders+=("$f")
  elif [ "$optional" = 0 ]; then
    echo "corpus folder missing: $f"
    missing=1
  fi
done
[ "$missing" = 1 ] && [ "${CI:-}" = true ] && exit 1
rm -rf "$work" && mkdir -p "$work/found" "$work/artifacts"
"$program" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 -print_final_stats=1 \
  -artifact_prefix="$work/artifacts/" "$work/found" "${folders[@]}"
