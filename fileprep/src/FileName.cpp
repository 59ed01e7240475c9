#include "FileName.h"

bool CFileName::Exists() const {
  CFile file;
  if (!file.Open(*this, CFile::modeRead | CFile::shareDenyNone)) return false;
  file.Close();
  return true;
}

bool CFileName::Delete() const { return DeleteFileA(*this) != FALSE; }

bool CFileName::MoveTo(const char* target) const {
  if (MoveFileExA(*this, target, MOVEFILE_REPLACE_EXISTING)) return true;
  DeleteFileA(target);
  return MoveFileA(*this, target) != FALSE;
}
