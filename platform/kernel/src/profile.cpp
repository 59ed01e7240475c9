// Profile (INI) files. Reads parse the whole file; writes rewrite it into a temporary file
// of the same folder and rename that over the old one, under an exclusive lock of the
// folder, so that writers of several processes are serialised and readers never see a
// partly written file.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <set>

#include "KernelLimits.h"
#include "kernel_internal.h"

namespace twk {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

enum class Kind { Other, Section, Key };

struct Line {
  std::string text;  // without the line end
  std::string eol;   // "\r\n", "\n", "\r" or "" for a last line without one
  Kind kind = Kind::Other;
  std::string name;   // section or key name, trimmed
  std::string value;  // the key's value as read (trimmed, one pair of quotes removed)
};

void Classify(Line& l) {
  std::string t = Trim(l.text);
  l.kind = Kind::Other;
  if (t.empty() || t[0] == ';') return;
  if (t[0] == '[') {
    size_t close = t.find(']');
    l.kind = Kind::Section;
    l.name = Trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
    return;
  }
  size_t eq = t.find('=');
  if (eq == std::string::npos) return;
  l.kind = Kind::Key;
  l.name = Trim(t.substr(0, eq));
  std::string v = Trim(t.substr(eq + 1));
  if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0]) v = v.substr(1, v.size() - 2);
  l.value = v;
}

std::vector<Line> Parse(const std::string& content) {
  std::vector<Line> lines;
  size_t i = 0;
  while (i < content.size()) {
    size_t j = i;
    while (j < content.size() && content[j] != '\r' && content[j] != '\n') ++j;
    Line l;
    l.text = content.substr(i, j - i);
    if (j < content.size()) {
      if (content[j] == '\r' && j + 1 < content.size() && content[j + 1] == '\n')
        l.eol = "\r\n";
      else
        l.eol = content.substr(j, 1);
    }
    Classify(l);
    i = j + l.eol.size();
    bool last = l.eol.empty();
    lines.push_back(std::move(l));
    if (last) break;
  }
  return lines;
}

std::string Serialize(const std::vector<Line>& lines) {
  std::string s;
  for (auto& l : lines) s += l.text + l.eol;
  return s;
}

// The section line each line belongs to (-1 before the first section).
struct Owners {
  const std::vector<Line>& lines;
  std::vector<long> of;
  explicit Owners(const std::vector<Line>& l) : lines(l) {
    long cur = -1;
    for (size_t i = 0; i < l.size(); ++i) {
      if (l[i].kind == Kind::Section) cur = long(i);
      of.push_back(cur);
    }
  }
  bool In(size_t i, const char* section) const {
    return of[i] >= 0 && EqualNoCase(lines[size_t(of[i])].name, section);
  }
};

// A bare name lives in the Windows folder.
std::string ProfileWindowsPath(const char* file) {
  std::string f = file ? file : "";
  if (f.empty()) return f;
  bool hasFolder = f.find_first_of("\\/") != std::string::npos || (f.size() >= 2 && f[1] == ':');
  if (hasFolder) return f;
  char dir[MAX_PATH + 1];
  DWORD n = GetWindowsDirectoryA(dir, sizeof dir);
  if (n == 0 || n >= sizeof dir) return f;
  std::string d(dir);
  if (d.back() != '\\') d += '\\';
  return d + f;
}

bool ReadHost(const std::string& host, std::string& content) {
  content.clear();
  int fd = open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    close(fd);
    return false;
  }
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    size_t take = std::min(size_t(n), kMaxProfileBytes - content.size());
    content.append(buf, take);
    if (content.size() >= kMaxProfileBytes) break;
  }
  close(fd);
  return true;
}

bool LoadProfile(const char* file, std::vector<Line>& lines) {
  lines.clear();
  std::string path = ProfileWindowsPath(file);
  HostLookup l;
  if (path.empty() || !Lookup(path.c_str(), l)) return false;
  std::string content;
  if (!l.exists || !ReadHost(l.host, content)) {
    SetErr(ERROR_FILE_NOT_FOUND);
    return false;
  }
  lines = Parse(content);
  return true;
}

// Copies a list of NUL-terminated strings with one more NUL at the end; a list that does
// not fit is cut and ends in two NULs, and the result is then size - 2.
DWORD CopyList(const std::vector<std::string>& items, char* buf, DWORD size) {
  std::string all;
  for (auto& s : items) {
    all += s;
    all += '\0';
  }
  if (size == 1) {
    buf[0] = 0;
    return 0;
  }
  if (all.size() + 1 <= size) {
    memcpy(buf, all.data(), all.size());
    buf[all.size()] = 0;
    if (all.empty() && size >= 2) buf[1] = 0;
    return DWORD(all.size());
  }
  memcpy(buf, all.data(), size - 2);
  buf[size - 2] = 0;
  buf[size - 1] = 0;
  return size - 2;
}

