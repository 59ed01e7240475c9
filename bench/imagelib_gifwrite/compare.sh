#!/usr/bin/env bash
# The GIF writer against pamtogif, whole process against whole process, on 4000 x 3000
# pictures made with ImageMagick, and the files' sizes.
#   bench/imagelib_gifwrite/compare.sh [build folder]
# 8 bits (256 colours): `mlwrender eight.bmp --gif` (read the BMP, write the GIF) against
# `pamtogif eight.ppm` (read the PPM of the same pixels, write the GIF).
# 24 bits: the two sides cannot do the same work, since a GIF of a 24-bit picture needs a
# quantizer, pamtogif has none and no tool has ours: `mlwrender rgb.bmp --gif` (its own
# reduction to 256 colours) against `convert rgb.ppm -colors 256 out.gif` (ImageMagick's
# own); the row is labelled so. (netpbm's `pnmquant 256` takes minutes on this picture.)
# Then, labelled as such, the in-process benchmark.
set -euo pipefail
build=${1:-build}
. "$(dirname "$0")/../common/lib.sh"
need "$build/bin/mlwrender" pamtogif convert
convert -size 4000x3000 plasma:fractal -seed 7 -blur 0x1 "$tmp/rgb.ppm"
convert "$tmp/rgb.ppm" +dither -colors 256 -type Palette -compress none BMP3:"$tmp/eight.bmp"
convert "$tmp/eight.bmp" "$tmp/eight.ppm"
convert "$tmp/rgb.ppm" -type TrueColor BMP3:"$tmp/rgb.bmp"
mlw="'$build/bin/mlwrender'"

paired --label "GIF writer, 8 bits 4000 x 3000" --ours-name "mlwrender --gif" --tool-name pamtogif \
  --ours "$mlw '$tmp/eight.bmp' --gif '$tmp/ours8.gif' > /dev/null" \
  --tool "pamtogif -quiet '$tmp/eight.ppm' > '$tmp/tool8.gif'"
echo "   bytes: ours $(stat -c %s "$tmp/ours8.gif"), pamtogif $(stat -c %s "$tmp/tool8.gif")"
paired --label "GIF writer, 24 bits 4000 x 3000 (other quantizers: not the same work)" \
  --ours-name "mlwrender --gif" --tool-name "convert -colors 256" \
  --ours "$mlw '$tmp/rgb.bmp' --gif '$tmp/ours24.gif' > /dev/null" \
  --tool "convert '$tmp/rgb.ppm' -colors 256 '$tmp/convert24.gif'"
echo "   bytes: ours $(stat -c %s "$tmp/ours24.gif"), convert $(stat -c %s "$tmp/convert24.gif")"

if [ -x "$build/bin/imagelib_gifwrite_bench" ]; then
  echo "-- in process, the writer alone from a decoded picture (not comparable to the rows above):"
  MLW_GIFWRITE_BENCH_8BIT="$tmp/eight.bmp" MLW_GIFWRITE_BENCH_24BIT="$tmp/rgb.bmp" MLW_GIFWRITE_BENCH_OUT="$tmp" \
    "$build/bin/imagelib_gifwrite_bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
    2> /dev/null | grep median
fi
