// The scanner of a preparation: names, limits, work files, notices and derived lists.
#include "SiteScanner.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "PrepLimits.h"
#include "PrepSession.h"
#include "fileprep.h"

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

std::string CSiteScanner::RelativeName(const CPathName& folder, const char* name) const {
  std::string path = (const char*)folder;
  const std::string root = (const char*)m_strRootCopy;
  if (path.size() >= root.size() && strncasecmp(path.c_str(), root.c_str(), root.size()) == 0)
    path.erase(0, root.size());
  while (!path.empty() && path[0] == '\\') path.erase(0, 1);
  if (!path.empty() && path.back() != '\\') path += '\\';
  path += name;
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

namespace {

// A name as text that shows its control bytes: "\xNN" for each.
std::string Visible(const std::string& name) {
  std::string out;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f) {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += char(c);
    }
  }
  return out;
}

}  // namespace

int CSiteScanner::OnFileFound(const CPathName& folder, const FolderEntry& entry) {
  if (strcmp(entry.cFileName, ".") == 0 || strcmp(entry.cFileName, "..") == 0) return 0;
  if (IsUnsafeName(entry.cFileName)) {
    m_failure = "a name the file list cannot hold: " + Visible(RelativeName(folder, entry.cFileName));
    return PrepUnsafeName;
  }
  CPathName path(folder);
  path.AppendName(entry.cFileName);
  path.MakeLower();
  // Keys are lower case, so two such names would share one mark and one would go unsent.
  auto [seen, first] = m_seen.emplace(std::string((const char*)path), RelativeName(folder, entry.cFileName));
  const bool twin = !first;
  if (twin)
    m_failure =
        "two names differ only in case: " + seen->second + " and " + RelativeName(folder, entry.cFileName);
  if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return twin ? PrepCaseTwins : 0;
  if (strncasecmp(entry.cFileName, "_a_c_c_t", 8) == 0) {
    m_failure.clear();  // work files are not the site's
    return 0;
  }
  if (twin) return PrepCaseTwins;
  if (++m_nFileCount > kMaxSiteFiles) {
    m_failure = "more than " + std::to_string(kMaxSiteFiles) +
                " files, the most a site may hold (the next was " + RelativeName(folder, entry.cFileName) +
                ")";
    return PrepTooLarge;
  }
  // Summed in 64 bits: a listed size near 4 GB must not wrap the total below the limit.
  uint64_t size = entry.nFileSizeHigh ? 0xFFFFFFFFull : entry.nFileSizeLow;
  uint64_t total = uint64_t(m_nTotalBytes) + size;
  if (total > kMaxSiteBytes) {
    const uint64_t real = (uint64_t(entry.nFileSizeHigh) << 32) | entry.nFileSizeLow;
    m_failure = "at least " + std::to_string(uint64_t(m_nTotalBytes) + real) + " bytes, more than the " +
                std::to_string(kMaxSiteBytes) + " a site may hold (at " +
                RelativeName(folder, entry.cFileName) + ", " + std::to_string(real) + " bytes, after " +
                std::to_string(m_nFileCount - 1) + " files of " + std::to_string(m_nTotalBytes) + " bytes)";
    return PrepTooLarge;
  }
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
