#!/usr/bin/env bash
# Preparation against zip, whole process against whole process, on the benchmark site of
# 1000 files and 100 MB (made by fileprep_bench under $FILEPREP_BENCH_DIR, by default
# /tmp/fileprep_bench/site):
#   first preparation   `siteprep prepare SITE --clean --level 9` (read and sum every file,
#                       pack every file) against `zip -r -9` of the site, and the same at 6;
#   ten changes         `siteprep prepare SITE` after a commit and ten same-size changes
#                       (read and sum every file, pack the ten) against `zip -9` of the ten;
#   unchanged           `siteprep prepare SITE` with nothing changed (read and sum every
#                       file) against `sum -s` of every file (read and sum every file).
# Wall time, CPU (user + system, every thread) and peak memory; then `unzip -t` on our
# archive, and, labelled as such, the in-process benchmark.
#   bench/fileprep/compare_zip.sh [build folder]
set -euo pipefail
build=${1:-build}
. "$(dirname "$0")/../common/lib.sh"
need "$build/bin/siteprep" "$build/bin/fileprep_bench" zip unzip sum
base=${FILEPREP_BENCH_DIR:-/tmp/fileprep_bench}
export FILEPREP_BENCH_DIR=$base
site=$base/site
# Makes the site when it is not there yet (and gives the in-process figures, shown last).
"$build/bin/fileprep_bench" --benchmark_report_aggregates_only=true > "$tmp/inprocess.txt" 2>&1
siteprep="'$build/bin/siteprep'"
zipfile=$tmp/tool.zip
ten=""
for i in 0 1 2 3 4 5 6 7 8 9; do ten="$ten dir$((i * 97 % 20))/page$((i * 97)).htm"; done

for level in 9 6; do
  paired --label "first preparation, level $level (1000 files, 100 MB)" --ours-name siteprep --tool-name "zip -r -$level" \
    --ours "$siteprep prepare '$site' --clean --level $level > /dev/null" \
    --tool-prep "rm -f '$zipfile'" \
    --tool "sh -c \"cd '$site' && exec zip -r -$level -q '$zipfile' . -x '_a_c_c_t*'\""
  unzip -tq "$site/_a_c_c_t.zip" | sed 's/^/   unzip -t of ours: /'
done

# Ten changes: before each of our runs the last preparation is committed and the ten files
# get other bytes of the same size; zip packs the same ten.
cat > "$tmp/change_ten.sh" <<SH
set -e
'$build/bin/siteprep' commit '$site' > /dev/null
for f in $ten; do printf '%s' "\$(date +%N)" | dd of="$site/\$f" bs=1 seek=100 conv=notrunc status=none; done
SH
"$build/bin/siteprep" prepare "$site" --clean > /dev/null
paired --label "after ten changes (1000 files summed, 10 packed)" --ours-name siteprep --tool-name "zip -9 of the ten" \
  --ours-prep "sh '$tmp/change_ten.sh'" --ours "$siteprep prepare '$site' > /dev/null" \
  --tool-prep "rm -f '$zipfile'" --tool "sh -c \"cd '$site' && exec zip -9 -q '$zipfile' $ten\""
unzip -tq "$site/_a_c_c_t.zip" | sed 's/^/   unzip -t of ours: /'

"$build/bin/siteprep" commit "$site" > /dev/null
paired --label "unchanged (1000 files summed)" --ours-name siteprep --tool-name "sum -s of every file" \
  --ours "$siteprep prepare '$site' > /dev/null" \
  --tool "sh -c \"cd '$site' && exec sum -s dir*/*.htm > /dev/null\""
"$build/bin/siteprep" prepare "$site" --clean > /dev/null  # leaves no committed list behind

echo "-- in process (fileprep_bench, the library called in its own process; not comparable to the rows above):"
grep -E "median" "$tmp/inprocess.txt" || cat "$tmp/inprocess.txt"
