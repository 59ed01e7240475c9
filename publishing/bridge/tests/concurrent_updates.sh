#!/bin/bash
# Several `publish update` runs at once, each with its own application folder, site and
# destination, on one desktop: each bridge must talk to the engine it started and no other,
# so every run answers status 1 and leaves its own destination equal to its own site.
# Skips (77) when the host, the bridge or the engine is not built.
#   concurrent_updates.sh BUILD WORK [RUNS [ROUNDS]]
set -u
build=$1 work=$2 runs=${3:-4} rounds=${4:-4}
. "$(dirname "$0")/../../../testing/shell/publish_env.sh"
publish_env "$build" "$work"
for k in $(seq 1 "$runs"); do
  "$publish" setup "$work/app$k" --destination "$work/live$k" > /dev/null || { echo "FAIL: setup $k"; exit 1; }
  mkdir -p "$work/site$k"
  for i in $(seq 1 20); do echo "page $k.$i" > "$work/site$k/p$i.html"; done
done
failed=0
for r in $(seq 1 "$rounds"); do
  pids=()
  for k in $(seq 1 "$runs"); do
    echo "round $r of run $k" > "$work/site$k/changed.html"
    timeout 60 "$publish" update "$work/app$k" "$work/site$k" > "$work/out$k" 2>&1 &
    pids+=($!)
  done
  for k in $(seq 1 "$runs"); do
    wait "${pids[$((k - 1))]}"
    rc=$?
    if [ $rc -ne 0 ] || ! grep -q "^status 1" "$work/out$k" ||
      ! diff -rq -x '_a_c_c_t.*' "$work/site$k" "$work/live$k" > /dev/null; then
      failed=$((failed + 1))
      echo "round $r, run $k (exit $rc): $(grep -E '^status' "$work/out$k")"
    fi
  done
done
total=$((runs * rounds))
echo "$((total - failed)) passed, $failed failed"
[ $failed -eq 0 ]
