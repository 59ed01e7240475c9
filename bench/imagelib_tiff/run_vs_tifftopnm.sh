#!/usr/bin/env bash
# The TIFF reader against tifftopnm, whole process against whole process, on 4000 x 3000
# pictures: an RGB picture uncompressed, PackBits and LZW with predictor, and a G4 fax page.
# mlwrender reads each from disk in the host's 4096-byte chunks and writes a 24-bit BMP;
# tifftopnm writes the PNM. Then, labelled as such, the in-process benchmark.
#   bench/imagelib_tiff/run_vs_tifftopnm.sh [build folder]
set -euo pipefail
build=${1:-build}
. "$(dirname "$0")/../common/lib.sh"
need "$build/bin/mlwrender" tifftopnm pamtotiff tiffcp convert
convert -size 4000x3000 plasma:fractal -seed 7 -depth 8 "$tmp/src.ppm"
pamtotiff -truecolor "$tmp/src.ppm" > "$tmp/base.tif" 2> /dev/null
tiffcp -c none "$tmp/base.tif" "$tmp/rgb_none.tif"
tiffcp -c packbits "$tmp/base.tif" "$tmp/rgb_packbits.tif"
tiffcp -c lzw:2 "$tmp/base.tif" "$tmp/rgb_lzw2.tif"
# A fax page: text lines of several sizes over the whole page.
convert -size 4000x3000 xc:white -font DejaVu-Sans -fill black \
  $(for y in $(seq 80 90 2950); do echo "-pointsize $((20 + y % 50)) -annotate +60+$y Tidewell-fax-page-line-$y-ABCDEFGHIJKLMNOPQRSTUVWXYZ-0123456789"; done) \
  -monochrome "$tmp/page.pbm"
pamtotiff -g4 "$tmp/page.pbm" > "$tmp/fax_g4.tif" 2> /dev/null
rm -f "$tmp/src.ppm" "$tmp/base.tif" "$tmp/page.pbm"
for f in rgb_none rgb_packbits rgb_lzw2 fax_g4; do
  file="$tmp/$f.tif"
  paired --label "TIFF $f ($(stat -c %s "$file") bytes)" --ours-name mlwrender --tool-name tifftopnm \
    --ours "'$build/bin/mlwrender' '$file' '$tmp/ours.bmp' --bpp 24 --chunk 4096 > /dev/null" \
    --tool "tifftopnm -quiet '$file' > '$tmp/tool.pnm'"
done
if [ -x "$build/bin/imagelib_tiff_bench" ]; then
  echo "-- in process, from memory (not comparable to the rows above):"
  MLW_TIFF_BENCH_DIR="$tmp" "$build/bin/imagelib_tiff_bench" --benchmark_repetitions=3 \
    --benchmark_report_aggregates_only=true 2> /dev/null | grep -E "median"
fi
