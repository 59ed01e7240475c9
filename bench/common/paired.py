#!/usr/bin/env python3
"""Times two whole processes against each other in paired, alternating runs.

Each command runs as `sh -c 'exec COMMAND'` (so redirections work and the shell is replaced
by the program it starts) under bench_time (built beside the benchmarks; BENCH_TIMER names
it): its wall time, its CPU (user + system, its own and its waited-for children's) and its
peak resident memory are taken from wait4(), as /usr/bin/time does.
Round k runs ours first when k is even and the tool first when it is odd, so that neither
side always gets the warmer cache or the quieter moment. A command given with --ours-prep or
--tool-prep runs untimed before each run of its side (to remove an output, reset a folder or
write back what is pending).

Prints one row per measure: the median and the range (min-max) of each side, and the ratio
ours / tool of the medians (below 1: ours is faster or smaller), with the machine's load
average (1 minute) at the start and the end of the pairs.

  paired.py --label TEXT --ours CMD --tool CMD [--ours-name N] [--tool-name N]
            [--runs 5] [--warmup 1] [--ours-prep CMD] [--tool-prep CMD] [--log FILE]
            [--peak-goal MIB --peak-goal-text TEXT]

--log FILE appends the row as one line of JSON, for collecting the figures of one run.
--peak-goal prints whether our median peak is within MIB (what TEXT says it is made of).
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile


def load():
    with open("/proc/loadavg") as f:
        return float(f.read().split()[0])


TIMER = os.environ.get("BENCH_TIMER", "")


def run_once(command):
    """(wall s, cpu s, peak KiB, exit status) of one run of `command`, taken by bench_time
    (BENCH_TIMER): a process forked from this one would count Python's memory as its own."""
    with tempfile.NamedTemporaryFile("r", prefix="bench_time.") as out:
        subprocess.run([TIMER, out.name, "sh", "-c", "exec " + command])
        text = out.read().split()
    if len(text) != 4:
        return 0.0, 0.0, 0, 125
    wall_ns, cpu_us, peak, status = map(int, text)
    return wall_ns / 1e9, cpu_us / 1e6, peak, status


def prep(command):
    if command:
        subprocess.run(["sh", "-c", command], check=True)


def figure(values, unit):
    med = statistics.median(values)
    return med, f"{med:.{unit}f} [{min(values):.{unit}f}-{max(values):.{unit}f}]"


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--label", required=True)
    p.add_argument("--ours", required=True)
    p.add_argument("--tool", required=True)
    p.add_argument("--ours-name", default="ours")
    p.add_argument("--tool-name", default="tool")
    p.add_argument("--ours-prep", default="")
    p.add_argument("--tool-prep", default="")
    p.add_argument("--runs", type=int, default=int(os.environ.get("BENCH_RUNS", "5")))
    p.add_argument("--warmup", type=int, default=1)
    p.add_argument("--log", default=os.environ.get("BENCH_LOG", ""))
    p.add_argument("--peak-goal", type=float, default=0)
    p.add_argument("--peak-goal-text", default="")
    a = p.parse_args()
    if not TIMER or not os.access(TIMER, os.X_OK):
        sys.exit("set BENCH_TIMER to the bench_time program (cmake --build BUILD --target bench_time)")

    sides = {"ours": (a.ours, a.ours_prep), "tool": (a.tool, a.tool_prep)}
    for _ in range(a.warmup):
        for name, (command, before) in sides.items():
            prep(before)
            if run_once(command)[3] != 0:
                sys.exit(f"{a.label}: {name} side failed: {command}")
    load_start = load()
    got = {"ours": [], "tool": []}
    for k in range(a.runs):
        for name in ("ours", "tool") if k % 2 == 0 else ("tool", "ours"):
            command, before = sides[name]
            prep(before)
            wall, cpu, peak, status = run_once(command)
            if status != 0:
                sys.exit(f"{a.label}: {name} side failed (status {status}): {command}")
            got[name].append((wall * 1000, cpu * 1000, peak / 1024))
    load_end = load()

    row = {"label": a.label, "ours": a.ours_name, "tool": a.tool_name, "runs": a.runs,
           "load": [load_start, load_end]}
    print(f"== {a.label}: {a.ours_name} / {a.tool_name}, {a.runs} pairs, load {load_start:.1f}-{load_end:.1f}")
    for i, (measure, unit) in enumerate((("wall ms", 1), ("cpu ms", 1), ("peak MiB", 1))):
        om, otext = figure([r[i] for r in got["ours"]], unit)
        tm, ttext = figure([r[i] for r in got["tool"]], unit)
        ratio = om / tm if tm > 0 else float("nan")
        key = measure.split()[0]
        row[key] = {"ours": om, "tool": tm, "ratio": ratio,
                    "ours_range": [min(r[i] for r in got["ours"]), max(r[i] for r in got["ours"])],
                    "tool_range": [min(r[i] for r in got["tool"]), max(r[i] for r in got["tool"])]}
        print(f"   {measure:9} {a.ours_name:>12} {otext:>24}   {a.tool_name:>14} {ttext:>24}   ratio {ratio:5.2f}")
    if a.peak_goal > 0:
        peak = row["peak"]["ours"]
        verdict = "within" if peak <= a.peak_goal else f"over by {100 * (peak / a.peak_goal - 1):.0f}%"
        row["peak_goal"] = {"mib": a.peak_goal, "text": a.peak_goal_text, "within": peak <= a.peak_goal}
        print(f"   peak goal {a.peak_goal:.1f} MiB ({a.peak_goal_text}): {a.ours_name} {peak:.1f} MiB, {verdict}")
    sys.stdout.flush()
    if a.log:
        with open(a.log, "a") as f:
            f.write(json.dumps(row) + "\n")


if __name__ == "__main__":
    main()
