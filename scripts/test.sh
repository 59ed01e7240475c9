#!/usr/bin/env bash
# Installs what is missing (Debian 12, as root), builds and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/install-deps.sh

build=${BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j"$(nproc)"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" --timeout 300
