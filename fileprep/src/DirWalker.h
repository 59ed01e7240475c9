// A recursive folder walk that reports every listed entry to a handler.
#pragma once

#include <windows.h>

#include "PathName.h"

// One item of the system's folder listing: attributes (0x10 folder), 32-bit size, name.
typedef WIN32_FIND_DATAA FolderEntry;

class CDirWalker {
 public:
  virtual ~CDirWalker();
  // A non-zero result ends the walk with that result.
  virtual int OnEntry(const CPathName& folder, const FolderEntry& entry) = 0;

  // Makes `folder` current (its drive first), lists it with `pattern` and reports each
  // entry, walking sub-folders when `recurse`. Symbolic links (to files or folders) and
  // entries that are neither files nor folders are not reported and not entered: the
  // zip library does not pack them either. 0, 105 when a folder cannot be entered, or
  // the first non-zero OnEntry result. The caller's drive and folder are current again
  // afterwards, whatever the result.
  int Walk(CPathName folder, BOOL recurse, CPathName pattern);
};
