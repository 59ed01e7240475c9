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
start=$(date +%s%N)
for _ in $(seq $runs); do giftopnm "$file" > /dev/null; done
end=$(date +%s%N)

MLW_GIF_BENCH_FILE="$file" "$bench" --benchmark_format=json --benchmark_repetitions=3 \
  --benchmark_report_aggregates_only=true > "$tmp/bench.json"
python3 - "$tmp/bench.json" "$file" "$(stat -c %s "$file")" $(( (end - start) / runs )) <<'PY'
import json, sys
data = json.load(open(sys.argv[1]))
tool_ms = int(sys.argv[4]) / 1e6
scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}
mean = {b["name"][:-5]: b["real_time"] * scale[b["time_unit"]]
        for b in data["benchmarks"] if b["name"].endswith("_mean")}
print(f"file: {sys.argv[2]} ({sys.argv[3]} bytes)")
print(f"giftopnm:            {tool_ms:8.2f} ms")
for name, label in (("BM_GifReader4096", "reader, 4096 chunks"), ("BM_GifPicture4096", "picture object")):
    if name in mean:
        print(f"{label + ':':21}{mean[name]:8.2f} ms  ratio giftopnm/ours {tool_ms / mean[name]:.2f}")
PY
