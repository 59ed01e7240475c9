// A file's path, with the file operations the work files need.
#pragma once

#include <cstddef>

#include "PathName.h"

class CFileName : public CPathName {
 public:
  CFileName() {}
  CFileName(const char* text) : CPathName(text) {}
  CFileName(const CString& text) : CPathName(text) {}
  CFileName(const CFileName& other) : CPathName(other) {}

  // The file can be opened (and is closed again at once). A file that another program
  // holds open without sharing counts as absent.
  bool Exists() const;
  bool Delete() const;
  // Moves this file to `target`, replacing it. Done in one step where the system allows;
  // otherwise the target is deleted (a failure ignored) and the file renamed.
  bool MoveTo(const char* target) const;
  // Writes `size` bytes as the whole content of this file: under a temporary name first,
  // then renamed into place, so that a failed write never leaves a cut-short file here.
  bool WriteReplacing(const void* data, size_t size) const;
};
