#!/bin/sh
# Runs the message benchmark and prints each round trip beside the pipe round trip of the
# same kind (the system's floor for a blocking hand-over) and the goal (10 us across threads,
# 30 us across processes): the wall time and the CPU of both sides (every thread of the
# sending process and the receiving process; a waiting side may spin), medians of five
# repetitions with their range, and the ratios ours / pipe. The "after idle" rows count the
# CPU of the whole iteration, the receiver's millisecond of idling included. Then the
# row-by-row drawing figures per row. All in process: there is no outside tool to set
# against a window message.
#   bench/platform_messages/compare.sh [BUILD_DIR]     (default: build)
set -eu
build=${1:-build}
bench=$build/bin/platform_messages_bench
rows=$build/bin/platform_rows_bench
[ -x "$bench" ] || { echo "no $bench: build the target platform_messages_bench" >&2; exit 1; }
json=$(mktemp)
trap 'rm -f "$json" "$json.rows"' EXIT
"$bench" --benchmark_repetitions=5 --benchmark_out="$json" --benchmark_out_format=json > /dev/null
[ -x "$rows" ] && "$rows" --benchmark_out="$json.rows" --benchmark_out_format=json > /dev/null 2>&1
echo "# load: $(uptime | sed 's/.*load/load/')"
python3 - "$json" "$json.rows" <<'PY'
import json, os, statistics, sys
scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}
runs = {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("run_type") == "iteration":
        runs.setdefault(b["run_name"].split("/")[0], []).append(
            (b["real_time"] * scale[b["time_unit"]], b.get("cpu_us", float("nan"))))
def fig(name, i):
    v = [r[i] for r in runs.get(name, [])]
    if not v:
        return float("nan"), "-"
    m = statistics.median(v)
    return m, f"{m:.2f} [{min(v):.2f}-{max(v):.2f}]"
rows = [
    ("BM_SendCrossThread", "BM_PipeCrossThread", 10),
    ("BM_SendCrossThreadCopyData", "BM_PipeCrossThread", 10),
    ("BM_SendCrossThreadAfterIdle", "BM_PipeCrossThread", None),
    ("BM_SendCrossProcess", "BM_PipeCrossProcess", 30),
    ("BM_SendCrossProcessCopyData", "BM_PipeCrossProcess", 30),
    ("BM_SendCrossProcessAfterIdle", "BM_PipeCrossProcess", None),
]
print(f"{'round trip':30}{'wall us':>22}{'pipe wall us':>22}{'ratio':>8}{'cpu us, both':>22}{'pipe cpu us':>22}{'ratio':>8}{'goal us':>8}")
for name, floor, goal in rows:
    if name not in runs:
        continue
    w, wt = fig(name, 0)
    pw, pwt = fig(floor, 0)
    c, ct = fig(name, 1)
    pc, pct = fig(floor, 1)
    # An idle receiver's rows have no pipe row of their kind: no ratio.
    wr, cr = (f"{w / pw:8.2f}", f"{c / pc:8.2f}") if goal else ("       -", "       -")
    print(f"{name[3:]:30}{wt:>22}{pwt:>22}{wr}{ct:>22}{pct:>22}{cr}{goal if goal else '':>8}")
if os.path.exists(sys.argv[2]):
    print("\ndrawing row by row (us per row; flat when the cost grows with the rows drawn)")
    for b in json.load(open(sys.argv[2]))["benchmarks"]:
        if "items_per_second" in b:
            print(f"  {b['name']:52}{1e6 / b['items_per_second']:8.3f}")
        else:
            print(f"  {b['name']:52}{b['real_time'] * scale[b['time_unit']] / 1e3:8.1f} ms in all")
PY
