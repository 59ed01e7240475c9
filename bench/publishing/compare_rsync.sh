#!/usr/bin/env bash
# Publishing against rsync, whole process against whole process, on the benchmark site of
# 1000 files and 100 MB (made by publish_bench under $PUBLISH_BENCH_DIR, by default
# /tmp/publish_bench): the example host `publish` (launcher, bridge, engine, preparation and
# the folder destination, in their own processes) publishing the whole site into an empty
# folder and an update after ten same-size changes, against `rsync -a --delete` doing the
# same into its own folder. Our folder destination writes every file back to the disk
# before it is renamed into place, so rsync runs with --fsync beside plain rsync. Every
# timed run on both sides starts with what is pending written back (sync), untimed.
# Then, labelled as such, the in-process benchmark.
#   bench/publishing/compare_rsync.sh [build folder]
set -euo pipefail
build=${1:-build}
. "$(dirname "$0")/../common/lib.sh"
need "$build/bin/publish" "$build/bin/publish_bench" rsync
base=${PUBLISH_BENCH_DIR:-/tmp/publish_bench}
export PUBLISH_BENCH_DIR=$base
# Makes the site when it is not there yet (and gives the in-process figures, shown last).
"$build/bin/publish_bench" --benchmark_report_aggregates_only=true > "$tmp/inprocess.txt" 2>&1
site=$base/site live=$base/host_live dest=$base/rsync app=$tmp/app
export TIDEWELL_DESKTOP=$tmp/desktop
mkdir -p "$TIDEWELL_DESKTOP"
"$build/bin/publish" setup "$app" --destination "$live" > /dev/null
publish="'$build/bin/publish'"
rsync="rsync -a --delete --exclude '_a_c_c_t*'"

for fsync in "" " --fsync"; do
  paired --label "whole site into an empty folder (1000 files, 100 MB)" --ours-name publish --tool-name "rsync$fsync" \
    --ours-prep "rm -rf '$live'; sync" --ours "$publish publish '$app' '$site' < /dev/null > /dev/null 2>&1" \
    --tool-prep "rm -rf '$dest'; sync" --tool "$rsync$fsync '$site/' '$dest/'"
done

# Ten changes: before each run on either side the same ten files get other bytes of the same
# size and a later time (rsync's quick check looks at the time in whole seconds).
"$build/bin/publish" publish "$app" "$site" < /dev/null > /dev/null 2>&1
rsync -a --delete --exclude '_a_c_c_t*' "$site/" "$dest/"
echo 0 > "$tmp/round"
cat > "$tmp/change_ten.sh" <<SH
set -e
n=\$(( \$(cat '$tmp/round') + 1 )); echo \$n > '$tmp/round'
for i in 0 1 2 3 4 5 6 7 8 9; do
  f="$site/dir\$((i * 97 % 20))/page\$((i * 97)).htm"
  printf 'changed %s' "\$n" | dd of="\$f" bs=1 seek=100 conv=notrunc status=none
  touch -d "@\$(( $(date +%s) + 10 * n ))" "\$f"
done
sync
SH
for fsync in "" " --fsync"; do
  paired --label "update after ten changes" --ours-name publish --tool-name "rsync$fsync" \
    --ours-prep "sh '$tmp/change_ten.sh'" --ours "$publish update '$app' '$site' < /dev/null > /dev/null 2>&1" \
    --tool-prep "sh '$tmp/change_ten.sh'" --tool "$rsync$fsync '$site/' '$dest/'"
done
"$build/bin/publish" update "$app" "$site" < /dev/null > /dev/null 2>&1  # the tool's last change too
diff -r --exclude '_a_c_c_t*' "$site" "$live" > /dev/null && echo "   our destination holds the site" ||
  echo "   our destination differs from the site"

echo "-- in process (publish_bench, the launcher called in its own process; not comparable to the rows above):"
grep -E "median" "$tmp/inprocess.txt" || cat "$tmp/inprocess.txt"
