#include "SiteScanner.h"

#include <strings.h>

#include "PrepSession.h"
#include "fileprep.h"

namespace {
constexpr int kMaxFiles = 1000;
constexpr uint64_t kMaxBytes = 100000000;
}  // namespace

CSiteScanner::CSiteScanner(const CPathName& root, CPrepSession* session)
    : CFolderScanner(root, ScanFullPathKeys),
      m_pSession(session),
      m_nFileCount(0),
      m_nTotalBytes(0),
      m_strRootCopy(root) {}

CSiteScanner::~CSiteScanner() {}

int CSiteScanner::OnFileFound(const CPathName& folder, const FolderEntry& entry) {
  if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return 0;
  if (strncasecmp(entry.cFileName, "_a_c_c_t", 8) == 0) return 0;
  if (++m_nFileCount > kMaxFiles) return PrepTooLarge;
  // Summed in 64 bits: a listed size near 4 GB must not wrap the total below the limit.
  uint64_t size = entry.nFileSizeHigh ? 0xFFFFFFFFull : entry.nFileSizeLow;
  uint64_t total = uint64_t(m_nTotalBytes) + size;
  if (total > kMaxBytes) return PrepTooLarge;
  m_nTotalBytes = uint32_t(total);
  return CFolderScanner::OnFileFound(folder, entry);
}

int CSiteScanner::OnProgress(const char* text, int tick) {
  m_pSession->Notify(NoticeScanProgress, 0, 0, text);
  return 1;
}

void CSiteScanner::LoadCommittedList(const CPathName& path) {
  LoadList(path);
  POSITION pos = m_marks.GetStartPosition();
  while (pos) {
    CString key;
    CObject* mark = nullptr;
    m_marks.GetNextAssoc(pos, key, mark);
    static_cast<CFileMark*>(mark)->m_nState = MarkUnseen;
  }
}

void CSiteScanner::ListDeletedFiles(CStringArray& out) const {
  out.RemoveAll();
  POSITION pos = m_marks.GetStartPosition();
  while (pos) {
    CString key;
    CObject* mark = nullptr;
    m_marks.GetNextAssoc(pos, key, mark);
    if (static_cast<CFileMark*>(mark)->m_nState == MarkUnseen) out.Add(key);
  }
}

void CSiteScanner::DropDeletedFiles() {
  CStringArray deleted;
  ListDeletedFiles(deleted);
  for (int i = 0; i < deleted.GetSize(); ++i) m_marks.DeleteMark(deleted[i]);
}

void CSiteScanner::CountChangedFiles(int16_t* count, int32_t* bytes) const {
  int16_t n = 0;
  uint32_t sum = 0;
  POSITION pos = m_marks.GetStartPosition();
  while (pos) {
    CString key;
    CObject* object = nullptr;
    m_marks.GetNextAssoc(pos, key, object);
    auto* mark = static_cast<CFileMark*>(object);
    if (mark->m_nState == MarkNew || mark->m_nState == MarkChanged) {
      ++n;
      sum += uint32_t(mark->m_nSize);
    }
  }
  *count = n;
  *bytes = int32_t(sum);
}

void CSiteScanner::BuildExclusionList(CString& out) const {
  out = "\"_a_c_c_t.dat\" \"_a_c_c_t.ini\" \"_a_c_c_t.del\" \"_a_c_c_t.fin\"";
  CString root = m_strRootCopy;
  int n = root.GetLength();
  if (n > 0 && root[n - 1] != '\\') root += '\\';
  int r = root.GetLength();
  POSITION pos = m_marks.GetStartPosition();
  while (pos) {
    CString key;
    CObject* object = nullptr;
    m_marks.GetNextAssoc(pos, key, object);
    if (static_cast<CFileMark*>(object)->m_nState != MarkSame) continue;
    if (key.GetLength() <= r) continue;
    out += " \"";
    out += key.Mid(r);
    out += '"';
  }
}
