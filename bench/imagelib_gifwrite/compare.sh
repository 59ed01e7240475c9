#!/usr/bin/env bash
# Times WriteFile against pamtogif and ImageMagick's convert on the same pictures in one run
# and compares the files' sizes.
#   bench/imagelib_gifwrite/compare.sh [build folder]
# Makes a 4000 x 3000 picture with ImageMagick: an 8-bit one (256 colours, as a BMP for the
# library and a PPM for pamtogif) and a 24-bit one.
set -euo pipefail
build=${1:-build}
bench="$build/bin/imagelib_gifwrite_bench"
[ -x "$bench" ] || { echo "build imagelib_gifwrite_bench first: cmake --build $build --target imagelib_gifwrite_bench" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
convert -size 4000x3000 plasma:fractal -seed 7 -blur 0x1 "$tmp/rgb.ppm"
convert "$tmp/rgb.ppm" +dither -colors 256 -type Palette -compress none BMP3:"$tmp/eight.bmp"
convert "$tmp/eight.bmp" "$tmp/eight.ppm"
convert "$tmp/rgb.ppm" -type TrueColor BMP3:"$tmp/rgb.bmp"

runs=3
# Milliseconds a command takes, the mean of $runs runs.
time_ms() {
  local start end
  start=$(date +%s%N)
  for _ in $(seq $runs); do "$@" > /dev/null; done
  end=$(date +%s%N)
  echo $(( (end - start) / runs / 1000000 ))
}
pamtogif_ms=$(time_ms sh -c "pamtogif -quiet '$tmp/eight.ppm' > '$tmp/pamtogif.gif'")
convert8_ms=$(time_ms convert "$tmp/eight.bmp" "$tmp/convert8.gif")
convert24_ms=$(time_ms convert "$tmp/rgb.ppm" -colors 256 "$tmp/convert24.gif")

MLW_GIFWRITE_BENCH_8BIT="$tmp/eight.bmp" MLW_GIFWRITE_BENCH_24BIT="$tmp/rgb.bmp" MLW_GIFWRITE_BENCH_OUT="$tmp" \
  "$bench" --benchmark_format=json --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
  > "$tmp/bench.json"
python3 - "$tmp" "$pamtogif_ms" "$convert8_ms" "$convert24_ms" <<'PY'
import json, os, sys
tmp, pamtogif, convert8, convert24 = sys.argv[1], *map(float, sys.argv[2:])
data = json.load(open(os.path.join(tmp, "bench.json")))
scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}
mean = {b["name"][:-5]: b for b in data["benchmarks"] if b["name"].endswith("_mean")}
def ms(name): return mean[name]["real_time"] * scale[mean[name]["time_unit"]]
def size(name): return os.path.getsize(os.path.join(tmp, name))
print("4000 x 3000, 8 bits (256 colours):")
print(f"  pamtogif          {pamtogif:8.0f} ms  {size('pamtogif.gif'):10d} bytes")
print(f"  convert           {convert8:8.0f} ms  {size('convert8.gif'):10d} bytes")
for name, label, out in (("BM_Write8Bit", "WriteFile", "bench8.gif"),
                         ("BM_Write8BitInterlaced", "WriteFile interl.", "bench8i.gif")):
    if name in mean:
        print(f"  {label:17} {ms(name):8.0f} ms  {size(out):10d} bytes  "
              f"size / pamtogif's {size(out) / size('pamtogif.gif'):.3f}")
print("4000 x 3000, 24 bits:")
print(f"  convert -colors 256 {convert24:6.0f} ms  {size('convert24.gif'):10d} bytes")
if "BM_Write24Bit" in mean:
    print(f"  WriteFile         {ms('BM_Write24Bit'):8.0f} ms  {size('bench24.gif'):10d} bytes")
PY
