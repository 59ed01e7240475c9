#!/usr/bin/env bash
# Times the GIF benchmark against giftopnm on the same file and prints the ratio.
#   bench/imagelib_gif/run_vs_giftopnm.sh [build folder] [gif file]
# Without a file, a large GIF (3000 x 2000, 256 colours) is made with ImageMagick.
set -euo pipefail
build=${1:-build}
file=${2:-}
bench="$build/bin/imagelib_gif_bench"
[ -x "$bench" ] || { echo "build imagelib_gif_bench first: cmake --build $build --target imagelib_gif_bench" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
if [ -z "$file" ]; then
  file="$tmp/large.gif"
  convert -size 3000x2000 plasma:fractal -seed 7 +dither -colors 256 "$file"
fi
runs=5
start=$(date +%s.%N)
for _ in $(seq $runs); do giftopnm "$file" > /dev/null; done
end=$(date +%s.%N)
tool_ms=$(echo "($end - $start) * 1000 / $runs" | bc -l)

MLW_GIF_BENCH_FILE="$file" "$bench" --benchmark_format=json --benchmark_repetitions=3 \
  --benchmark_report_aggregates_only=true > "$tmp/bench.json"
ours() {  # mean real time in ms of one benchmark
  python3 - "$tmp/bench.json" "$1" <<'PY'
import json, sys
data = json.load(open(sys.argv[1]))
for b in data["benchmarks"]:
    if b["name"] == sys.argv[2] + "_mean":
        scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]]
        print(b["real_time"] * scale)
PY
}
reader_ms=$(ours BM_GifReader4096)
picture_ms=$(ours BM_GifPicture4096)
printf 'file: %s (%s bytes)\n' "$file" "$(stat -c %s "$file")"
printf 'giftopnm:            %8.2f ms\n' "$tool_ms"
printf 'reader, 4096 chunks: %8.2f ms  ratio giftopnm/ours %.2f\n' "$reader_ms" "$(echo "$tool_ms / $reader_ms" | bc -l)"
printf 'picture object:      %8.2f ms  ratio giftopnm/ours %.2f\n' "$picture_ms" "$(echo "$tool_ms / $picture_ms" | bc -l)"
