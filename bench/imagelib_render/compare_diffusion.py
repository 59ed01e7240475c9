#!/usr/bin/env python3
"""Error diffusion against libjpeg-turbo's quantizers, whole process against whole process:
`mlwrender p.jpg out.bmp --bpp 8 --dither N` (read the JPEG from disk in the host's 4096-byte
chunks, decode, reduce to the display's palette with Floyd-Steinberg diffusion, write the
BMP) against `djpeg -dither fs -colors 236 -bmp` (its two-pass quantizer, palette included)
or `djpeg -dither fs -map MAP -bmp` (the same fixed palette as ours), on the same JPEG at 12
and 48 megapixels, in paired alternating runs (bench/common/paired.py).

    compare_diffusion.py BUILD_DIR [--runs N] [--sizes 4000x3000,8000x6000]
"""
import argparse
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # no __pycache__ left in the source tree
sys.path.insert(0, HERE)
from compare import VGA16, default_table, write_map  # noqa: E402

PAIRED = os.path.join(HERE, "..", "common", "paired.py")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--runs", type=int, default=int(os.environ.get("BENCH_RUNS", "5")))
    ap.add_argument("--sizes", default="4000x3000,8000x6000")
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    mlwrender = os.path.join(build, "bin", "mlwrender")
    os.environ.setdefault("BENCH_TIMER", os.path.join(build, "bin", "bench_time"))
    print(f"# compare_diffusion.py on {os.cpu_count()} processors, load {open('/proc/loadavg').read().strip()}")
    # Ours at --bpp 8 --dither 2 is the 216-entry default table, --dither 3 the 6x6x6 cube,
    # --bpp 4 the 16 VGA colours; djpeg is given each as its -map.
    work = [
        ("--bpp 8 --dither 1 (optimized palette)", "--bpp 8 --dither 1", "-colors 236"),
        ("--bpp 8 --dither 2 (default table)", "--bpp 8 --dither 2", "-map {tmp}/default.ppm"),
        ("--bpp 8 --dither 3 (cube)", "--bpp 8 --dither 3", "-map {tmp}/cube.ppm"),
        ("--bpp 4 (VGA 16)", "--bpp 4", "-map {tmp}/vga.ppm"),
    ]
    with tempfile.TemporaryDirectory() as tmp:
        pic = os.path.join(tmp, "p.ppm")
        subprocess.run([os.path.join(build, "bin", "imagelib_render_bench"), "--write-ppm", pic], check=True)
        cube = [(51 * r, 51 * g, 51 * b) for r in range(6) for g in range(6) for b in range(6)]
        for name, colours in {"default": default_table(), "cube": cube, "vga": VGA16}.items():
            write_map(os.path.join(tmp, name + ".ppm"), colours)
        for size in args.sizes.split(","):
            jpg = os.path.join(tmp, f"p{size}.jpg")
            subprocess.run(f"pamscale -xsize {size.split('x')[0]} -ysize {size.split('x')[1]} {pic} 2> /dev/null"
                           f" | cjpeg -quality 95 > {jpg}", shell=True, check=True)
            for label, ours, theirs in work:
                subprocess.run([sys.executable, PAIRED, "--runs", str(args.runs),
                                "--label", f"diffusion {size}, {label}",
                                "--ours-name", "mlwrender", "--tool-name", "djpeg " + theirs.split()[0],
                                "--ours", f"'{mlwrender}' '{jpg}' '{tmp}/ours.bmp' {ours} --chunk 4096 > /dev/null",
                                "--tool", f"djpeg -dither fs {theirs.format(tmp=tmp)} -bmp '{jpg}' > '{tmp}/tool.bmp'"],
                               check=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
