#!/usr/bin/env bash
# The PCX reader against pcxtoppm, whole process against whole process, on a 4000 x 3000
# 24-bit PCX: mlwrender reading it from disk in the host's 4096-byte chunks and writing a
# 24-bit BMP, against pcxtoppm writing the PPM; then, labelled as such, the in-process
# benchmark.
#   bench/imagelib_pcx/run_vs_pcxtoppm.sh [build folder] [pcx file]
set -euo pipefail
build=${1:-build}
file=${2:-}
. "$(dirname "$0")/../common/lib.sh"
need "$build/bin/mlwrender" pcxtoppm ppmtopcx convert
if [ -z "$file" ]; then
  file="$tmp/photo.pcx"
  convert -size 4000x3000 plasma:fractal -seed 11 -blur 0x2 ppm:- | ppmtopcx -24bit > "$file" 2> /dev/null
fi
paired --label "PCX $(basename "$file") ($(stat -c %s "$file") bytes)" --ours-name mlwrender --tool-name pcxtoppm \
  --ours "'$build/bin/mlwrender' '$file' '$tmp/ours.bmp' --bpp 24 --chunk 4096 > /dev/null" \
  --tool "pcxtoppm '$file' > '$tmp/tool.ppm'"
if [ -x "$build/bin/imagelib_pcx_bench" ]; then
  echo "-- in process, from memory (not comparable to the rows above):"
  MLW_PCX_BENCH_FILE="$file" "$build/bin/imagelib_pcx_bench" 2> /dev/null | grep -E "^BM_"
fi
