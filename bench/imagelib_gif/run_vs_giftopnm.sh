#!/usr/bin/env bash
# The GIF reader against giftopnm, whole process against whole process: mlwrender reading
# the file from disk in the host's 4096-byte chunks and writing a 24-bit BMP, against
# giftopnm writing the PPM; then, labelled as such, the in-process benchmark (reader alone
# from memory), which is not comparable to the tool.
#   bench/imagelib_gif/run_vs_giftopnm.sh [build folder] [gif file]
# Without a file, a 4000 x 3000 GIF of 256 colours is made with ImageMagick.
set -euo pipefail
build=${1:-build}
file=${2:-}
. "$(dirname "$0")/../common/lib.sh"
need "$build/bin/mlwrender" giftopnm convert
if [ -z "$file" ]; then
  file="$tmp/large.gif"
  convert -size 4000x3000 plasma:fractal -seed 7 +dither -colors 256 "$file"
fi
paired --label "GIF $(basename "$file") ($(stat -c %s "$file") bytes)" --ours-name mlwrender --tool-name giftopnm \
  --ours "'$build/bin/mlwrender' '$file' '$tmp/ours.bmp' --bpp 24 --chunk 4096 > /dev/null" \
  --tool "giftopnm '$file' > '$tmp/tool.ppm'"
if [ -x "$build/bin/imagelib_gif_bench" ]; then
  echo "-- in process, from memory (not comparable to the rows above):"
  MLW_GIF_BENCH_FILE="$file" "$build/bin/imagelib_gif_bench" --benchmark_repetitions=3 \
    --benchmark_report_aggregates_only=true 2> /dev/null | grep -E "median"
fi
