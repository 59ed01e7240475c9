#!/usr/bin/env bash
# Runs every comparison script in one go and prints their rows as one Markdown table, with
# the machine's load beside each row; the whole output goes to $BENCH_RESULTS (default
# /tmp/bench-results) as well.
#   bench/run_all.sh [build folder]
# BENCH_RUNS (default 5) sets the pairs per row; the build needs the benchmark targets.
set -uo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
out=${BENCH_RESULTS:-${TMPDIR:-/tmp}/bench-results}/$(date -u +%Y%m%dT%H%M%SZ)
mkdir -p "$out"
export BENCH_LOG=$out/rows.jsonl
: > "$BENCH_LOG"
{
  echo "# $(date -u), $(nproc) processors, $(uptime | sed 's/.*load/load/')"
  for s in imagelib_gif/run_vs_giftopnm.sh imagelib_pcx/run_vs_pcxtoppm.sh imagelib_tiff/run_vs_tifftopnm.sh \
    imagelib_render/compare_decode.sh imagelib_jpeg/run_vs_djpeg.sh imagelib_large/run_large.sh \
    imagelib_gifwrite/compare.sh \
    fileprep/compare_zip.sh publishing/compare_rsync.sh; do
    bash "$here/$s" "$build" || echo "!! $s failed"
  done
  python3 "$here/imagelib_render/compare_diffusion.py" "$build" || echo "!! compare_diffusion.py failed"
  python3 "$here/imagelib_render/compare.py" "$build" || echo "!! compare.py failed"
  sh "$here/platform_messages/compare.sh" "$build" || echo "!! platform_messages/compare.sh failed"
  echo
  python3 "$here/common/table.py" "$BENCH_LOG"
} 2>&1 | tee "$out/output.txt"
