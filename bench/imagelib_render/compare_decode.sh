#!/usr/bin/env bash
# The BMP and GIF readers against bmptopnm and giftopnm, whole process against whole
# process: mlwrender reading each file from disk in the host's 4096-byte chunks and writing
# a 24-bit BMP, against the tool writing the PPM, on 4000 x 3000 pictures (24-bit BMP, 8-bit
# BMP, 256-colour GIF). Then memory per format at 48 megapixels (8000 x 6000: BMP 24 and 8
# bits, GIF, PCX, TIFF uncompressed and LZW, JPEG baseline and progressive) against the
# format's netpbm tool or djpeg, and against the goal: the display bitmap (8000 x 6000 x 3
# bytes at --bpp 24) plus the frame pool (--memory 64: 1024 frames of 65528 bytes) plus 10%.
# Then, labelled as such, the in-process decoding benchmark.
#   bench/imagelib_render/compare_decode.sh [build folder]
set -euo pipefail
build=${1:-build}
. "$(dirname "$0")/../common/lib.sh"
need "$build/bin/imagelib_render_bench" "$build/bin/mlwrender" bmptopnm giftopnm pcxtoppm tifftopnm djpeg \
  ppmtobmp pnmquant pamtogif pamscale ppmtopcx pamtotiff cjpeg tiffcp
ours() { echo "'$build/bin/mlwrender' '$1' '$tmp/ours.bmp' --bpp 24 --chunk 4096 --memory 64 > /dev/null"; }
"$build/bin/imagelib_render_bench" --write-ppm "$tmp/p.ppm"
ppmtobmp -windows -bpp 24 "$tmp/p.ppm" > "$tmp/p24.bmp" 2> /dev/null
pnmquant 256 "$tmp/p.ppm" 2> /dev/null > "$tmp/q.ppm"
ppmtobmp -windows -bpp 8 "$tmp/q.ppm" > "$tmp/p8.bmp" 2> /dev/null
pamtogif "$tmp/q.ppm" > "$tmp/p.gif" 2> /dev/null
for f in p24.bmp p8.bmp p.gif; do
  case $f in *.gif) tool=giftopnm ;; *) tool=bmptopnm ;; esac
  paired --label "$f 4000 x 3000 ($(stat -c %s "$tmp/$f") bytes)" --ours-name mlwrender --tool-name $tool \
    --ours "$(ours "$tmp/$f")" --tool "$tool '$tmp/$f' > '$tmp/tool.ppm' 2> /dev/null"
done

# 48 megapixels, every format; the goal in MiB.
frames=1024
goal=$(python3 -c "print(round(1.1 * (8000 * 6000 * 3 + $frames * 65528) / 1048576, 1))")
goal_text="display bitmap 137.3 + pool 64.0, plus 10%"
pamscale -xsize 8000 -ysize 6000 "$tmp/p.ppm" 2> /dev/null > "$tmp/big.ppm"
pamscale -xsize 8000 -ysize 6000 "$tmp/q.ppm" 2> /dev/null | pnmquant 256 2> /dev/null > "$tmp/bigq.ppm"
rm -f "$tmp/p.ppm" "$tmp/q.ppm" "$tmp"/p24.bmp "$tmp"/p8.bmp "$tmp"/p.gif
ppmtobmp -windows -bpp 24 "$tmp/big.ppm" > "$tmp/big24.bmp" 2> /dev/null
ppmtobmp -windows -bpp 8 "$tmp/bigq.ppm" > "$tmp/big8.bmp" 2> /dev/null
pamtogif "$tmp/bigq.ppm" > "$tmp/big.gif" 2> /dev/null
ppmtopcx -24bit "$tmp/big.ppm" > "$tmp/big.pcx" 2> /dev/null
pamtotiff -truecolor "$tmp/big.ppm" 2> /dev/null > "$tmp/big_base.tif"
tiffcp -c none "$tmp/big_base.tif" "$tmp/big_none.tif"
tiffcp -c lzw:2 "$tmp/big_base.tif" "$tmp/big_lzw.tif"
cjpeg -quality 90 "$tmp/big.ppm" > "$tmp/big_baseline.jpg"
cjpeg -quality 90 -progressive "$tmp/big.ppm" > "$tmp/big_progressive.jpg"
rm -f "$tmp/big.ppm" "$tmp/bigq.ppm" "$tmp/big_base.tif"
for f in big24.bmp big8.bmp big.gif big.pcx big_none.tif big_lzw.tif big_baseline.jpg big_progressive.jpg; do
  case $f in
    *.bmp) tool="bmptopnm" ;;
    *.gif) tool="giftopnm" ;;
    *.pcx) tool="pcxtoppm" ;;
    *.tif) tool="tifftopnm -quiet" ;;
    *.jpg) tool="djpeg -bmp" ;;
  esac
  BENCH_RUNS=${BENCH_RUNS_48:-3} paired --label "memory, $f 8000 x 6000 ($(stat -c %s "$tmp/$f") bytes)" \
    --ours-name mlwrender --tool-name "${tool%% *}" --peak-goal "$goal" --peak-goal-text "$goal_text" \
    --ours "$(ours "$tmp/$f")" --tool "$tool '$tmp/$f' > '$tmp/tool.out' 2> /dev/null"
done

if [ -x "$build/bin/imagelib_decode_bench" ]; then
  echo "-- in process, from memory (not comparable to the rows above):"
  for f in big24.bmp big.gif; do
    MLW_DECODE_FILE="$tmp/$f" "$build/bin/imagelib_decode_bench" --benchmark_repetitions=3 \
      --benchmark_report_aggregates_only=true 2> /dev/null | grep -E "median" | sed "s#^#$f #"
  done
fi
