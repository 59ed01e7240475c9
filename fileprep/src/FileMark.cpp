// One file of the list: its serialised form and its size from the open file.
#include "FileMark.h"

IMPLEMENT_SERIAL(CFileMark, CObject, 1)

CFileMark::~CFileMark() {}

void CFileMark::Serialize(CArchive& ar) {
  if (ar.IsStoring()) {
    ar << LONG(m_nSize) << LONG(m_nChecksum);
  } else {
    LONG size = 0, checksum = 0;
    ar >> size >> checksum;
    m_nSize = size;
    m_nChecksum = checksum;
  }
}

bool CFileMark::SetSize(CPathName path, int32_t size) {
  if (path.IsEmpty()) return false;
  bool ok = true;
  if (size == 0) {
    CFile file;
    if (file.Open(path, CFile::modeRead | CFile::shareDenyNone)) {
      size = int32_t(file.GetLength());
      file.Close();
    } else {
      ok = false;
    }
  }
  m_nSize = size;
  return ok;
}
