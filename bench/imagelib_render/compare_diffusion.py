#!/usr/bin/env python3
"""Times imagelib_diffusion_bench beside libjpeg-turbo's quantizers on the same 4000 x 3000
picture and prints nanoseconds per pixel for both and their ratio.

    compare_diffusion.py BUILD_DIR [--runs N] [--rounds R]

libjpeg-turbo's figure is the time of `djpeg -map MAP -dither fs` (fixed palettes) or
`djpeg -colors 236 -dither fs` (its two-pass quantizer, palette included) less the time of
`djpeg` alone on the same JPEG file (its decode), each the median of N runs, per pixel. Ours
is the conversion of the picture's rows for the display, palette computation included for
the optimized palette, the median of 3 repetitions. Each case is timed on both sides one
right after the other, so that both see the same load on a shared machine; with R rounds
the whole comparison runs R times and the spread of each ratio over the rounds is printed.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from compare import VGA16, default_table, write_map  # noqa: E402

PIXELS = 4000 * 3000


def median_time(command, runs):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(command, shell=True, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def ours_ns(bench, key):
    out = subprocess.run([bench, "--benchmark_filter=^%s$" % key, "--benchmark_format=json",
                          "--benchmark_repetitions=3", "--benchmark_report_aggregates_only=true"],
                         check=True, capture_output=True, text=True).stdout
    for b in json.loads(out)["benchmarks"]:
        if b.get("aggregate_name") == "median":
            return b["ns_per_px"] * 1e9
    return None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--rounds", type=int, default=1)
    args = ap.parse_args()
    bench = os.path.join(args.build, "bin", "imagelib_diffusion_bench")
    work = [
        ("8-bit display, default table", "BM_DiffuseDefaultTable", "-map %s/default.ppm"),
        ("8-bit display, cube", "BM_DiffuseCube", "-map %s/cube.ppm"),
        ("8-bit display, optimized palette (236)", "BM_DiffuseOptimized", "-colors 236"),
        ("4-bit display, VGA 16", "BM_DiffuseVga16", "-map %s/vga.ppm"),
    ]
    ratios = {label: [] for label, _, _ in work}
    with tempfile.TemporaryDirectory() as tmp:
        pic, jpg = os.path.join(tmp, "p.ppm"), os.path.join(tmp, "p.jpg")
        subprocess.run([bench, "--write-ppm", pic], check=True)
        subprocess.run("cjpeg -quality 95 %s > %s" % (pic, jpg), shell=True, check=True)
        cube = [(51 * r, 51 * g, 51 * b) for r in range(6) for g in range(6) for b in range(6)]
        maps = {"default": default_table(), "cube": cube, "vga": VGA16}
        for name, colours in maps.items():
            write_map(os.path.join(tmp, name + ".ppm"), colours)
        for round_ in range(args.rounds):
            if args.rounds > 1:
                print("round %d of %d" % (round_ + 1, args.rounds))
            decode = median_time("djpeg -ppm %s" % jpg, args.runs)
            print("djpeg decode alone: %.1f ms" % (decode * 1e3))
            print("%-40s %12s %14s %16s" % ("work", "ours ns/px", "djpeg ns/px", "ours/djpeg"))
            for label, key, options in work:
                mine = ours_ns(bench, key)
                opts = options % tmp if "%s" in options else options
                t = median_time("djpeg -dither fs %s %s" % (opts, jpg), args.runs)
                theirs = (t - decode) * 1e9 / PIXELS
                if mine and theirs > 0:
                    ratios[label].append(mine / theirs)
                    ratio = "%16.2f" % (mine / theirs)
                else:
                    ratio = "%16s" % "-"
                print("%-40s %12.2f %14.2f %s" % (label, mine or 0, theirs, ratio))
    if args.rounds > 1:
        print("ratio over %d rounds: median (lowest .. highest)" % args.rounds)
        for label, _, _ in work:
            r = ratios[label]
            if r:
                print("%-40s %8.2f (%.2f .. %.2f)" % (label, statistics.median(r), min(r), max(r)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
