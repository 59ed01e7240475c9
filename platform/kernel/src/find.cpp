// Folder listings: FindFirstFileA and Windows pattern matching.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "files_internal.h"

namespace twk {

// '*' and '?' without regard to case.
static bool Glob(const char* p, const char* n) {
  // star remembers the latest '*' and mark the place in the name where its run ends. On a mismatch
  // the run grows by one character and matching resumes after the star. "a*c" on "abcc" first
  // pairs c with the third letter, finds a letter left over, then retries and ends on the fourth.
  const char* star = nullptr;
  const char* mark = nullptr;
  while (*n) {
    if (*p == '*') {
      star = p++;
      mark = n;
    } else if (*p == '?' || (*p && FoldLower(*p) == FoldLower(*n))) {
      ++p;
      ++n;
    } else if (star) {
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (*p == '*') ++p;
  // The name is used up, so the pattern matches only if nothing but stars was left in it.
  return !*p;
}

bool MatchPattern(const std::string& pattern, const std::string& name) {
  // "*.*" has to be caught here, since Glob would demand a real dot and skip names such as
  // "Makefile".
  if (pattern == "*" || pattern == "*.*") return true;
  if (Glob(pattern.c_str(), name.c_str())) return true;
  // "name.*" also matches "name"; "name." matches a name without an extension.
  if (pattern.size() >= 2 && pattern.compare(pattern.size() - 2, 2, ".*") == 0)
    return name.find('.') == std::string::npos &&
           Glob(pattern.substr(0, pattern.size() - 2).c_str(), name.c_str());
  // "read*." matches "readme" but not "readme.txt": the dots are cut off and the name must contain
  // none.
  if (!pattern.empty() && pattern.back() == '.') {
    std::string p = pattern;
    while (!p.empty() && p.back() == '.') p.pop_back();
    return name.find('.') == std::string::npos && Glob(p.c_str(), name.c_str());
  }
  return false;
}

// Upper-cased bytes decide first, then length, then the raw bytes. The last step separates names
// that differ only in case, so 0 means identical and the sort has a fixed order.
int CompareNames(const std::string& a, const std::string& b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = (unsigned char)FoldUpper(a[i]), y = (unsigned char)FoldUpper(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b) < 0 ? -1 : a == b ? 0 : 1;
}

namespace {
// A snapshot taken when the search starts. next indexes the entry to hand out next, so later
// changes to the folder do not disturb a running search.
struct FindObj : KObject {
  std::vector<WIN32_FIND_DATAA> entries;
  size_t next = 0;
};

bool Fill(const std::string& dir, const std::string& name, WIN32_FIND_DATAA& d,
          const std::map<std::string, std::string>* aliases = nullptr) {
  if (name.size() >= MAX_PATH) return false;  // cannot be named through this record
  memset(&d, 0, sizeof d);
  // The parent keeps at least one character, so "/home" yields "/" and not an empty path; for the
  // root the prefix is dropped to avoid "//name".
  std::string host = name == "."    ? dir
                     : name == ".." ? dir.substr(0, std::max<size_t>(1, dir.rfind('/')))
                                    : (dir == "/" ? "" : dir) + "/" + name;
  struct stat st;
  // stat follows links; lstat is the fallback that keeps a link with a missing target in the
  // listing.
  if (stat(host.c_str(), &st) != 0 && lstat(host.c_str(), &st) != 0) return false;
  d.dwFileAttributes = AttributesOf(host, st);
  ToFileTime(st.st_ctim, d.ftCreationTime);
  ToFileTime(st.st_atim, d.ftLastAccessTime);
  ToFileTime(st.st_mtim, d.ftLastWriteTime);
  // Folders keep size zero. A file of 5 GiB (0x140000000) is split into high 1 and low 0x40000000.
  if (!S_ISDIR(st.st_mode)) {
    uint64_t size = uint64_t(st.st_size);
    d.nFileSizeHigh = DWORD(size >> 32);
    d.nFileSizeLow = DWORD(size);
  }
  memcpy(d.cFileName, name.data(), name.size());
  if (name != "." && name != ".." && !Fits83(name)) {
    std::string alias;
    if (aliases) {
      auto it = aliases->find(name);
      alias = it == aliases->end() ? name : it->second;
    } else {
      alias = ShortNameIn(dir, name);
    }
    // An alias that does not fit with its terminating zero is left out, and the field stays empty.
    if (alias.size() < sizeof d.cAlternateFileName) memcpy(d.cAlternateFileName, alias.data(), alias.size());
  }
  return true;
}
}  // namespace

}  // namespace twk

using namespace twk;

extern "C" {

TWAPI HANDLE WINAPI FindFirstFileA(LPCSTR lpFileName, LPWIN32_FIND_DATAA lpFindFileData) {
  if (!lpFileName || !lpFindFileData) {
    SetErr(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::string s(lpFileName);
  size_t cut = s.find_last_of("\\/");
  size_t nameStart = 0;
  std::string dirPart = ".";
  if (cut != std::string::npos) {
    // The separator stays on, because "C:\" is the root while "C:" alone means the current folder
    // of that drive.
    dirPart = s.substr(0, cut + 1);
    nameStart = cut + 1;
  } else if (s.size() >= 2 && s[1] == ':') {
    dirPart = s.substr(0, 2);
    nameStart = 2;
  }
  const std::string pattern(s, nameStart);
  // A path ending in a separator names no entry to look for, so it fails before any lookup.
  if (pattern.empty()) {
    SetErr(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  FullPath full;
  HostLookup l;
  if (!MakeFullPath(dirPart.c_str(), full) || !LookupFull(full, l)) return INVALID_HANDLE_VALUE;
  if (!l.exists || !l.isDir) {
    SetErr(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  auto obj = std::make_shared<FindObj>();
  bool wild = pattern.find_first_of("*?") != std::string::npos;
  bool root = full.parts.empty();
  WIN32_FIND_DATAA d;
  if (wild) {
    std::vector<std::string> names;
    ListHostDir(l.host, names);
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return CompareNames(a, b) < 0; });
    if (!root) {
      for (const char* dot : {".", ".."})
        if (MatchPattern(pattern, dot) && Fill(l.host, dot, d)) obj->entries.push_back(d);
    }
    // Built once from the complete listing, not just the matches, and shared by all Fill calls
    // below.
    auto aliases = AliasTable(names);
    for (auto& n : names)
      if (MatchPattern(pattern, n) && Fill(l.host, n, d, &aliases)) obj->entries.push_back(d);
  } else if (pattern == "." || pattern == "..") {
    if (!root && Fill(l.host, pattern, d)) obj->entries.push_back(d);
  } else {
    std::string found = FindEntry(l.host, pattern);
    if (!found.empty() && Fill(l.host, found, d)) obj->entries.push_back(d);
  }
  if (obj->entries.empty()) {
    SetErr(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  *lpFindFileData = obj->entries[0];
  // Entry 0 has just been delivered, so FindNextFileA goes on with entry 1.
  obj->next = 1;
  SetErr(NO_ERROR);
  return AddHandle(obj);
}

TWAPI BOOL WINAPI FindNextFileA(HANDLE hFindFile, LPWIN32_FIND_DATAA lpFindFileData) {
  auto f = GetAs<FindObj>(hFindFile);
  if (!f || !lpFindFileData) {
    SetErr(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // next stays put at the end, so repeated calls keep reporting ERROR_NO_MORE_FILES.
  if (f->next >= f->entries.size()) {
    SetErr(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  *lpFindFileData = f->entries[f->next++];
  return TRUE;
}

TWAPI BOOL WINAPI FindClose(HANDLE hFindFile) {
  // The type is checked first so that a handle of another kind is refused here and not closed.
  if (!GetAs<FindObj>(hFindFile)) {
    SetErr(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return CloseHandle(hFindFile);
}

}  // extern "C"
