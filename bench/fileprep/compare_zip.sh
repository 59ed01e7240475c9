#!/bin/sh
# Side by side on this machine: the preparation benchmark (medians of its repetitions), and
# zip on the same files in the same run, each timed five times with the median taken:
# `zip -r -9` and `zip -r -6` against the first preparation at levels 9 and 6, and
# `zip -9` of the ten changed files against a preparation after ten changes.
#   bench/fileprep/compare_zip.sh [BUILD_DIR]     (default: build)
set -eu
build=${1:-build}
bench=$build/bin/fileprep_bench
[ -x "$bench" ] || { echo "no $bench: build the target fileprep_bench" >&2; exit 1; }
command -v zip > /dev/null || { echo "zip is not installed" >&2; exit 1; }
base=${FILEPREP_BENCH_DIR:-/tmp/fileprep_bench}
export FILEPREP_BENCH_DIR=$base
json=$(mktemp)
"$bench" --benchmark_out="$json" --benchmark_out_format=json --benchmark_report_aggregates_only=true
site=$base/site
ten=""
for i in 0 1 2 3 4 5 6 7 8 9; do ten="$ten dir$((i * 97 % 20))/page$((i * 97)).htm"; done
zipfile=$(mktemp -u /tmp/fileprep_bench_XXXXXX.zip)
times=$(mktemp)
for round in 1 2 3 4 5; do
  for job in r9 r6 ten; do
    rm -f "$zipfile"
    start=$(date +%s.%N)
    case $job in
      r9) (cd "$site" && zip -r -9 -q "$zipfile" . -x '_a_c_c_t*' -x done) ;;
      r6) (cd "$site" && zip -r -6 -q "$zipfile" . -x '_a_c_c_t*' -x done) ;;
      ten) (cd "$site" && zip -9 -q "$zipfile" $ten) ;;
    esac
    end=$(date +%s.%N)
    echo "$job $start $end" >> "$times"
  done
done
rm -f "$zipfile"
python3 - "$json" "$times" <<'PY'
import json, statistics, sys
data = json.load(open(sys.argv[1]))
ours = {b["run_name"]: b["real_time"] for b in data["benchmarks"] if b.get("aggregate_name") == "median"}
zips = {}
for line in open(sys.argv[2]):
    job, start, end = line.split()
    zips.setdefault(job, []).append((float(end) - float(start)) * 1000)
zip_ms = {job: statistics.median(v) for job, v in zips.items()}
rows = [("first preparation, level 9", "BM_PrepareFirstTime/9/iterations:1/repeats:5", "r9", "zip -r -9"),
        ("first preparation, level 6", "BM_PrepareFirstTime/6/iterations:1/repeats:5", "r6", "zip -r -6"),
        ("after ten changed files", "BM_PrepareAfterTenChanges/iterations:1/repeats:5", "ten", "zip -9 of the ten"),
        ("unchanged", "BM_PrepareUnchanged/iterations:1/repeats:5", "r9", "zip -r -9")]
print(f"{'work':30} {'ours ms':>10} {'tool':>20} {'tool ms':>10} {'ratio':>6}")
for label, name, job, tool in rows:
    if name in ours and job in zip_ms:
        print(f"{label:30} {ours[name]:10.1f} {tool:>20} {zip_ms[job]:10.1f} {ours[name] / zip_ms[job]:6.2f}")
PY
rm -f "$json" "$times"
