#!/usr/bin/env python3
"""Rendering with diffusion against ImageMagick and netpbm, whole process against whole
process, in paired alternating runs (bench/common/paired.py), on the same 4000 x 3000
picture: `mlwrender p.bmp out.bmp --bpp B --dither N` (read the 24-bit BMP from disk in the
host's 4096-byte chunks, reduce it to the display's palette with Floyd-Steinberg diffusion,
write the BMP) against `convert p.bmp -dither FloydSteinberg -remap MAP BMP3:out.bmp` with
the same fixed palette (the 216-entry default table, the 16 VGA colours, black and white),
and against `convert ... -colors 236` for the optimized palette (ImageMagick's own
quantizer: not the same work, and labelled so).

netpbm (`bmptopnm | pnmremap -fs -mapfile=MAP | ppmtobmp`) does the same work with the same
palettes, but pnmremap -fs slows down with the number of distinct colours it has seen (over
four microseconds a pixel), so it runs on the middle 1000 x 750 of the picture, on both sides
(--netpbm-piece 0x0: the whole picture; --skip-netpbm leaves it out).

    compare.py BUILD_DIR [--runs N] [--skip-netpbm] [--skip-imagemagick] [--netpbm-piece WxH]
"""
import argparse
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
PAIRED = os.path.join(HERE, "..", "common", "paired.py")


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


def paired(runs, label, ours_cmd, tool_cmd, tool_name):
    subprocess.run([sys.executable, PAIRED, "--runs", str(runs), "--label", label, "--ours-name", "mlwrender",
                    "--tool-name", tool_name, "--ours", ours_cmd, "--tool", tool_cmd], check=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--runs", type=int, default=int(os.environ.get("BENCH_RUNS", "5")))
    ap.add_argument("--skip-netpbm", action="store_true")
    ap.add_argument("--skip-imagemagick", action="store_true")
    ap.add_argument("--netpbm-piece", default="1000x750",
                    help="WxH from the middle of the picture for netpbm (0x0: the whole)")
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    mlwrender = os.path.join(build, "bin", "mlwrender")
    os.environ.setdefault("BENCH_TIMER", os.path.join(build, "bin", "bench_time"))
    print(f"# compare.py on {os.cpu_count()} processors, load {open('/proc/loadavg').read().strip()}")

    with tempfile.TemporaryDirectory() as tmp:
        m = lambda name: os.path.join(tmp, name + ".ppm")
        pic = m("picture")
        subprocess.run([os.path.join(build, "bin", "imagelib_render_bench"), "--write-ppm", pic], check=True)
        bmp = os.path.join(tmp, "picture.bmp")
        subprocess.run(f"ppmtobmp -windows -bpp 24 {pic} > {bmp} 2> /dev/null", shell=True, check=True)
        for name, colours in {"default": default_table(), "vga": VGA16, "bw": BLACK_WHITE}.items():
            write_map(m(name), colours)
        pw, ph = (int(v) for v in args.netpbm_piece.split("x"))
        piece = bmp
        if pw > 0 and ph > 0:
            piece = os.path.join(tmp, "piece.bmp")
            subprocess.run(f"pamcut -left {(4000 - pw) // 2} -top {(3000 - ph) // 2} -width {pw} -height {ph} {pic}"
                           f" | ppmtobmp -windows -bpp 24 > {piece} 2> /dev/null", shell=True, check=True)
        ours = lambda src, opts: f"'{mlwrender}' '{src}' '{tmp}/ours.bmp' {opts} --chunk 4096 > /dev/null"
        work = [  # label, our options, map (None: an optimized palette of 236)
            ("8-bit display, default table", "--bpp 8 --dither 2", "default"),
            ("4-bit display, VGA 16", "--bpp 4 --dither 2", "vga"),
            ("1-bit display, black and white", "--bpp 1 --dither 2", "bw"),
            ("8-bit display, optimized palette (236; other quantizer: not the same work)", "--bpp 8 --dither 1", None),
        ]
        for label, opts, palette in work:
            if not args.skip_imagemagick:
                how = f"-remap {m(palette)}" if palette else "-colors 236"
                paired(args.runs, f"{label}, 4000 x 3000", ours(bmp, opts),
                       f"convert {bmp} -dither FloydSteinberg {how} BMP3:{tmp}/tool.bmp", "convert")
            if not args.skip_netpbm and palette:
                tool = (f"sh -c \"bmptopnm {piece} 2> /dev/null | pnmremap -fs -mapfile={m(palette)} 2> /dev/null"
                        f" | ppmtobmp 2> /dev/null > {tmp}/tool.bmp\"")
                paired(args.runs, f"{label}, {args.netpbm_piece} piece", ours(piece, opts), tool, "netpbm")
    return 0


if __name__ == "__main__":
    sys.exit(main())
