#!/usr/bin/env bash
# Large JPEG pictures through mlwrender against djpeg: a 10000x10000 progressive file, a
# 15000x15000 arithmetic-coded one (held whole by the reader) and a 20000x20000 baseline one
# (far past the frame pool, paged through the swap file), made with cjpeg from a tiled
# photo-like picture. Each is rendered at a zoom of 1/20 into a window of the zoomed size, in
# the host's 4096-byte chunks and in one chunk, and must finish (exit 0, not "(incomplete)")
# with exactly djpeg's pixels at those places (every 20th pixel of every 20th row, which is
# what a 1/20 zoom shows). The progressive one is also rendered at its own size and compared
# byte for byte; the baseline one at its own size must be refused for the display's size
# limit. Then the decoder's caps: the progressive file under TIDEWELL_JPEG_MEMORY_MB=64 and
# the arithmetic one under TIDEWELL_JPEG_HOLD_MB=16 must be refused (non-zero exit) with a
# reason naming the setting. Then the paired timings: ours (decode, store, render at 1/20,
# write the small BMP) against `djpeg -bmp` writing the whole picture to /dev/null (the same
# decode; djpeg too holds the whole picture, as BMP rows go out bottom-up, but draws no
# display).
#   bench/imagelib_large/run_large.sh [build folder]
# LARGE_JPEG_DIR keeps the made pictures between runs (made only when missing; about 200 MB);
# BENCH_RUNS (default 3 here) sets the timed pairs per row. Needs about 1.3 GB free in the
# temporary folder for the 20000x20000 picture's swap file.
set -euo pipefail
build=${1:-build}
export BENCH_RUNS=${BENCH_RUNS:-3}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../common/lib.sh"
render="$build/bin/mlwrender"
need "$render" djpeg cjpeg convert pnmtile bmptopnm /usr/bin/time
dir=${LARGE_JPEG_DIR:-$tmp}
mkdir -p "$dir"
step=20
zoom=0.05

make_picture() {  # NAME SIZE CJPEG-OPTIONS...
  local name=$1 size=$2
  shift 2
  [ -s "$dir/$name" ] && return
  [ -s "$dir/tile.ppm" ] ||
    convert -size 1999x1499 plasma:fractal -seed 7 -blur 0x1 -attenuate 0.3 +noise Gaussian "$dir/tile.ppm"
  pnmtile "$size" "$size" "$dir/tile.ppm" | cjpeg "$@" > "$dir/$name.part"
  mv "$dir/$name.part" "$dir/$name"
}
make_picture progressive_10000.jpg 10000 -quality 90 -progressive
make_picture arithmetic_15000.jpg 15000 -quality 95 -arithmetic
make_picture baseline_20000.jpg 20000 -quality 90
pictures=(progressive_10000.jpg arithmetic_15000.jpg baseline_20000.jpg)

failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}
peak_mib() { awk -F': ' '/Maximum resident set size/ { printf "%.0f", $2 / 1024 }' "$1"; }
# picture NAME: its path f, its size in bytes, its side from the name and the window of
# the rendering at 1/step.
picture() {
  f="$dir/$1"
  bytes=$(stat -c %s "$f")
  side=${1##*_}
  side=${side%.jpg}
  window=$(( (side + step - 1) / step ))
}

echo "-- checks (peak memory from /usr/bin/time -v)"
for name in "${pictures[@]}"; do
  picture "$name"
  /usr/bin/time -v -o "$tmp/tool.time" djpeg -bmp "$f" > /dev/null
  echo "$name ($bytes bytes): djpeg -bmp peak $(peak_mib "$tmp/tool.time") MiB"
  for chunk in 4096 "$bytes"; do
    what="chunks of $chunk"
    [ "$chunk" = "$bytes" ] && what="one chunk"
    status=0
    /usr/bin/time -v -o "$tmp/ours.time" "$render" "$f" "$tmp/ours.bmp" --chunk "$chunk" --zoom $zoom \
      --window "${window}x$window" > "$tmp/ours.out" 2> "$tmp/ours.err" || status=$?
    echo "  $what: exit $status, peak $(peak_mib "$tmp/ours.time") MiB: $(cat "$tmp/ours.out" "$tmp/ours.err" | tr '\n' ' ')"
    if [ "$status" != 0 ]; then
      fail "$name, $what: exit $status"
      continue
    fi
    grep -q "(incomplete)" "$tmp/ours.out" && fail "$name, $what: incomplete"
    bmptopnm "$tmp/ours.bmp" > "$tmp/ours.ppm" 2> /dev/null
    if result=$(djpeg -pnm "$f" | python3 "$here/sampled_equal.py" $step "$tmp/ours.ppm"); then
      echo "  $what: every ${step}th pixel equal to djpeg's"
    else
      fail "$name, $what: $result"
    fi
  done
done

echo "-- at its own size"
# The 10000x10000 picture's display (300 MB) is written whole and must equal djpeg's output;
# the 20000x20000 one's (1.2 GB) is past the display's limit and must be refused saying so.
status=0
"$render" "$dir/progressive_10000.jpg" "$tmp/ours.bmp" > /dev/null 2> "$tmp/ours.err" || status=$?
if [ "$status" != 0 ]; then
  fail "progressive_10000.jpg at its own size: exit $status: $(cat "$tmp/ours.err")"
else
  bmptopnm "$tmp/ours.bmp" 2> /dev/null > "$tmp/ours.ppm"
  rm -f "$tmp/ours.bmp"
  if djpeg -pnm "$dir/progressive_10000.jpg" | cmp -s - "$tmp/ours.ppm"; then
    echo "progressive_10000.jpg at its own size: equal to djpeg's"
  else
    fail "progressive_10000.jpg at its own size differs from djpeg's"
  fi
  rm -f "$tmp/ours.ppm"
fi
status=0
"$render" "$dir/baseline_20000.jpg" "$tmp/ours.bmp" > /dev/null 2> "$tmp/ours.err" || status=$?
echo "baseline_20000.jpg at its own size: exit $status: $(cat "$tmp/ours.err")"
[ "$status" != 0 ] && grep -q "no display bitmap" "$tmp/ours.err" ||
  fail "baseline_20000.jpg at its own size was not refused with the display's limit"

refused() {  # SETTING=VALUE PICTURE
  local setting=$1 f=$dir/$2 status=0
  env "$setting" "$render" "$f" "$tmp/ours.bmp" --zoom $zoom --window 500x500 > "$tmp/ours.out" \
    2> "$tmp/ours.err" || status=$?
  echo "$setting on $2: exit $status: $(cat "$tmp/ours.err")"
  [ "$status" != 0 ] || fail "$setting on $2 was not refused"
  grep -q "${setting%%=*}" "$tmp/ours.err" || fail "$setting on $2: the reason does not name ${setting%%=*}"
}
echo "-- over a cap"
refused TIDEWELL_JPEG_MEMORY_MB=64 progressive_10000.jpg
refused TIDEWELL_JPEG_HOLD_MB=16 arithmetic_15000.jpg

echo "-- timings (the checks above were the warm-up)"
for name in "${pictures[@]}"; do
  picture "$name"
  for chunk in 4096 "$bytes"; do
    what="chunks of $chunk"
    [ "$chunk" = "$bytes" ] && what="one chunk"
    paired --label "JPEG $name ($bytes bytes), $what; ours at 1/$step, djpeg whole to /dev/null" \
      --ours-name mlwrender --tool-name "djpeg -bmp" --warmup 0 \
      --ours "'$render' '$f' '$tmp/ours.bmp' --chunk $chunk --zoom $zoom --window ${window}x$window > /dev/null" \
      --tool "djpeg -bmp '$f' > /dev/null"
  done
done
[ "$failed" = 0 ] || { echo "some checks failed"; exit 1; }
echo "every check passed"
