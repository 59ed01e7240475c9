#!/bin/bash
# The example hosts load their libraries by bare name, and the loader finds what programs
# and libraries need by their run paths; copies of those names planted in the current
# folder, whose constructors leave a mark, must never be loaded. Skips (77) when the hosts
# or the engine are not built.
#   planted_library.sh BUILD PLANTED WORK
set -u
build=$(realpath "$1") planted=$(realpath "$2") work=$(realpath -m "$3")
for f in "$build/bin/publish" "$build/bin/spellcheck" "$build/bin/thplov" "$build/bin/siteprep"; do
  [ -e "$f" ] || { echo "skipped: $f is not built"; exit 77; }
done
fail() { echo "FAIL: $*"; exit 1; }
rm -rf "$work" && mkdir -p "$work/here" "$work/desktop" "$work/windows" "$work/site"
export TIDEWELL_DESKTOP=$work/desktop TIDEWELL_WINDOWS_DIR=$work/windows
here=$work/here mark=$work/here/planted-ran
for name in libharborz.so libploverz.so libspeller.so libspell32.so libzip.so.4 libz.so.1 libtwkernel.so; do
  cp "$planted" "$here/$name"
done

# Loaded, a planted copy does leave its mark.
(cd "$here" && LD_PRELOAD=$here/libharborz.so /bin/true)
[ -s "$mark" ] || fail "the planted library leaves no mark when it is loaded"
rm "$mark"

"$build/bin/publish" setup "$work/app" --destination "$work/live" > /dev/null || fail "setup"
echo "page" > "$work/site/index.html"
(cd "$here" && timeout 60 "$build/bin/publish" info "$work/app" "$work/site") > "$work/publish.out" 2>&1
grep -q "cannot load" "$work/publish.out" && fail "publish: $(cat "$work/publish.out")"
[ -e "$mark" ] && fail "publish loaded a planted library: $(cat "$mark")"

echo "a wrd or two" > "$work/doc.txt"
(cd "$here" && timeout 60 "$build/bin/spellcheck" "$work/doc.txt" -o "$work/checked.txt" < /dev/null) \
  > "$work/spellcheck.out" 2>&1
grep -q "cannot load" "$work/spellcheck.out" && fail "spellcheck: $(cat "$work/spellcheck.out")"
[ -e "$mark" ] && fail "spellcheck loaded a planted library: $(cat "$mark")"
# What the loader itself looks for: libzip below the zip libraries, and ours.
(cd "$here" && timeout 60 "$build/bin/siteprep" --help) > "$work/siteprep.out" 2>&1 ||
  fail "siteprep: $(cat "$work/siteprep.out")"
[ -e "$mark" ] && fail "siteprep loaded a planted library: $(cat "$mark")"
echo "ok"
