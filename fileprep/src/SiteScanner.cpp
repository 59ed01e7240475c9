// The scanner of a preparation: names, limits, work files, notices and derived lists.
#include "SiteScanner.h"

#include <strings.h>

#include <cstring>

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

bool IsUnsafeName(const char* name) {
  bool onlyDots = true;
  for (const unsigned char* p = (const unsigned char*)name; *p; ++p) {
    if (*p < 0x20 || *p == 0x7f || *p == '\\' || *p == ':') return true;
    if (*p != '.' && *p != ' ') onlyDots = false;
  }
  return onlyDots && strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
}

int CSiteScanner::OnFileFound(const CPathName& folder, const FolderEntry& entry) {
  if (strcmp(entry.cFileName, ".") == 0 || strcmp(entry.cFileName, "..") == 0) return 0;
  if (IsUnsafeName(entry.cFileName)) return PrepUnsafeName;
  CPathName path(folder);
  path.AppendName(entry.cFileName);
  path.MakeLower();
  // Keys are lower case, so two such names would share one mark and one would go unsent.
  bool twin = !m_seen.insert(std::string((const char*)path)).second;
  if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return twin ? PrepCaseTwins : 0;
  if (strncasecmp(entry.cFileName, "_a_c_c_t", 8) == 0) return 0;
  if (twin) return PrepCaseTwins;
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
  m_marks.ForEachMark([](const CString&, CFileMark* mark) { mark->m_nState = MarkUnseen; });
}

void CSiteScanner::ListDeletedFiles(CStringArray& out) const {
  out.RemoveAll();
  m_marks.ForEachMark([&](const CString& key, CFileMark* mark) {
    if (mark->m_nState == MarkUnseen) out.Add(key);
  });
}

void CSiteScanner::DropDeletedFiles() {
  CStringArray deleted;
  ListDeletedFiles(deleted);
  for (int i = 0; i < deleted.GetSize(); ++i) m_marks.DeleteMark(deleted[i]);
}

void CSiteScanner::CountChangedFiles(int16_t* count, int32_t* bytes) const {
  int16_t n = 0;
  uint32_t sum = 0;
  m_marks.ForEachMark([&](const CString&, CFileMark* mark) {
    if (mark->m_nState == MarkNew || mark->m_nState == MarkChanged) {
      ++n;
      sum += uint32_t(mark->m_nSize);
    }
  });
  *count = n;
  *bytes = int32_t(sum);
}

void CSiteScanner::BuildExclusionList(CString& out) const {
  out = "\"_a_c_c_t.dat\" \"_a_c_c_t.ini\" \"_a_c_c_t.del\" \"_a_c_c_t.fin\"";
  CString root = m_strRootCopy;
  int n = root.GetLength();
  if (n > 0 && root[n - 1] != '\\') root += '\\';
  int r = root.GetLength();
  m_marks.ForEachMark([&](const CString& key, CFileMark* mark) {
    if (mark->m_nState != MarkSame) return;
    if (key.GetLength() <= r) return;
    // The zip library reads exclusions as patterns: wildcard characters and brackets go in
    // bracket sets so that each path matches itself only, and quotes are doubled.
    out += " \"";
    CString relative = key.Mid(r);
    for (const char* p = relative; *p; ++p) {
      if (*p == '*' || *p == '?' || *p == '[') {
        out += '[';
        out += *p;
        out += ']';
      } else if (*p == '"') {
        out += "\"\"";
      } else {
        out += *p;
      }
    }
    out += '"';
  });
}
