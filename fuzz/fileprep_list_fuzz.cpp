// Any bytes as a file list: read, and when they read as a list, written back and read again
// to the same marks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "FolderScanner.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CFolderScanner scanner(CPathName("C:\\"), ScanFullPathKeys);
  if (!scanner.DecodeList(data, size)) {
    if (scanner.m_marks.GetCount() != 0) abort();
    return 0;
  }
  std::vector<uint8_t> again = scanner.EncodeList();
  CFolderScanner back(CPathName("C:\\"), ScanFullPathKeys);
  if (!back.DecodeList(again.data(), again.size())) abort();
  if (back.m_marks.GetCount() != scanner.m_marks.GetCount()) abort();
  POSITION pos = scanner.m_marks.GetStartPosition();
  while (pos) {
    CString key;
    CObject* object = nullptr;
    scanner.m_marks.GetNextAssoc(pos, key, object);
    auto* mark = static_cast<CFileMark*>(object);
    CFileMark* other = back.m_marks.FindMark(key);
    if (!other || other->m_nSize != mark->m_nSize || other->m_nChecksum != mark->m_nChecksum) abort();
  }
  return 0;
}
