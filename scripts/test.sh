#!/usr/bin/env bash
# Installs what is missing (Debian 12, as root), builds and runs every test, with JOBS
# parallel jobs (default: the processors, as nproc counts them).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/install-deps.sh

# Sources follow the one project style (.clang-format); CHECK_FORMAT_BASE limits the check
# to the files changed since that commit.
scripts/check-format.sh ${CHECK_FORMAT_BASE:+"$CHECK_FORMAT_BASE"}

build=${BUILD_DIR:-build}
jobs=${JOBS:-$(nproc)}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j"$jobs"
ctest --test-dir "$build" --output-on-failure -j"$jobs" --timeout 300
