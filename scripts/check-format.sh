#!/usr/bin/env bash
# Checks that C and C++ sources follow the root .clang-format: every tracked source, or with
# BASE given (a commit), only the sources changed since BASE. Prints the files that differ.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -gt 0 ]; then
  mapfile -t files < <(git diff --name-only --diff-filter=ACMR "$1" -- '*.cpp' '*.h' '*.c' '*.cc')
else
  mapfile -t files < <(git ls-files '*.cpp' '*.h' '*.c' '*.cc')
fi
bad=0
for f in "${files[@]}"; do
  [ -f "$f" ] || continue
  if ! clang-format --style=file --dry-run -Werror "$f" >/dev/null 2>&1; then
    echo "not formatted: $f (clang-format -i $f)"
    bad=1
  fi
done
exit $bad
