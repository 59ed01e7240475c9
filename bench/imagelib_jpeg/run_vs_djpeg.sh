#!/usr/bin/env bash
# Times JPEG decoding side by side with djpeg, in one run, on a 4000 x 3000 photo-like
# picture made with ImageMagick and cjpeg (baseline and progressive), or on given files:
#   bench/imagelib_jpeg/run_vs_djpeg.sh [build folder] [file.jpg ...]
# Whole process: `mlwrender X.jpg out.bmp --bpp 24 --chunk 1048576` against
# `djpeg -bmp X.jpg > out.bmp`, best of 5, with the peak resident memory of each. Decoding
# alone: the benchmark's reader and picture object (into the pixel store) against
# `djpeg -pnm X.jpg > /dev/null`, and the peak memory of one decode into the pixel store.
set -euo pipefail
build=${1:-build}
shift || true
mlwrender="$build/bin/mlwrender"
bench="$build/bin/imagelib_jpeg_bench"
for p in "$mlwrender" "$bench"; do
  [ -x "$p" ] || { echo "build $(basename "$p") first: cmake --build $build --target $(basename "$p")" >&2; exit 1; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
files=("$@")
if [ ${#files[@]} -eq 0 ]; then
  convert -size 4000x3000 plasma:fractal -seed 7 -blur 0x1 -attenuate 0.3 +noise Gaussian "$tmp/photo.ppm"
  cjpeg -quality 90 "$tmp/photo.ppm" > "$tmp/baseline.jpg"
  cjpeg -quality 90 -progressive "$tmp/photo.ppm" > "$tmp/progressive.jpg"
  rm "$tmp/photo.ppm"
  files=("$tmp/baseline.jpg" "$tmp/progressive.jpg")
fi

# best_of N command...: prints "seconds peak_kilobytes" of the fastest run.
best_of() {
  local n=$1
  shift
  local best="" peak=""
  for _ in $(seq "$n"); do
    local start end kb s
    start=$(date +%s%N)
    /usr/bin/time -f "%M" -o "$tmp/time" "$@" > /dev/null 2>&1
    end=$(date +%s%N)
    read -r kb < "$tmp/time"
    s=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", (b - a) / 1e9 }')
    if [ -z "$best" ] || awk -v a="$s" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$s; peak=$kb; fi
  done
  echo "$best $peak"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

for f in "${files[@]}"; do
  echo "== $(basename "$f") ($(stat -c %s "$f") bytes)"
  read -r ms mk < <(best_of 5 "$mlwrender" "$f" "$tmp/ours.bmp" --bpp 24 --chunk 1048576)
  read -r ds dk < <(best_of 5 sh -c "djpeg -bmp '$f' > '$tmp/djpeg.bmp'")
  printf "whole process  mlwrender %6.3f s %7d KB | djpeg -bmp %6.3f s %7d KB | ratio %s\n" \
    "$ms" "$mk" "$ds" "$dk" "$(ratio "$ms" "$ds")"
  read -r ps _ < <(best_of 5 sh -c "djpeg -pnm '$f' > /dev/null")
  MLW_JPEG_BENCH_FILE="$f" "$bench" --benchmark_format=json --benchmark_repetitions=3 \
    --benchmark_report_aggregates_only=true > "$tmp/bench.json" 2> /dev/null
  python3 - "$tmp/bench.json" "$ps" <<'PY'
import json, sys
data = json.load(open(sys.argv[1]))
tool_ms = float(sys.argv[2]) * 1000
scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}
for b in data["benchmarks"]:
    if b["name"].endswith("_mean"):
        ms = b["real_time"] * scale[b["time_unit"]]
        print(f"decoding       {b['name'][:-5]:24} {ms:8.1f} ms | djpeg -pnm {tool_ms:8.1f} ms | ratio {ms / tool_ms:.2f}")
PY
  read -r _ pk < <(best_of 1 env MLW_JPEG_BENCH_FILE="$f" "$bench" --benchmark_filter='BM_JpegPicture/1048576' \
    --benchmark_min_time=0.001)
  echo "peak memory of one decode into the pixel store (1 MiB chunks, whole benchmark process): $pk KB"
done
