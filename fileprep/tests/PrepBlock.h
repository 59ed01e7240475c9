// A request block as the bridge fills one, for the tests and benchmarks of the library.
#pragma once

#include <cstring>
#include <string>

#include "fileprep.h"

// The block for `mode` on `folder` (a Windows path), sending its notices to the window of
// `caption` (empty: none), packing at `zipLevel`.
inline FilePrepBlock PrepBlock(int mode, const std::string& folder, const std::string& caption,
                               int zipLevel = 6) {
  FilePrepBlock b;
  memset(&b, 0, sizeof b);
  b.blockSize = sizeof b;
  b.reserved1 = 1;
  b.mode = mode;
  b.zipLevel = zipLevel;
  strncpy(b.notifyCaption, caption.c_str(), sizeof b.notifyCaption - 1);
  strncpy(b.folder, folder.c_str(), sizeof b.folder - 1);
  return b;
}