// Each name once (compared without regard to case), in the order of the file.
struct UniqueNames {
  std::vector<std::string> list;
  std::set<std::string> seen;
  void Add(const std::string& s) {
    if (seen.insert(LowerAscii(s)).second) list.push_back(s);
  }
};

// Serialises the writers of one folder: an exclusive flock of the folder itself, or of a
// lock file next to the profile where the folder cannot be locked.
struct FolderLock {
  int fd = -1;
  FolderLock(const std::string& dir, const std::string& fileHost) {
    fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0 && flock(fd, LOCK_EX) == 0) return;
    if (fd >= 0) close(fd);
    fd = open((fileHost + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd >= 0 && flock(fd, LOCK_EX) != 0) {
      close(fd);
      fd = -1;
    }
  }
  ~FolderLock() {
    if (fd >= 0) {
      flock(fd, LOCK_UN);
      close(fd);
    }
  }
};

bool WriteAtomically(const std::string& host, const std::string& content, const struct stat* old) {
  static std::atomic<unsigned> counter{0};
  size_t slash = host.rfind('/');
  std::string dir = host.substr(0, slash);
  std::string tmp = (dir.empty() ? "" : dir) + "/." + host.substr(slash + 1) + ".tw" +
                    std::to_string(getpid()) + "-" + std::to_string(counter++) + ".tmp";
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    SetErrFromErrno();
    return false;
  }
  bool ok = true;
  for (size_t done = 0; done < content.size();) {
    ssize_t w = write(fd, content.data() + done, content.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) {
      ok = false;
      break;
    }
    done += size_t(w);
  }
  if (ok && old) fchmod(fd, old->st_mode & 07777);
  if (close(fd) != 0) ok = false;
  if (ok && old && GetHidden(host)) SetHidden(tmp, true);
  if (!ok || rename(tmp.c_str(), host.c_str()) != 0) {
    SetErrFromErrno();
    unlink(tmp.c_str());
    return false;
  }
  return true;
}

}  // namespace
}  // namespace twk

using namespace twk;

extern "C" {

TWAPI DWORD WINAPI GetPrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpDefault,
                                            LPSTR lpReturnedString, DWORD nSize, LPCSTR lpFileName) {
  if (!lpReturnedString || nSize == 0) return 0;
  std::vector<Line> lines;
  bool loaded = LoadProfile(lpFileName, lines);
  Owners owners(lines);
  if (!lpAppName || !lpKeyName) {
    UniqueNames items;
    for (size_t i = 0; i < lines.size(); ++i) {
      if (!lpAppName && lines[i].kind == Kind::Section) items.Add(lines[i].name);
      if (lpAppName && lines[i].kind == Kind::Key && owners.In(i, lpAppName)) items.Add(lines[i].name);
    }
    return CopyList(items.list, lpReturnedString, nSize);
  }
  std::string value;
  bool found = false;
  if (loaded) {
    for (size_t i = 0; i < lines.size() && !found; ++i)
      if (lines[i].kind == Kind::Key && owners.In(i, lpAppName) && EqualNoCase(lines[i].name, lpKeyName)) {
        value = lines[i].value;
        found = true;
      }
  }
  if (!found) {
    value = lpDefault ? lpDefault : "";
    while (!value.empty() && IsBlank(value.back())) value.pop_back();
  }
  size_t n = std::min<size_t>(value.size(), nSize - 1);
  memcpy(lpReturnedString, value.data(), n);
  lpReturnedString[n] = 0;
  return DWORD(n);
}

TWAPI UINT WINAPI GetPrivateProfileIntA(LPCSTR lpAppName, LPCSTR lpKeyName, INT nDefault, LPCSTR lpFileName) {
  if (!lpAppName || !lpKeyName) return UINT(nDefault);
  char buf[1024];
  if (GetPrivateProfileStringA(lpAppName, lpKeyName, "", buf, sizeof buf, lpFileName) == 0)
    return UINT(nDefault);
  const char* p = buf;
  while (IsBlank(*p)) ++p;
  bool negative = false;
  if (*p == '-' || *p == '+') negative = *p++ == '-';
  int64_t v = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    v = v * 10 + (*p - '0');
    if (v > int64_t(INT_MAX) + 1) v = int64_t(INT_MAX) + 1;  // clamps like strtol
  }
  if (negative) v = -v;
  if (v > INT_MAX) v = INT_MAX;
  return UINT(int32_t(v));
}

