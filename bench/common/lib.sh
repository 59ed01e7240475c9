# Sourced by the comparison scripts beside the benchmarks: the paired timer, a scratch
# folder removed on exit, and checks for the programs a script needs.
#   . "$(dirname "$0")/../common/lib.sh"
# BENCH_RUNS (default 5) sets the pairs per row, BENCH_LOG a file every row is appended to
# as JSON (bench/common/table.py prints such a file as one table).
bench_common=$(cd "$(dirname "${BASH_SOURCE[0]:-$0}")" && pwd)
paired() { python3 "$bench_common/paired.py" "$@"; }
# need PROGRAM...: stops with a line naming the first one not on the PATH or not executable.
need() {
  local p
  for p in "$@"; do
    case $p in
      */*) [ -x "$p" ] || { echo "build $(basename "$p") first: cmake --build BUILD --target $(basename "$p")" >&2; exit 1; } ;;
      *) command -v "$p" > /dev/null || { echo "$p is not installed (scripts/install-deps.sh)" >&2; exit 1; } ;;
    esac
  done
}
# The timer both sides run under; the script's $build names the build folder.
export BENCH_TIMER=${BENCH_TIMER:-$(cd "${build:-build}" 2> /dev/null && pwd)/bin/bench_time}
need "$BENCH_TIMER"
tmp=$(mktemp -d "${TMPDIR:-/tmp}/bench.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
echo "# $(basename "$0") on $(nproc) processors, $(uptime | sed 's/.*load/load/')"
