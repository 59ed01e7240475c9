// The file operations of the work files: exists, delete, move, write in one piece.
#include "FileName.h"

// Each operation acts on the path this object holds and reports failure as false. WriteReplacing
// fills a ".new" file beside the target, then relies on MoveTo to swap it in.
bool CFileName::Exists() const {
  CFile file;
  if (!file.Open(*this, CFile::modeRead | CFile::shareDenyNone)) return false;
  file.Close();
  return true;
}

bool CFileName::Delete() const { return DeleteFileA(*this) != FALSE; }

bool CFileName::MoveTo(const char* target) const {
  if (MoveFileExA(*this, target, MOVEFILE_REPLACE_EXISTING)) return true;
  // Reached only when the replacing move failed; if the rename fails too, the old target may
  // already be gone.
  DeleteFileA(target);
  return MoveFileA(*this, target) != FALSE;
}

bool CFileName::WriteReplacing(const void* data, size_t size) const {
  CFileName temp(*this + ".new");
  CFile file;
  if (!file.Open(temp, CFile::modeCreate | CFile::modeWrite | CFile::shareExclusive | CFile::typeBinary))
    return false;
  try {
    if (size) file.Write(data, UINT(size));
    file.Flush();
    file.Close();
  } catch (CException* e) {
    e->Delete();
    // Abort closes without throwing, and comes before Delete because an open file would block its
    // deletion.
    file.Abort();
    temp.Delete();
    return false;
  }
  if (!temp.MoveTo(*this)) {
    temp.Delete();
    return false;
  }
  return true;
}
