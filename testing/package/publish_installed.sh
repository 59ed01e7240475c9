#!/bin/bash
# The README's publishing example from an installed prefix, with the build folder out of
# sight: the prefix's `publish setup` makes an application folder that publishes and updates
# a site, and so does one made from the build tree before the build folder went away. The
# build folder is hidden under an empty file system in a mount namespace of the test's own
# (root only; otherwise it stays in place and the run paths are all that keep it out).
#   publish_installed.sh BUILD
set -u
build=$1
fail() { echo "FAIL: $*"; exit 1; }

if [ -z "${PUBLISH_INSTALLED_WORK:-}" ]; then
  work=$(mktemp -d "${TMPDIR:-/tmp}/publish-installed.XXXXXX") || exit 1
  trap 'rm -rf "$work"' EXIT
  cmake --install "$build" --prefix "$work/prefix" > "$work/install.log" 2>&1 || fail "install: $(tail "$work/install.log")"
  export TIDEWELL_DESKTOP=$work/desktop TIDEWELL_WINDOWS_DIR=$work/windows
  mkdir -p "$TIDEWELL_DESKTOP" "$TIDEWELL_WINDOWS_DIR"
  # An application folder made from the build tree, while it is still there.
  "$build/bin/publish" setup "$work/from-build" --destination "$work/live-b" > /dev/null || fail "setup from the build tree"
  export PUBLISH_INSTALLED_WORK=$work
  if [ "$(id -u)" = 0 ] && unshare --mount --propagation private true 2> /dev/null; then
    unshare --mount --propagation private bash -c 'mount -t tmpfs none "$1" && exec bash "$2" "$1" HIDDEN' \
      hide "$build" "$0"
  else
    bash "$0" "$build" SHOWN
  fi
  exit $?
fi

work=$PUBLISH_INSTALLED_WORK
if [ "${2:-}" = HIDDEN ]; then
  [ -z "$(ls -A "$build")" ] || fail "the build folder is still in sight"
else
  echo "note: the build folder stays in sight (hiding it needs root and mount namespaces)"
fi
prefix=$work/prefix
publish=$prefix/bin/publish
run() {  # run OPERATION APP SITE: the operation's last line
  timeout 60 "$publish" "$1" "$2" "$3" < /dev/null > "$work/out" 2> "$work/err"
  tail -n 1 "$work/out"
}
example() {  # example APP DEST NAME: the README's example in APP, publishing to DEST
  local app=$1 dest=$2 site=$work/site-$3
  mkdir -p "$site" && echo '<h1>Hello</h1>' > "$site/index.html"
  [ "$(run publish "$app" "$site")" = "status 1" ] || fail "$3: publish: $(cat "$work/out" "$work/err")"
  echo '<p>More</p>' > "$site/more.html"
  [ "$(run update "$app" "$site")" = "status 1" ] || fail "$3: update: $(cat "$work/out" "$work/err")"
  diff -r -x '_a_c_c_t.*' "$site" "$dest" > "$work/diff" || fail "$3: $(cat "$work/diff")"
}

"$publish" setup "$work/wizard" --destination "$work/live" > /dev/null || fail "setup from the prefix"
example "$work/wizard" "$work/live" prefix
example "$work/from-build" "$work/live-b" build
# The server module is there too: an unreachable server is a connection failure, not a
# module that cannot be loaded.
sed -i 's|^Destination=.*|Destination=ftp://127.0.0.1:1/x|' "$work/wizard/ploverz.cfg"
[ "$(run test "$work/wizard" "$work/site-prefix")" = "status 0" ] || fail "test against no server: $(cat "$work/out")"
grep -q "cannot be loaded" "$work/out" && fail "the server module: $(cat "$work/out")"
echo "publishing from the installed prefix: all cases passed"
