#!/usr/bin/env bash
# Times whole processes side by side on 4000 x 3000 pictures: mlwrender rendering each TIFF
# into a 24-bit BMP from 1 MiB chunks against tifftopnm writing the PPM, for an RGB picture
# uncompressed, PackBits and LZW with predictor, and a G4 fax page; then the in-process
# benchmark on the same files, and the peak memory of each process.
#   bench/imagelib_tiff/run_vs_tifftopnm.sh [build folder]
set -euo pipefail
build=${1:-build}
render="$build/bin/mlwrender"
bench="$build/bin/imagelib_tiff_bench"
for p in "$render" "$bench"; do
  [ -x "$p" ] || { echo "build $(basename "$p") first: cmake --build $build" >&2; exit 1; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
convert -size 4000x3000 plasma:fractal -seed 7 -depth 8 "$tmp/src.ppm"
pamtotiff -truecolor "$tmp/src.ppm" > "$tmp/base.tif" 2>/dev/null
tiffcp -c none "$tmp/base.tif" "$tmp/rgb_none.tif"
tiffcp -c packbits "$tmp/base.tif" "$tmp/rgb_packbits.tif"
tiffcp -c lzw:2 "$tmp/base.tif" "$tmp/rgb_lzw2.tif"
# A fax page: text lines of several sizes over the whole page.
convert -size 4000x3000 xc:white -font DejaVu-Sans -fill black \
  $(for y in $(seq 80 90 2950); do echo "-pointsize $((20 + y % 50)) -annotate +60+$y Tidewell-fax-page-line-$y-ABCDEFGHIJKLMNOPQRSTUVWXYZ-0123456789"; done) \
  -monochrome "$tmp/page.pbm"
pamtotiff -g4 "$tmp/page.pbm" > "$tmp/fax_g4.tif" 2>/dev/null

runs=5
mtime() {  # average wall time in ms of a command, run $runs times
  local start end
  start=$(date +%s%N)
  for _ in $(seq $runs); do "$@" > /dev/null 2>&1; done
  end=$(date +%s%N)
  echo $(( (end - start) / runs / 1000000 ))
}
peak() {  # peak resident memory in KiB
  /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1
}
printf "%-18s %10s %12s %12s %8s %12s %12s\n" file bytes tifftopnm mlwrender ratio "tool KiB" "ours KiB"
for f in rgb_none rgb_packbits rgb_lzw2 fax_g4; do
  file="$tmp/$f.tif"
  tool=$(mtime sh -c "tifftopnm -quiet '$file' > '$tmp/out.ppm'")
  ours=$(mtime "$render" "$file" "$tmp/out.bmp" --bpp 24 --chunk 1048576)
  toolmem=$(peak sh -c "tifftopnm -quiet '$file' > '$tmp/out.ppm'")
  oursmem=$(peak "$render" "$file" "$tmp/out.bmp" --bpp 24 --chunk 1048576)
  ratio=$(python3 -c "print(f'{$tool / max($ours, 1):.2f}')")
  printf "%-18s %10s %9s ms %9s ms %8s %12s %12s\n" "$f" "$(stat -c %s "$file")" "$tool" "$ours" "$ratio" "$toolmem" "$oursmem"
done
echo "(ratio = tifftopnm time / mlwrender time; above 1 means mlwrender is faster)"
MLW_TIFF_BENCH_DIR="$tmp" "$bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true 2>/dev/null |
  grep -E "_mean|Benchmark"
