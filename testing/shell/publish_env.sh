# Sourced by the shell tests of the publish host: `publish_env BUILD WORK` sets `publish` to
# the host program, exits with 77 (skipped) when the host, the bridge or the engine is not
# built, and gives the run a fresh desktop and Windows folder under WORK.
publish_env() {
  publish=$1/bin/publish
  local f
  for f in "$1/bin/thplov" "$1/lib/libploverz.so" "$publish"; do
    [ -e "$f" ] || { echo "skipped: $f is not built"; exit 77; }
  done
  rm -rf "$2" && mkdir -p "$2/desktop" "$2/windows"
  export TIDEWELL_DESKTOP=$2/desktop TIDEWELL_WINDOWS_DIR=$2/windows
}
