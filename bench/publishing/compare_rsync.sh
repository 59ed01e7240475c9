#!/bin/sh
# Side by side on this machine: the publishing benchmark (medians of its repetitions), and
# `rsync -a --delete SITE/ DEST/` doing the same work in the same run, five times each with
# the median taken: the whole site into an empty folder, and an update after ten changes.
# Both sides write back what is pending (sync) before each timed run.
#   bench/publishing/compare_rsync.sh [BUILD_DIR]     (default: build)
set -eu
build=${1:-build}
bench=$build/bin/publish_bench
[ -x "$bench" ] || { echo "no $bench: build the target publish_bench" >&2; exit 1; }
command -v rsync > /dev/null || { echo "rsync is not installed" >&2; exit 1; }
base=${PUBLISH_BENCH_DIR:-/tmp/publish_bench}
export PUBLISH_BENCH_DIR=$base
json=$(mktemp)
"$bench" --benchmark_out="$json" --benchmark_out_format=json --benchmark_report_aggregates_only=true
site=$base/site dest=$base/rsync
times=$(mktemp)
for round in 1 2 3 4 5; do
  rm -rf "$dest"
  sync  # as the benchmark does before each timed run
  start=$(date +%s.%N)
  rsync -a --delete --exclude '_a_c_c_t*' "$site/" "$dest/"
  end=$(date +%s.%N)
  echo "publish $start $end" >> "$times"
  for i in 0 1 2 3 4 5 6 7 8 9; do
    f="$site/dir$((i * 97 % 20))/page$((i * 97)).htm"
    printf 'rsync %s' "$round" | dd of="$f" bs=1 seek=100 conv=notrunc status=none
  done
  sync
  start=$(date +%s.%N)
  rsync -a --delete --exclude '_a_c_c_t*' "$site/" "$dest/"
  end=$(date +%s.%N)
  echo "update $start $end" >> "$times"
done
python3 - "$json" "$times" <<'PY'
import json, statistics, sys
data = json.load(open(sys.argv[1]))
ours = {b["run_name"].split("/")[0]: b["real_time"] for b in data["benchmarks"] if b.get("aggregate_name") == "median"}
rs = {}
for line in open(sys.argv[2]):
    job, start, end = line.split()
    rs.setdefault(job, []).append((float(end) - float(start)) * 1000)
pairs = [("publish", "BM_PublishWholeSite"), ("update", "BM_UpdateAfterTenChanges")]
print("%-28s %12s %12s %8s" % ("work", "engine ms", "rsync ms", "ratio"))
for job, name in pairs:
    r = statistics.median(rs[job])
    o = ours.get(name, float("nan"))
    print("%-28s %12.1f %12.1f %8.2f" % (job, o, r, o / r))
PY
rm -f "$json" "$times"
