#!/bin/sh
# Runs the preparation benchmark, then times `zip -r -9` of the same folder, and prints
# the ratio of the first preparation's time to zip's.
#   bench/fileprep/compare_zip.sh [BUILD_DIR]     (default: build)
set -eu
build=${1:-build}
bench=$build/bin/fileprep_bench
[ -x "$bench" ] || { echo "no $bench: build the target fileprep_bench" >&2; exit 1; }
base=${FILEPREP_BENCH_DIR:-/tmp/fileprep_bench}
export FILEPREP_BENCH_DIR=$base
json=$(mktemp)
"$bench" --benchmark_out="$json" --benchmark_out_format=json
zipfile=$(mktemp -u /tmp/fileprep_bench_XXXXXX.zip)
start=$(date +%s.%N)
(cd "$base/site" && zip -r -9 -q "$zipfile" . -x '_a_c_c_t*' -x done)
end=$(date +%s.%N)
rm -f "$zipfile"
python3 - "$json" "$start" "$end" <<'PY'
import json, sys
data = json.load(open(sys.argv[1]))
zip_ms = (float(sys.argv[3]) - float(sys.argv[2])) * 1000
times = {b["name"]: b["real_time"] for b in data["benchmarks"]}
first = times.get("BM_PrepareFirstTime/iterations:3")
same = times.get("BM_PrepareUnchanged/iterations:5")
print(f"zip -r -9:             {zip_ms:9.1f} ms")
if first: print(f"prepare, first time:   {first:9.1f} ms   ratio to zip {first / zip_ms:5.2f}")
if same:  print(f"prepare, unchanged:    {same:9.1f} ms   ratio to zip {same / zip_ms:5.2f}")
PY
rm -f "$json"
