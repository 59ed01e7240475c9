// Path joins and drive queries.
#include "PathName.h"

void CPathName::AppendName(const char* name) {
  int n = GetLength();
  // Testing n first keeps GetAt from being asked for index -1 when the path is empty.
  if (n > 0 && GetAt(n - 1) != '\\') *this += '\\';
  *this += name;
}

CString CPathName::GetDrive() const {
  char drive[_MAX_DRIVE] = "";
  char dir[_MAX_DIR], fname[_MAX_FNAME], ext[_MAX_EXT];
  _splitpath(*this, drive, dir, fname, ext);
  return CString(drive);
}

int CPathName::GetDriveNumber() const {
  CString drive = GetDrive();
  if (drive.IsEmpty()) return -1;
  char letter = drive[0];
  if (letter >= 'a' && letter <= 'z') letter = char(letter - 'a' + 'A');
  // 'A' is 65, so "c:\site", raised to 'C' (67) above, gives 67 - 64 = 3.
  return letter - 64;
}
