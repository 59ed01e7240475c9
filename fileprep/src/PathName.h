// A path string with the joins and drive queries the preparation builds names with.
#pragma once

#include <afx.h>

class CPathName : public CString {
 public:
  CPathName() {}
  CPathName(const char* text) : CString(text) {}
  CPathName(const CString& text) : CString(text) {}
  CPathName(const CPathName& other) : CString(other) {}
  CPathName& operator=(const CPathName& other) {
    CString::operator=(other);
    return *this;
  }

  // Appends a backslash unless the text is empty or ends in one, then `name`.
  void AppendName(const char* name);
  // The drive part ("D:"), empty when the path has no drive letter.
  CString GetDrive() const;
  // 1 for A: ... 26 for Z:, -1 without a drive.
  int GetDriveNumber() const;
};
