#!/usr/bin/env python3
"""Runs imagelib_render_bench and the same work in ImageMagick and netpbm on the same
4000 x 3000 picture, and prints nanoseconds per pixel for both and their ratio.

    compare.py BUILD_DIR [--skip-netpbm] [--skip-imagemagick] [--timeout SECONDS]

The same work: Floyd-Steinberg remapping to the fixed palettes (the 216-entry default
table, the 16 VGA colours, black and white) and quantisation to 236 colours with diffusion.
The outside tools' figures include reading and writing the PPM file; the library's do not
include decoding (the picture is decoded once, outside the timing), so the comparison
leans a little in the library's favour. Each outside run is timed best of three.

pnmremap -fs slows down with the number of distinct colours it has seen (over four
microseconds a pixel on a 1000 x 750 piece, and far more on the whole picture), so netpbm is
timed on the middle 1000 x 750 of the same picture; its figure is still per pixel.
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

PIXELS = 4000 * 3000


def default_table():
    t = []
    for i in range(192):
        k = (i >> 2) & 7
        t.append(((i >> 5) * 51, 36 * k + (k >> 1), (i & 3) * 85))
    for i in range(192, 208):
        v = 17 * (i - 192)
        t.append((v, v, v))
    t.append((192, 192, 192))
    for i in range(209, 216):
        b = i - 208
        t.append((128 * ((b >> 2) & 1), 128 * ((b >> 1) & 1), 128 * (b & 1)))
    return t


VGA16 = [(0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128),
         (0, 128, 128), (128, 128, 128), (192, 192, 192), (255, 0, 0), (0, 255, 0),
         (255, 255, 0), (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255)]
BLACK_WHITE = [(0, 0, 0), (255, 255, 255)]


def write_map(path, colours):
    with open(path, "wb") as f:
        f.write(b"P6\n%d 1\n255\n" % len(colours))
        f.write(bytes(c for rgb in colours for c in rgb))


def best_of(command, runs, timeout):
    best = None
    for _ in range(runs):
        start = time.perf_counter()
        try:
            subprocess.run(command, shell=True, check=True, timeout=timeout,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        except subprocess.TimeoutExpired:
            return None
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return best


def ours(bench):
    out = subprocess.run([bench, "--benchmark_format=json",
                          "--benchmark_filter=BM_Render|BM_Progressive|BM_DecodeOnly|BM_Pan"],
                         check=True, capture_output=True, text=True).stdout
    figures = {}
    for b in json.loads(out)["benchmarks"]:
        figures[b["name"]] = b["ns_per_px"] * 1e9
    return figures


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--skip-netpbm", action="store_true")
    ap.add_argument("--skip-imagemagick", action="store_true")
    ap.add_argument("--timeout", type=float, default=600)
    ap.add_argument("--netpbm-piece", default="1000x750",
                    help="WxH from the middle of the picture for netpbm (0x0: the whole)")
    args = ap.parse_args()
    bench = os.path.join(args.build, "bin", "imagelib_render_bench")

    figures = ours(bench)
    print("%-60s %10s" % ("imagelib_render_bench", "ns/pixel"))
    for name, ns in figures.items():
        print("%-60s %10.2f" % (name, ns))
    print()

    with tempfile.TemporaryDirectory() as tmp:
        pic = os.path.join(tmp, "picture.ppm")
        subprocess.run([bench, "--write-ppm", pic], check=True)
        maps = {"default": default_table(), "vga": VGA16, "bw": BLACK_WHITE}
        for name, colours in maps.items():
            write_map(os.path.join(tmp, name + ".ppm"), colours)
        m = lambda name: os.path.join(tmp, name + ".ppm")
        pw, ph = (int(v) for v in args.netpbm_piece.split("x"))
        piece, piece_pixels = pic, PIXELS
        if pw > 0 and ph > 0:
            piece = m("piece")
            subprocess.run("pamcut -left %d -top %d -width %d -height %d %s > %s" %
                           ((4000 - pw) // 2, (3000 - ph) // 2, pw, ph, pic, piece),
                           shell=True, check=True)
            piece_pixels = pw * ph
        work = [
            ("8-bit display, default table", "BM_Render/bpp:8/dither:2/zoom%:100/iterations:3",
             "convert %s -dither FloydSteinberg -remap %s ppm:-" % (pic, m("default")),
             "pnmremap -fs -mapfile=%s %s" % (m("default"), piece)),
            ("8-bit display, optimized palette (236)", "BM_Render/bpp:8/dither:1/zoom%:100/iterations:3",
             "convert %s -dither FloydSteinberg -colors 236 ppm:-" % pic,
             "pnmcolormap 236 %s > %s && pnmremap -fs -mapfile=%s %s" % (piece, m("q"), m("q"), piece)),
            ("4-bit display, VGA 16", "BM_Render/bpp:4/dither:2/zoom%:100/iterations:3",
             "convert %s -dither FloydSteinberg -remap %s ppm:-" % (pic, m("vga")),
             "pnmremap -fs -mapfile=%s %s" % (m("vga"), piece)),
            ("1-bit display, black and white", "BM_Render/bpp:1/dither:2/zoom%:100/iterations:3",
             "convert %s -dither FloydSteinberg -remap %s ppm:-" % (pic, m("bw")),
             "pnmremap -fs -mapfile=%s %s" % (m("bw"), piece)),
        ]
        print("%-40s %10s %12s %8s %12s %8s" %
              ("work", "ours ns/px", "IM ns/px", "IM/ours", "netpbm ns/px", "pbm/ours"))
        for label, key, im, pbm in work:
            mine = figures.get(key)
            im_ns = pbm_ns = None
            if not args.skip_imagemagick:
                t = best_of(im, 3, args.timeout)
                im_ns = t * 1e9 / PIXELS if t is not None else None
            if not args.skip_netpbm:
                t = best_of(pbm, 1, args.timeout)
                pbm_ns = t * 1e9 / piece_pixels if t is not None else None

            def cell(v):
                return "%12.2f" % v if v is not None else "%12s" % "-"

            def ratio(v):
                return "%8.2f" % (v / mine) if v is not None and mine else "%8s" % "-"

            print("%-40s %10.2f %s %s %s %s" % (label, mine or 0, cell(im_ns), ratio(im_ns),
                                                 cell(pbm_ns), ratio(pbm_ns)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
