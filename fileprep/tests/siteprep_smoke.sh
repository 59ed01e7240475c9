#!/bin/sh
# The example host end to end: prepare, commit, unchanged prepare, stop at a size notice,
# short path, folder creation and unpacking, checked with unzip.
#   siteprep_smoke.sh SITEPREP SCRATCH
set -eu
siteprep=$1
dir=$2
rm -rf "$dir"
mkdir -p "$dir/Site/Sub Folder"
printf '<html>home</html>' > "$dir/Site/index.htm"
head -c 20000 /dev/zero | tr '\0' 'x' > "$dir/Site/Sub Folder/Page.htm"

fail() { printf 'FAIL: %s\n' "$*" >&2; exit 1; }

out=$("$siteprep" prepare "$dir/Site" --level 9)
printf "%s\n" "$out" | tail -1 | grep -q '^result 0 (done): 2 new, 0 changed, 0 deleted, [0-9]* bytes packed into ' || fail "first prepare: $out"
printf "%s\n" "$out" | grep -qx 'site: 2 files, 20017 bytes' || fail "total size"
unzip -tq "$dir/Site/_a_c_c_t.zip" > /dev/null || fail "unzip -t"
unzip -Z1 "$dir/Site/_a_c_c_t.zip" | LC_ALL=C sort | tr '\n' ' ' | grep -qx 'Sub Folder/Page.htm _a_c_c_t.tin index.htm ' \
  || fail "archive names: $(unzip -Z1 "$dir/Site/_a_c_c_t.zip" | tr '\n' ' ')"

"$siteprep" commit "$dir/Site" | tail -1 | grep -qx 'result 0 (done)' || fail commit
[ -f "$dir/Site/_a_c_c_t.fin" ] || fail "no committed list"

out=$("$siteprep" prepare "$dir/Site")
printf "%s\n" "$out" | tail -1 | grep -q '^result 100 (nothing changed): 0 new, 0 changed, 0 deleted, ' || fail "unchanged prepare: $out"
[ "$(unzip -Z1 "$dir/Site/_a_c_c_t.zip")" = "_a_c_c_t.tin" ] || fail "unchanged archive"

if out=$("$siteprep" prepare "$dir/Site" --stop-at 6); then fail "stop-at 6 exited 0"; fi
printf "%s\n" "$out" | tail -1 | grep -qx 'result 106 (stopped)' || fail "stop-at 6: $out"

out=$("$siteprep" short "$dir/Site/Sub Folder")
printf "%s\n" "$out" | grep -q '^short [^ ]*~[0-9A-Z]*$' || fail "short: $out"

"$siteprep" mkdir "$dir/New Top/Lower Level" | tail -1 | grep -qx 'result 0 (done)' || fail mkdir
[ -d "$dir/New Top/Lower Level" ] || fail "mkdir made nothing"

# A refused site: the failure names the two names, or the limit and the figures.
mkdir -p "$dir/Twins/Docs" && echo a > "$dir/Twins/Docs/Index.html" && echo b > "$dir/Twins/Docs/index.HTML"
if "$siteprep" prepare "$dir/Twins" > "$dir/out.txt" 2> "$dir/err.txt"; then fail "case twins exited 0"; fi
grep -Eqx 'siteprep: prepare failed: two names differ only in case: Docs/(Index.html and Docs/index.HTML|index.HTML and Docs/Index.html)' \
  "$dir/err.txt" || fail "case twins: $(cat "$dir/err.txt")"
mkdir -p "$dir/Big" && echo abc > "$dir/Big/small.txt" && truncate -s 100000000 "$dir/Big/big.bin"
if "$siteprep" prepare "$dir/Big" > "$dir/out.txt" 2> "$dir/err.txt"; then fail "too large exited 0"; fi
grep -q 'siteprep: prepare failed: at least 100000004 bytes, more than the 100000000 a site may hold (at ' \
  "$dir/err.txt" || fail "too large: $(cat "$dir/err.txt")"

"$siteprep" prepare "$dir/Site" --clean > /dev/null
"$siteprep" unpack "$dir/Site/_a_c_c_t.zip" "$dir/out" | tail -1 | grep -qx 'result 1 (unpacked)' || fail unpack
cmp "$dir/out/Sub Folder/Page.htm" "$dir/Site/Sub Folder/Page.htm" || fail "unpacked contents"
echo ok
