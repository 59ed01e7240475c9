#!/bin/bash
# Every ELF program and library of the build tree and of an install made from it: no run
# path entry is empty (an empty entry makes the loader search the current folder), and no
# installed one points into the build tree.
#   run_paths.sh BUILD WORK
set -u
build=$(realpath "$1") work=$(realpath -m "$2")
fail=0
rm -rf "$work" && mkdir -p "$work"
cmake --install "$build" --prefix "$work/prefix" > "$work/install.log" 2>&1 || { cat "$work/install.log"; exit 1; }

# check FILE INSTALLED: prints what is wrong with FILE's run paths, if anything.
check() {
  local file=$1 installed=$2 dyn paths entry
  dyn=$(readelf -d "$file" 2>/dev/null) || return 0
  paths=$(printf '%s\n' "$dyn" | sed -n 's/.*(\(RPATH\|RUNPATH\)).*\[\(.*\)\]$/\2/p')
  [ -n "$paths" ] || return 0
  seen=$((seen + 1))
  case ":$paths:" in
    *::*) echo "$file: an empty entry in [$paths]"; fail=1 ;;
  esac
  if [ "$installed" = 1 ]; then
    IFS=: read -ra entries <<< "$paths"
    for entry in "${entries[@]}"; do
      case "$entry" in "$build"*) echo "$file: installed, it looks in the build tree: [$paths]"; fail=1 ;; esac
    done
  fi
}

elf_files() {  # ELF files under a folder, test scratch and object files left out
  find "$1" -path "$build/scratch" -prune -o -type f ! -name '*.o' ! -name '*.a' -print |
    while read -r f; do [ "$(head -c 4 "$f" | od -An -tx1 | tr -d ' ')" = 7f454c46 ] && echo "$f"; done
}

seen=0
while read -r f; do check "$f" 0; done < <(elf_files "$build")
built=$seen
seen=0
while read -r f; do check "$f" 1; done < <(elf_files "$work/prefix")
[ "$built" -gt 0 ] && [ "$seen" -gt 0 ] || { echo "no run paths found (built $built, installed $seen)"; fail=1; }
[ "$fail" = 0 ] && echo "ok: $built built and $seen installed files"
exit "$fail"
