#!/usr/bin/env bash
# Times a whole mlwrender run on a 4000 x 3000 24-bit PCX against pcxtoppm on the same file,
# side by side in one run, then the decode-only benchmark.
#   bench/imagelib_pcx/run_vs_pcxtoppm.sh [build folder] [pcx file]
set -euo pipefail
build=${1:-build}
file=${2:-}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
if [ -z "$file" ]; then
  file="$tmp/photo.pcx"
  convert -size 4000x3000 plasma:fractal -seed 11 -blur 0x2 ppm:- | ppmtopcx -24bit > "$file" 2>/dev/null
fi
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
time_ms() {  # command... ; prints the median of 5 runs in milliseconds
  for _ in 1 2 3 4 5; do
    s=$(date +%s%N); "$@" > /dev/null 2>&1; e=$(date +%s%N); echo $(( (e - s) / 1000000 ))
  done | median
}
ours=$(time_ms "$build/bin/mlwrender" "$file" "$tmp/out.bmp" --bpp 24 --chunk 1048576)
theirs=$(time_ms sh -c "pcxtoppm '$file' > '$tmp/out.ppm'")
echo "file: $file ($(stat -c %s "$file") bytes)"
echo "mlwrender --bpp 24: ${ours} ms"
echo "pcxtoppm:           ${theirs} ms"
python3 -c "print(f'ratio ours/pcxtoppm: {$ours / $theirs:.2f}')"
[ -x "$build/bin/imagelib_pcx_bench" ] && MLW_PCX_BENCH_FILE="$file" "$build/bin/imagelib_pcx_bench"
