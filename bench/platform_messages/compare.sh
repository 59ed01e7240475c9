#!/bin/sh
# Runs the message benchmark and prints each round trip beside the pipe round trip of the
# same kind (the system's floor for a blocking hand-over) and the goal (10 us across threads,
# 30 us across processes); then the row-by-row drawing figures per row.
#   bench/platform_messages/compare.sh [BUILD_DIR]     (default: build)
set -eu
build=${1:-build}
bench=$build/bin/platform_messages_bench
rows=$build/bin/platform_rows_bench
[ -x "$bench" ] || { echo "no $bench: build the target platform_messages_bench" >&2; exit 1; }
json=$(mktemp)
trap 'rm -f "$json" "$json.rows"' EXIT
"$bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_out="$json" --benchmark_out_format=json > /dev/null
[ -x "$rows" ] && "$rows" --benchmark_out="$json.rows" --benchmark_out_format=json > /dev/null 2>&1
python3 - "$json" "$json.rows" <<'PY'
import json, os, sys
scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}
med = {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("aggregate_name") == "median":
        med[b["run_name"].split("/")[0]] = b["real_time"] * scale[b["time_unit"]]
rows = [
    ("BM_SendCrossThread", "BM_PipeCrossThread", 10),
    ("BM_SendCrossThreadCopyData", "BM_PipeCrossThread", 10),
    ("BM_SendCrossThreadAfterIdle", "BM_PipeCrossThread", None),
    ("BM_SendCrossProcess", "BM_PipeCrossProcess", 30),
    ("BM_SendCrossProcessCopyData", "BM_PipeCrossProcess", 30),
    ("BM_SendCrossProcessAfterIdle", "BM_PipeCrossProcess", None),
]
print(f"{'round trip':32}{'median us':>10}{'pipe us':>9}{'goal us':>9}")
for name, floor, goal in rows:
    if name in med:
        print(f"{name:32}{med[name]:10.2f}{med.get(floor, float('nan')):9.2f}{goal if goal else '':>9}")
if os.path.exists(sys.argv[2]):
    print("\ndrawing row by row (us per row; flat when the cost grows with the rows drawn)")
    for b in json.load(open(sys.argv[2]))["benchmarks"]:
        if "items_per_second" in b:
            print(f"  {b['name']:52}{1e6 / b['items_per_second']:8.3f}")
        else:
            print(f"  {b['name']:52}{b['real_time'] * scale[b['time_unit']] / 1e3:8.1f} ms in all")
PY
