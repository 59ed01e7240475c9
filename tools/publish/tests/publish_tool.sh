#!/bin/bash
# The publish host over a recorder bridge: what it writes for the engine, what it passes,
# the progress it follows, its status, and its dialogs answered from standard input.
#   publish_tool.sh PUBLISH RECORDER WORK
set -u
publish=$1 recorder=$2 work=$3
rm -rf "$work" && mkdir -p "$work/desktop" "$work/windows" "$work/site"
export TIDEWELL_DESKTOP=$work/desktop TIDEWELL_WINDOWS_DIR=$work/windows
fail() { echo "FAIL: $*"; exit 1; }
win() { echo "C:${1//\//\\}"; }  # the Windows path the platform gives a host path (C: is /)

app=$work/app
mkdir -p "$app"
cp "$recorder" "$app/recorder.dll"
cat > "$app/ploverz.cfg" <<CFG
[General]
Shared Ini File Name=$(win "$app")\\harbor.ini
[Module Names]
ploverz=recorder.dll
[Engine]
Log File=$(win "$app")\\bridge-calls.log
[Test Bridge]
Answers PublishSite=1
Answers UpdateSite=2
CFG

# A publish: the site is the one site folder, passed as the text; the bridge's lines are
# followed as they come; status 1 exits 0.
out=$(timeout 20 "$publish" publish "$app" "$work/site" < /dev/null 2> "$work/err") || fail "publish exited $? ($(cat "$work/err"))"
grep -q "^Total=1" "$app/harbor.ini" || fail "no Total in the shared INI"
grep -qF "Dir0=$(win "$work/site")" "$app/harbor.ini" || fail "no Dir0 in the shared INI"
grep -qF "v1 PublishSite text=$(win "$work/site") " <<< "$out" || fail "progress not shown: $out"
[ "$(tail -n 1 <<< "$out")" = "status 1" ] || fail "last line: $out"

# Any status but 1 exits 1, and is printed as it came.
out=$(timeout 20 "$publish" update "$app" "$work/site" < /dev/null 2>> "$work/err")
[ $? -eq 1 ] || fail "update exit status"
[ "$(tail -n 1 <<< "$out")" = "status 2" ] || fail "update: $out"

# A missing component: the error dialog on standard error, Help starts the viewer, OK ends.
cat >> "$app/ploverz.cfg" <<CFG
[Plover Files]
Number Files=1
File0=missing.dll
CFG
# The viewer runs on its own, maybe after publish has ended: it renames its file into place.
printf '#!/bin/sh\necho "$@" > "%s.tmp" && mv "%s.tmp" "%s"\n' "$work/viewer.log" "$work/viewer.log" "$work/viewer.log" \
  > "$work/viewer.sh" && chmod +x "$work/viewer.sh"
out=$(printf 'help\nok\n' | TIDEWELL_HELP_VIEWER=$work/viewer.sh timeout 20 "$publish" test "$app" "$work/site" 2> "$work/dialog")
[ $? -eq 1 ] || fail "test exit status"
[ "$(tail -n 1 <<< "$out")" = "status 0" ] || fail "test: $out"
grep -qF -- "--- Publish Wizard ---" "$work/dialog" || fail "no caption: $(cat "$work/dialog")"
grep -qF "Tidewell was unable to find all wizard components due to an application error." "$work/dialog" || fail "no message"
grep -qF "The error code is 2003 0 0 0." "$work/dialog" || fail "no code"
grep -qxF "publish: error 2003: the component file missing.dll (File0 in [Plover Files] of $app/ploverz.cfg) is missing from $app" \
  "$work/dialog" || fail "the missing component is not named: $(cat "$work/dialog")"
grep -qF "[ok] [help]" "$work/dialog" || fail "no buttons"
[ "$(grep -c -- '---' "$work/dialog")" -eq 2 ] || fail "the dialog is shown again after Help"
for _ in $(seq 100); do [ -f "$work/viewer.log" ] && break; sleep 0.1; done
[ "$(cat "$work/viewer.log" 2>/dev/null)" = "$app/plover.hlp 31000" ] || fail "viewer: $(cat "$work/viewer.log" 2>/dev/null)"

# The end of the input presses OK.
out=$(timeout 20 "$publish" test "$app" "$work/site" < /dev/null 2> /dev/null)
[ "$(tail -n 1 <<< "$out")" = "status 0" ] || fail "end of input: $out"

# A missing application folder.
"$publish" publish "$work/none" "$work/site" 2> /dev/null; [ $? -eq 2 ] || fail "missing folder"
echo "publish tool: all cases passed"
