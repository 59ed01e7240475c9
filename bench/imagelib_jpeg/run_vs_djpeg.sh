#!/usr/bin/env bash
# The JPEG reader against djpeg, whole process against whole process: mlwrender reading the
# file from disk and writing a 24-bit BMP against `djpeg -bmp`, on photo-like pictures of
# 12 and 48 megapixels (baseline and progressive, made with ImageMagick and cjpeg) or on
# given files. mlwrender is fed in the host's 4096-byte chunks and, in another row, in one
# chunk (the whole file at once). Then, labelled as such, the in-process benchmark.
#   bench/imagelib_jpeg/run_vs_djpeg.sh [build folder] [file.jpg ...]
# JPEG_SIZES (default "4000x3000 8000x6000") names the pictures made when no file is given.
set -euo pipefail
build=${1:-build}
shift || true
. "$(dirname "$0")/../common/lib.sh"
need "$build/bin/mlwrender" djpeg cjpeg convert
files=("$@")
if [ ${#files[@]} -eq 0 ]; then
  convert -size 4000x3000 plasma:fractal -seed 7 -blur 0x1 -attenuate 0.3 +noise Gaussian "$tmp/photo.ppm"
  for size in ${JPEG_SIZES:-4000x3000 8000x6000}; do
    mp=$(( ${size%x*} * ${size#*x} / 1000000 ))
    convert "$tmp/photo.ppm" -resize "$size!" "$tmp/sized.ppm"
    cjpeg -quality 90 "$tmp/sized.ppm" > "$tmp/baseline_${mp}mp.jpg"
    cjpeg -quality 90 -progressive "$tmp/sized.ppm" > "$tmp/progressive_${mp}mp.jpg"
    files+=("$tmp/baseline_${mp}mp.jpg" "$tmp/progressive_${mp}mp.jpg")
  done
  rm -f "$tmp/photo.ppm" "$tmp/sized.ppm"
fi
for f in "${files[@]}"; do
  bytes=$(stat -c %s "$f")
  for chunk in 4096 "$bytes"; do
    label="JPEG $(basename "$f") ($bytes bytes), chunks of $chunk"
    [ "$chunk" = "$bytes" ] && label="JPEG $(basename "$f") ($bytes bytes), one chunk"
    paired --label "$label" --ours-name mlwrender --tool-name "djpeg -bmp" \
      --ours "'$build/bin/mlwrender' '$f' '$tmp/ours.bmp' --bpp 24 --chunk $chunk > /dev/null" \
      --tool "djpeg -bmp '$f' > '$tmp/tool.bmp'"
  done
done
if [ -x "$build/bin/imagelib_jpeg_bench" ]; then
  echo "-- in process, from memory (not comparable to the rows above):"
  for f in "${files[@]}"; do
    echo "$(basename "$f"):"
    MLW_JPEG_BENCH_FILE="$f" "$build/bin/imagelib_jpeg_bench" --benchmark_repetitions=3 \
      --benchmark_report_aggregates_only=true 2> /dev/null | grep -E "median"
  done
fi
