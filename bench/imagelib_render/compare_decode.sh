#!/usr/bin/env bash
# Times decoding alone (imagelib_decode_bench) and whole mlwrender runs at 24 bits beside
# bmptopnm and giftopnm on the same 4000 x 3000 pictures (24-bit BMP, 8-bit BMP, 256-colour
# GIF), and measures mlwrender's peak memory on a 48-megapixel BMP with /usr/bin/time -v.
#   bench/imagelib_render/compare_decode.sh [build folder] [runs]
set -euo pipefail
build=${1:-build}
runs=${2:-5}
for p in imagelib_decode_bench imagelib_render_bench mlwrender; do
  [ -x "$build/bin/$p" ] || { echo "build $p first: cmake --build $build --target $p" >&2; exit 1; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$build/bin/imagelib_render_bench" --write-ppm "$tmp/p.ppm"
ppmtobmp -windows -bpp 24 "$tmp/p.ppm" > "$tmp/p24.bmp" 2>/dev/null
pnmquant 256 "$tmp/p.ppm" 2>/dev/null > "$tmp/q.ppm"
ppmtobmp -windows -bpp 8 "$tmp/q.ppm" > "$tmp/p8.bmp" 2>/dev/null
pamtogif "$tmp/q.ppm" > "$tmp/p.gif" 2>/dev/null

# Median wall time of a command in milliseconds.
median_ms() {
  local t=()
  for _ in $(seq "$runs"); do
    local s e
    s=$(date +%s%N)
    "$@" > /dev/null 2>&1
    e=$(date +%s%N)
    t+=($(( (e - s) / 1000 )))
  done
  printf '%s\n' "${t[@]}" | sort -n | awk '{a[NR]=$1} END {printf "%.1f", a[int((NR+1)/2)]/1000}'
}

printf '%-14s %10s %12s %8s %14s %8s\n' file tool_ms decode_ms ratio mlwrender_ms ratio
for f in p24.bmp p8.bmp p.gif; do
  case $f in *.gif) tool=giftopnm ;; *) tool=bmptopnm ;; esac
  tool_ms=$(median_ms "$tool" "$tmp/$f")
  decode_ms=$(MLW_DECODE_FILE="$tmp/$f" "$build/bin/imagelib_decode_bench" --benchmark_filter='chunk:4096$' \
    --benchmark_format=json --benchmark_repetitions="$runs" --benchmark_report_aggregates_only=true |
    python3 -c 'import json,sys; d=json.load(sys.stdin); print([b["real_time"] for b in d["benchmarks"] if b.get("aggregate_name")=="median"][0])')
  # The tools write to /dev/null; so does mlwrender (its BMP writer takes any path).
  ours_ms=$(median_ms "$build/bin/mlwrender" "$tmp/$f" /dev/null --bpp 24)
  python3 -c "import sys; t,d,o=map(float,sys.argv[1:]); print('%-14s %10.1f %12.1f %8.2f %14.1f %8.2f' % ('$f ($tool)', t, d, d/t, o, o/t))" \
    "$tool_ms" "$decode_ms" "$ours_ms"
done 2>&1 | sed "s#$tmp/##g"

# Memory: a 8000 x 6000 24-bit BMP (144 MB) through mlwrender with the frame pool it has by
# default, named here: 64 MB (--memory 64, 1024 frames of 65528 bytes; rows beyond it page
# through the swap file). The display bitmap is 8000 x 6000 x 3 bytes. The peak should stay
# within pool + bitmap + file: nothing held twice.
pamscale -xsize 8000 -ysize 6000 "$tmp/p.ppm" 2>/dev/null | ppmtobmp -windows -bpp 24 > "$tmp/big.bmp" 2>/dev/null
rm -f "$tmp/p.ppm" "$tmp/q.ppm"
pool_mb=64
peak=$( { /usr/bin/time -v "$build/bin/mlwrender" "$tmp/big.bmp" /dev/null --bpp 24 --memory $pool_mb > /dev/null; } 2>&1 |
  awk -F: '/Maximum resident set size/ {gsub(/ /, "", $2); print $2}')
file_kb=$(( $(stat -c %s "$tmp/big.bmp") / 1024 ))
frames=$(( pool_mb * 1024 / 64 ))
pool_kb=$(( frames * 65528 / 1024 ))
bitmap_kb=$(( 8000 * 6000 * 3 / 1024 ))
sum_kb=$(( pool_kb + bitmap_kb + file_kb ))
echo "48 megapixels: mlwrender peak ${peak} KB; frame pool ${pool_kb} KB (${frames} frames of 65528 bytes," \
  "--memory ${pool_mb}), display bitmap ${bitmap_kb} KB, file ${file_kb} KB;" \
  "$([ "$peak" -le "$sum_kb" ] && echo within || echo over) their sum ${sum_kb} KB"
