#!/bin/bash
# The publish host end to end through the real bridge and the real engine: a site published
# to a folder and updated, a component update the engine confirms and one it does not, and a
# missing component file. Skips (77) when the bridge or the engine is not built.
#   publish_e2e.sh BUILD WORK
set -u
build=$1 work=$2
. "$(dirname "$0")/../../../testing/shell/publish_env.sh"
publish_env "$build" "$work"
fail() { echo "FAIL: $*"; exit 1; }
same() { diff -r -x '_a_c_c_t.*' "$1" "$2" > "$work/diff" || fail "$3: $(head -20 "$work/diff")"; }
ini() { sed -n "s/^$1=//p" "$app/harbor.ini" | tr -d '\r'; }
run() {  # run OPERATION [STDIN]: the status of an operation
  local op=$1
  printf '%s' "${2:-}" | timeout 60 "$publish" "$op" "$app" "$site" > "$work/out" 2> "$work/err"
  tail -n 1 "$work/out"
}

app=$work/app site=$work/site dest=$work/live
"$publish" setup "$app" --destination "$dest" > /dev/null || fail "setup"

# A site of a few files in folders, published, changed and updated.
mkdir -p "$site/img" "$site/docs"
for i in $(seq 1 30); do echo "page $i" > "$site/page$i.html"; done
head -c 5000 /dev/urandom > "$site/img/photo.bin"
echo "notes" > "$site/docs/readme.txt"
[ "$(run publish)" = "status 1" ] || fail "publish: $(cat "$work/out" "$work/err")"
same "$site" "$dest" "published"
for i in 1 2 3; do echo "changed $i" > "$site/page$i.html"; done
rm "$site/page30.html" "$site/docs/readme.txt"
echo "new" > "$site/new.html"
[ "$(run update)" = "status 1" ] || fail "update: $(cat "$work/out" "$work/err")"
same "$site" "$dest" "updated"

# A rename in letter case only, and deletions in folders named with capitals.
mkdir -p "$site/Über Ordner" "$site/Manuals"
echo "café" > "$site/Über Ordner/naïve café.txt"
echo "a" > "$site/Manuals/a.html"
echo "index" > "$site/Index.HTML"
[ "$(run update)" = "status 1" ] || fail "update with capitals: $(cat "$work/out" "$work/err")"
mv "$site/Index.HTML" "$site/index.html"
rm -r "$site/Über Ordner" "$site/Manuals"
[ "$(run update)" = "status 1" ] || fail "case-only rename: $(cat "$work/out" "$work/err")"
same "$site" "$dest" "after a case-only rename and deletions in capitalised folders"

# The other operations reach the engine through their own exports. (A trial copies files
# only, so the folder emptied by the update goes first.)
rmdir "$site/docs"
[ "$(run trial)" = "status 1" ] || fail "trial: $(cat "$work/out")"
same "$site" "$dest/trial" "trial"
[ "$(run account)" = "status 1" ] && [ -e "$dest/thplov-account.txt" ] || fail "account: $(cat "$work/out")"
[ "$(run close)" = "status 1" ] && [ ! -e "$dest/thplov-account.txt" ] || fail "close: $(cat "$work/out")"
[ "$(run info)" = "status 1" ] || fail "info: $(cat "$work/out")"

# The engine's own settings, in [Engine] of the engine configuration (host paths).
engine_set() {
  local cfg=$app/ploverz.cfg
  if grep -q "^$1=" "$cfg"; then sed -i "s|^$1=.*|$1=$2|" "$cfg"; else sed -i "/^\[Engine\]/a $1=$2" "$cfg"; fi
}

# A component update the engine confirms: the new file stays.
echo "help v1" > "$app/plover.hlp"
mkdir -p "$work/components"
echo "help v2" > "$work/components/plover.hlp"
engine_set "Component Source" "$work/components"
[ "$(run test)" = "status 1" ] || fail "confirmed update: $(cat "$work/out" "$work/err")"
[ "$(cat "$app/plover.hlp")" = "help v2" ] || fail "the new component is not installed"
[ "$(ini 'New Dll Verify')" = "0" ] || fail "the engine did not confirm"
[ "$(cat "$app/1/plover.hlp")" = "help v1" ] || fail "no backup of the old component"
grep -q "the new components are confirmed" "$work/out" || fail "the log does not confirm: $(cat "$work/out")"
! grep -q "^Components Pending=" "$app/ploverz.cfg" || fail "Components Pending outlives the confirmation"
[ "$(run test)" = "status 1" ] || fail "after the confirmed update"
[ "$(cat "$app/plover.hlp")" = "help v2" ] || fail "a confirmed component was rolled back"

# One it does not confirm (the run with the new file fails): the old file is back at the
# next call.
echo "help v3" > "$work/components/plover.hlp"
engine_set "Component Source" "$work/components"
echo "not a folder" > "$work/blocked"
engine_set "Destination" "$work/blocked/live"
[ "$(run test)" = "status 0" ] || fail "unconfirmed update: $(cat "$work/out")"
[ "$(cat "$app/plover.hlp")" = "help v3" ] || fail "the second update is not installed"
[ "$(ini 'New Dll Verify')" = "2" ] || fail "an unconfirmed update reads $(ini 'New Dll Verify')"
grep -q "the new components are not confirmed" "$work/out" || fail "unconfirmed: $(cat "$work/out")"
grep -q "^Components Pending=1" "$app/ploverz.cfg" || fail "the unconfirmed components are not pending"
# The log and the keys tell the rollback, with the call after it failing or not.
[ "$(run test)" = "status 0" ] || fail "after the unconfirmed update, blocked: $(cat "$work/out")"
[ "$(cat "$app/plover.hlp")" = "help v2" ] || fail "the unconfirmed component was not rolled back"
[ "$(ini 'New Dll Verify')" = "0" ] || fail "rollback left New Dll Verify $(ini 'New Dll Verify')"
grep -q "the new components are not in use" "$work/out" || fail "the rollback is not logged: $(cat "$work/out")"
! grep -q "^Components Pending=" "$app/ploverz.cfg" || fail "Components Pending outlives the rollback"
engine_set "Destination" "$dest"
[ "$(run test)" = "status 1" ] || fail "after the rollback: $(cat "$work/out" "$work/err")"
! grep -q "components are confirmed" "$work/out" || fail "rolled-back components confirmed: $(cat "$work/out")"
[ "$(cat "$app/plover.hlp")" = "help v2" ] && [ "$(ini 'New Dll Verify')" = "0" ] || fail "after the rollback"

# A missing component file: error 2003 with its index, status 0.
index=$(sed -n 's/^File\([0-9]*\)=libdzip32.so/\1/p' "$app/ploverz.cfg" | tr -d '\r')
mv "$app/libdzip32.so" "$work/"
[ "$(run publish 'ok\n')" = "status 0" ] || fail "missing component: $(cat "$work/out")"
grep -qF "The error code is 2003 $index 0 0." "$work/err" || fail "no error 2003: $(cat "$work/err")"
mv "$work/libdzip32.so" "$app/"
echo "publish end to end: all cases passed"
