#!/bin/bash
# The include check on small trees: it finds an include that points up a layer, one into a
# layer it skips, a header that is in no folder of its table, and passes a tree that keeps
# its arrows one way.
set -u
check=$1
work=$2
rm -rf "$work" && mkdir -p "$work"
failed=0

# tree NAME: an empty tree with a clean lower and upper folder
tree() {
  local t=$work/$1
  mkdir -p "$t/platform/include" "$t/fileprep/src" "$t/fileprep/include" "$t/imagelib/src/store" \
    "$t/imagelib/src/readers" "$t/imagelib/include" "$t/outside/zip/include"
  echo '#pragma once' >"$t/platform/include/windows.h"
  echo '#pragma once' >"$t/outside/zip/include/dzip.h"
  printf '#pragma once\n#include <windows.h>\n' >"$t/fileprep/include/fileprep.h"
  printf '#include "fileprep.h"\n#include "dzip.h"\n#include <vector>\n' >"$t/fileprep/src/FilePrep.cpp"
  printf '#pragma once\n#include <windows.h>\n' >"$t/imagelib/src/store/MlwImageData.h"
  printf '#include "store/MlwImageData.h"\n' >"$t/imagelib/src/readers/MlwBmpImage.cpp"
  echo "$t"
}

# expect NAME STATUS PATTERN: the check of tree NAME ends with STATUS and says PATTERN
expect() {
  local out status
  out=$(python3 "$check" "$work/$1" 2>&1)
  status=$?
  if [ "$status" != "$2" ] || ! grep -q -- "$3" <<<"$out"; then
    echo "FAIL $1: status $status (wanted $2), wanted a line with '$3':"
    echo "$out"
    failed=1
  fi
}

tree clean >/dev/null
expect clean 0 "0 wrong arrows"

t=$(tree up)
printf '#include "fileprep.h"\n' >>"$t/platform/include/windows.h"
expect up 1 "platform/include/windows.h:2: platform may not include fileprep/include/fileprep.h"

t=$(tree layer)
printf '#pragma once\n#include "readers/MlwBmpImage.h"\n' >"$t/imagelib/src/store/MlwImageDataRow.h"
printf '#pragma once\n' >"$t/imagelib/src/readers/MlwBmpImage.h"
expect layer 1 "imagelib/src/store may not include imagelib/src/readers/MlwBmpImage.h"

t=$(tree unplaced)
mkdir -p "$t/newlib/src" && echo 'int x;' >"$t/newlib/src/x.cpp"
expect unplaced 1 "newlib/src/x.cpp: in no folder of the layer table"

t=$(tree private)
printf '#include "../src/FilePrep.cpp"\n' >>"$t/fileprep/include/fileprep.h"
expect private 1 "fileprep/include may not include fileprep/src/FilePrep.cpp"

exit $failed
