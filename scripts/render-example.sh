#!/usr/bin/env bash
# The main job through an example host: decodes a picture through the image library in
# 4096-byte chunks and writes what an in-memory display shows of it as a BMP file.
#   scripts/render-example.sh [PICTURE [OUT.bmp [mlwrender options...]]]
# Defaults: the sample picture, rendered for an 8-bit display with the default palette.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
echo "render-example: installing what is missing with apt-get, then building mlwrender" \
  "(the first run takes several minutes)" >&2
source scripts/install-deps.sh

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build "$build" --target mlwrender > /dev/null

picture=${1:-tools/mlwrender/sample.bmp}
out=${2:-sample-8bit.bmp}
shift $(( $# > 2 ? 2 : $# )) || true
[ $# -gt 0 ] || set -- --bpp 8
"$build/bin/mlwrender" "$picture" "$out" "$@"
echo "wrote $out"
