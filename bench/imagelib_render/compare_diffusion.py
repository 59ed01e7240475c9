#!/usr/bin/env python3
"""Times imagelib_diffusion_bench beside libjpeg-turbo's quantizers on the same 4000 x 3000
picture and prints nanoseconds per pixel for both and their ratio.

    compare_diffusion.py BUILD_DIR [--runs N]

libjpeg-turbo's figure is the time of `djpeg -map MAP -dither fs` (fixed palettes) or
`djpeg -colors 236 -dither fs` (its two-pass quantizer, palette included) less the time of
`djpeg` alone on the same JPEG file (its decode), each the median of N runs, per pixel. Ours
is the conversion of the picture's rows for the display, palette computation included for
the optimized palette.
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


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--runs", type=int, default=5)
    args = ap.parse_args()
    bench = os.path.join(args.build, "bin", "imagelib_diffusion_bench")
    out = subprocess.run([bench, "--benchmark_format=json", "--benchmark_repetitions=3",
                          "--benchmark_report_aggregates_only=true"],
                         check=True, capture_output=True, text=True).stdout
    ours = {b["run_name"]: b["ns_per_px"] * 1e9 for b in json.loads(out)["benchmarks"]
            if b.get("aggregate_name") == "median"}
    with tempfile.TemporaryDirectory() as tmp:
        pic, jpg = os.path.join(tmp, "p.ppm"), os.path.join(tmp, "p.jpg")
        subprocess.run([bench, "--write-ppm", pic], check=True)
        subprocess.run("cjpeg -quality 95 %s > %s" % (pic, jpg), shell=True, check=True)
        cube = [(51 * r, 51 * g, 51 * b) for r in range(6) for g in range(6) for b in range(6)]
        maps = {"default": default_table(), "cube": cube, "vga": VGA16}
        for name, colours in maps.items():
            write_map(os.path.join(tmp, name + ".ppm"), colours)
        decode = median_time("djpeg -ppm %s" % jpg, args.runs)
        work = [
            ("8-bit display, default table", "BM_DiffuseDefaultTable", "-map %s/default.ppm" % tmp),
            ("8-bit display, cube", "BM_DiffuseCube", "-map %s/cube.ppm" % tmp),
            ("8-bit display, optimized palette (236)", "BM_DiffuseOptimized", "-colors 236"),
            ("4-bit display, VGA 16", "BM_DiffuseVga16", "-map %s/vga.ppm" % tmp),
        ]
        print("djpeg decode alone: %.1f ms" % (decode * 1e3))
        print("%-40s %12s %14s %16s" % ("work", "ours ns/px", "djpeg ns/px", "ours/djpeg"))
        for label, key, options in work:
            t = median_time("djpeg -dither fs %s %s" % (options, jpg), args.runs)
            theirs = (t - decode) * 1e9 / PIXELS
            mine = ours.get(key)
            ratio = "%16.2f" % (mine / theirs) if mine and theirs > 0 else "%16s" % "-"
            print("%-40s %12.2f %14.2f %s" % (label, mine or 0, theirs, ratio))
    return 0


if __name__ == "__main__":
    sys.exit(main())
