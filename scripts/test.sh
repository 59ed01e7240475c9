#!/usr/bin/env bash
# Installs what is missing (Debian 12, as root), then builds and tests three ways: the
# ordinary build (warnings are errors) and every test; a build with AddressSanitizer and
# UndefinedBehaviorSanitizer and every test; the fuzz targets under libFuzzer (clang, with
# the sanitizers), each fuzzing for FUZZ_SECONDS from its corpus. Last the code style.
# Each step runs whatever an earlier one found, so one slip hides no other; the exit status
# is 1 when any step failed.
#   JOBS (default: nproc)  BUILD_DIR (build; the others go to BUILD_DIR-sanitize and
#   BUILD_DIR-fuzz)  FUZZ_SECONDS (60)  TIDEWELL_CORPUS_DIR (../shared/corpus)
#   CHECK_FORMAT_BASE: check only the files changed since that commit
set -uo pipefail
cd "$(dirname "$0")/.."
source scripts/install-deps.sh

jobs=${JOBS:-$(nproc)}
build=${BUILD_DIR:-build}
corpus=()
[ -n "${TIDEWELL_CORPUS_DIR:-}" ] && corpus=("-DTIDEWELL_CORPUS_DIR=$TIDEWELL_CORPUS_DIR")
failed=()

step() {  # NAME COMMAND...: runs the command, notes its time and whether it failed
  local name=$1 start=$SECONDS
  shift
  echo "=== $name"
  if "$@"; then
    echo "=== $name: passed in $((SECONDS - start)) s"
  else
    echo "=== $name: FAILED after $((SECONDS - start)) s"
    failed+=("$name")
  fi
}

build_and_test() {  # FOLDER CMAKE-OPTION...
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${corpus[@]}" "$@" &&
    cmake --build "$dir" -j"$jobs" &&
    ctest --test-dir "$dir" --output-on-failure -j"$jobs" --timeout 300
}

fuzz() (
  export CC=clang CXX=clang++
  build_and_test "$build-fuzz" -DTIDEWELL_FUZZ=ON -DTIDEWELL_SANITIZE=ON -DTIDEWELL_TESTS=OFF -DTIDEWELL_BENCH=OFF \
    -DTIDEWELL_FUZZ_SECONDS="${FUZZ_SECONDS:-60}"
)

step "build and tests" build_and_test "$build" -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
step "sanitizer build and tests" build_and_test "$build-sanitize" -DTIDEWELL_SANITIZE=ON -DTIDEWELL_BENCH=OFF
step "fuzzing" fuzz
# Sources follow the one project style (.clang-format).
step "format" scripts/check-format.sh ${CHECK_FORMAT_BASE:+"$CHECK_FORMAT_BASE"}

if [ ${#failed[@]} -gt 0 ]; then
  printf 'failed: %s\n' "${failed[@]}"
  exit 1
fi
echo "all passed in $SECONDS s"