TWAPI DWORD WINAPI GetPrivateProfileSectionNamesA(LPSTR lpszReturnBuffer, DWORD nSize, LPCSTR lpFileName) {
  return GetPrivateProfileStringA(nullptr, nullptr, nullptr, lpszReturnBuffer, nSize, lpFileName);
}

TWAPI BOOL WINAPI WritePrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpString,
                                             LPCSTR lpFileName) {
  if (!lpAppName) return lpKeyName == nullptr && lpString == nullptr;  // flush: nothing cached
  std::string path = ProfileWindowsPath(lpFileName);
  if (path.empty()) {
    SetErr(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // A line break inside a name or value would add lines of its own to the file (other
  // keys, other sections): each text ends at its first line break.
  auto oneLine = [](const char* t) { return std::string(t, strcspn(t, "\r\n")); };
  std::string sectionText = oneLine(lpAppName);
  std::string keyText = lpKeyName ? oneLine(lpKeyName) : std::string();
  std::string valueText = lpString ? oneLine(lpString) : std::string();
  lpAppName = sectionText.c_str();
  if (lpKeyName) lpKeyName = keyText.c_str();
  if (lpString) lpString = valueText.c_str();
  HostLookup l;
  if (!Lookup(path.c_str(), l)) return FALSE;
  if (!l.parentExists) {
    SetErr(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  std::string dir = l.host.substr(0, l.host.rfind('/'));
  if (dir.empty()) dir = "/";
  FolderLock lock(dir, l.host);
  // Looked up again under the lock: another writer may have created the file meanwhile.
  if (!Lookup(path.c_str(), l)) return FALSE;
  if (l.isDir) {
    SetErr(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  std::string content;
  struct stat st;
  bool exists = l.exists && stat(l.host.c_str(), &st) == 0;
  if (exists) {
    if (IsReadOnlyMode(st.st_mode)) {
      SetErr(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    if (!ReadHost(l.host, content)) {
      SetErrFromErrno();
      return FALSE;
    }
  } else if (!lpKeyName || !lpString) {
    return TRUE;  // nothing to delete
  }
  std::vector<Line> lines = Parse(content);
  std::string eol = "\r\n";
  for (auto& x : lines)
    if (!x.eol.empty()) {
      eol = x.eol;
      break;
    }
  Owners owners(lines);
  bool changed = false;
  if (!lpKeyName) {
    std::vector<Line> kept;
    for (size_t i = 0; i < lines.size(); ++i) {
      if (owners.In(i, lpAppName))
        changed = true;
      else
        kept.push_back(lines[i]);
    }
    lines.swap(kept);
  } else if (!lpString) {
    std::vector<Line> kept;
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].kind == Kind::Key && owners.In(i, lpAppName) && EqualNoCase(lines[i].name, lpKeyName))
        changed = true;
      else
        kept.push_back(lines[i]);
    }
    lines.swap(kept);
  } else {
    changed = true;
    size_t keyAt = SIZE_MAX, sectionEnd = SIZE_MAX;
    for (size_t i = 0; i < lines.size(); ++i)
      if (lines[i].kind == Kind::Key && owners.In(i, lpAppName) && EqualNoCase(lines[i].name, lpKeyName)) {
        keyAt = i;
        break;
      }
    // A new key goes after the last line of the first section of that name that is not blank.
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].kind != Kind::Section || !EqualNoCase(lines[i].name, lpAppName)) continue;
      sectionEnd = i;
      for (size_t k = i + 1; k < lines.size() && lines[k].kind != Kind::Section; ++k)
        if (!Trim(lines[k].text).empty()) sectionEnd = k;
      break;
    }
    if (keyAt != SIZE_MAX) {
      Line& k = lines[keyAt];
      k.text = k.name + "=" + lpString;
      if (k.eol.empty()) k.eol = eol;
    } else {
      Line add;
      add.text = std::string(lpKeyName) + "=" + lpString;
      add.eol = eol;
      if (sectionEnd != SIZE_MAX) {
        if (lines[sectionEnd].eol.empty()) lines[sectionEnd].eol = eol;
        lines.insert(lines.begin() + long(sectionEnd) + 1, add);
      } else {
        if (!lines.empty() && lines.back().eol.empty()) lines.back().eol = eol;
        Line head;
        head.text = std::string("[") + lpAppName + "]";
        head.eol = eol;
        lines.push_back(head);
        lines.push_back(add);
      }
    }
  }
  if (!changed) return TRUE;
  return WriteAtomically(l.host, Serialize(lines), exists ? &st : nullptr) ? TRUE : FALSE;
}

}  // extern "C"
