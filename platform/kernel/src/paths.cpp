// Windows paths over the host file system: drive map, current drive and folders, full
// paths, lookup without regard to case, 8.3 aliases.
#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include <tw/twpath.h>

#include "kernel_internal.h"

namespace twk {

// Folds ASCII letters only, whatever the locale, so bytes above 127 must match exactly. The length
// test first keeps b[i] in range.
bool EqualNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (FoldLower(a[i]) != FoldLower(b[i])) return false;
  return true;
}

std::string UpperAscii(std::string s) {
  for (char& c : s) c = FoldUpper(c);
  return s;
}

std::string LowerAscii(std::string s) {
  for (char& c : s) c = FoldLower(c);
  return s;
}

DWORD CopyOut(const std::string& text, char* buffer, DWORD size) {
  // A size equal to the length counts as too small, because the NUL needs room as well: "abc" with
  // size 3 returns 4 and leaves the buffer untouched, with size 4 it returns 3. A null buffer asks
  // for the size in the same way.
  if (!buffer || size <= text.size()) return DWORD(text.size() + 1);
  memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = 0;
  return DWORD(text.size());
}

std::string Env(const char* name) {
  const char* v = getenv(name);
  return v ? std::string(v) : std::string();
}

static bool IsSep(char c) { return c == '\\' || c == '/'; }
static bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Lexical normalisation of a host path: no '.', '..' or doubled slashes.
static std::string NormalizeHost(const std::string& p) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string::npos) j = p.size();
    std::string c = p.substr(i, j - i);
    // A ".." at the root is dropped, so "/a/../../b" becomes "/b". Links are not followed here;
    // only the text counts.
    if (c == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!c.empty() && c != ".") {
      parts.push_back(c);
    }
    i = j + 1;
  }
  std::string out;
  for (auto& c : parts) out += "/" + c;
  return out.empty() ? "/" : out;
}

std::string DriveRoot(char drive) {
  drive = FoldUpper(drive);
  if (!(drive >= 'A' && drive <= 'Z')) return {};
  // The last character before the NUL is replaced by the drive letter, hence sizeof minus 2. The
  // variable is read again on each call, so nothing here has to be invalidated when the
  // environment changes.
  char name[] = "TIDEWELL_DRIVE_X";
  name[sizeof(name) - 2] = drive;
  std::string v = Env(name);
  if (v.empty()) {
    // Only C has a default, the whole host tree; another letter without a variable is an unmapped
    // drive.
    if (drive != 'C') return {};
    v = "/";
  }
  if (v[0] != '/') {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd)) v = std::string(cwd) + "/" + v;
  }
  return NormalizeHost(v);
}

// ---- current drive and folders (process-wide)
namespace {
// mu guards the other fields. drive is an upper-case letter, which lets drive - 'A' index folder
// directly, and every letter remembers its own folder, so "D:x" can be resolved while C is
// current.
struct CurrentDirs {
  std::mutex mu;
  bool init = false;
  char drive = 'C';
  std::string folder[26];  // below the root, '\'-separated, "" = the root
};
CurrentDirs& Cur() {
  static CurrentDirs* c = new CurrentDirs;  // never destroyed: used from static destructors
  return *c;
}

// Empty pieces are skipped, so doubled, leading and trailing separators vanish: "\a\\b/" gives "a"
// and "b". Callers that care about a leading or trailing separator must test for it themselves.
std::vector<std::string> SplitWin(const std::string& s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i <= s.size()) {
    size_t j = i;
    while (j < s.size() && !IsSep(s[j])) ++j;
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

// Takes the starting drive and folder from the host's working folder, once. The caller holds c.mu,
// and every reader or writer of the state must have run this first, or the first later call would
// overwrite what was set.
void InitCurrentLocked(CurrentDirs& c) {
  if (c.init) return;
  // Set before anything can fail: if the host folder cannot be read or lies under no mapped drive,
  // the state stays at the root of C and is not tried again.
  c.init = true;
  char cwd[PATH_MAX];
  if (!getcwd(cwd, sizeof cwd)) return;
  // This runs with c.mu held, which works because TwWindowsPath uses only the drive map and never
  // the current-folder state; the mutex is not recursive.
  std::string w = TwWindowsPath(cwd);
  if (w.size() >= 2 && IsLetter(w[0]) && w[1] == ':') {
    c.drive = FoldUpper(w[0]);
    std::string rest = w.substr(2);
    auto parts = SplitWin(rest);
    std::string f;
    for (auto& p : parts) f += (f.empty() ? "" : "\\") + p;
    c.folder[c.drive - 'A'] = f;
  }
}
}  // namespace

std::string FullPath::Text() const {
  std::string s;
  if (unc) {
    // One backslash here and one in front of each part give the double backslash at the start of
    // "\\server\share".
    s = "\\";
    for (auto& p : parts) s += "\\" + p;
    if (trailingSlash) s += "\\";
    return s;
  }
  s = std::string(1, drive) + ":";
  // The root is the one drive path that needs its backslash, since "C:" alone would mean the
  // current folder of C. MakeFullPath clears trailingSlash for it, so the slash is not doubled.
  if (parts.empty()) return s + "\\";
  for (auto& p : parts) s += "\\" + p;
  if (trailingSlash) s += "\\";
  return s;
}

// Resolves dots while parts are appended, so a ".." in a relative path can also remove components
// that came from the current folder. At the root it has no effect: "C:\..\a" is "C:\a".
static void Push(std::vector<std::string>& parts, const std::string& c) {
  if (c == ".") return;
  if (c == "..") {
    if (!parts.empty()) parts.pop_back();
    return;
  }
  parts.push_back(c);
}

bool MakeFullPath(const char* path, FullPath& out) {
  out = FullPath();
  if (!path || !*path) {
    SetErr(ERROR_PATH_NOT_FOUND);
    return false;
  }
  std::string s(path);
  out.trailingSlash = IsSep(s.back());
  // Network paths are settled before the current folder is consulted and leave drive at its
  // default. They get a text form, but LookupFull refuses them.
  if (s.size() >= 2 && IsSep(s[0]) && IsSep(s[1])) {
    out.unc = true;
    for (auto& c : SplitWin(s)) Push(out.parts, c);
    return true;
  }
  CurrentDirs& cur = Cur();
  std::string base;
  std::string rest;
  {
    // The lock covers only the choice of drive and the copy of its folder; the splitting below
    // works on local strings.
    std::lock_guard<std::mutex> lock(cur.mu);
    InitCurrentLocked(cur);
    if (s.size() >= 2 && IsLetter(s[0]) && s[1] == ':') {
      out.drive = FoldUpper(s[0]);
      rest = s.substr(2);
      // A drive letter without a separator is relative to that drive's own folder. With "a\b"
      // current on D, "D:..\c" becomes "D:\a\c", while "D:\c" ignores the folder.
      if (rest.empty() || !IsSep(rest[0])) base = cur.folder[out.drive - 'A'];
    } else {
      out.drive = cur.drive;
      rest = s;
      // rest is the whole path here and was checked to be non-empty, so rest[0] exists. A leading
      // separator means the root of the current drive.
      if (!IsSep(rest[0])) base = cur.folder[out.drive - 'A'];
    }
  }
  for (auto& c : SplitWin(base)) Push(out.parts, c);
  for (auto& c : SplitWin(rest)) Push(out.parts, c);
  if (out.parts.empty()) out.trailingSlash = false;
  return true;
}

// ---- folder contents
bool ListHostDir(const std::string& dir, std::vector<std::string>& names) {
  names.clear();
  DIR* d = opendir(dir.c_str());
  if (!d) return false;
  while (dirent* e = readdir(d)) {
    if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
    names.emplace_back(e->d_name);
  }
  closedir(d);
  return true;
}

static bool Valid83Char(unsigned char c) {
  if (IsLetter(char(c)) || (c >= '0' && c <= '9')) return true;
  // strchr also finds the terminating NUL of its string, so a zero byte has to be ruled out
  // separately.
  return strchr("!#$%&'()-@^_`{}~", c) != nullptr && c != 0;
}

bool Fits83(const std::string& name) {
  // Twelve is eight characters, a dot and three more. The later tests reject what this lets
  // through, such as "a.b.c", ".txt", "name." or a nine-letter base. Lower case is accepted.
  if (name.empty() || name.size() > 12) return false;
  size_t dot = name.find('.');
  if (dot != std::string::npos && name.find('.', dot + 1) != std::string::npos) return false;
  std::string base = dot == std::string::npos ? name : name.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
  if (dot != std::string::npos && ext.empty()) return false;
  for (unsigned char c : base + ext)
    if (!Valid83Char(c)) return false;
  return true;
}

namespace {
uint64_t Fnv1a(const std::string& s) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// Spaces and dots disappear, other characters not allowed in 8.3 become '_': "My File+1" gives
// "MYFILE_1". The result is empty when nothing but spaces and dots was there.
std::string Sanitize83(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c == ' ' || c == '.') continue;
    out += Valid83Char(c) ? FoldUpper(char(c)) : '_';
  }
  return out;
}

// The alias of a long name before numbering: two characters of the name, four of a hash of
// the (upper-cased) name, and the first three characters of the extension. The hash makes
// the alias independent of the folder's other entries.
struct AliasBase {
  std::string stem;  // six characters
  std::string ext;   // with the dot, or ""
  uint64_t hash;
};

AliasBase MakeAliasBase(const std::string& name) {
  static const char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
  AliasBase a;
  // Hashing the upper-cased name gives spellings that differ only in case the same stem, so they
  // end up in one group of AliasTable.
  std::string upper = UpperAscii(name);
  a.hash = Fnv1a(upper);
  size_t dot = name.rfind('.');
  std::string base = name, ext;
  // A dot in first position starts no extension, so ".profile" is all base.
  if (dot != std::string::npos && dot > 0) {
    base = name.substr(0, dot);
    ext = name.substr(dot + 1);
  }
  std::string sb = Sanitize83(base);
  if (sb.empty()) sb = "_";
  std::string se = Sanitize83(ext).substr(0, 3);
  a.stem = sb.substr(0, 2);
  uint64_t h = a.hash;
  // Each digit takes five bits, matching the 32 entries of kDigits, so the low 20 bits of the hash
  // go into the stem. "My Document.html" yields "MY" plus four digits, with the extension ".HTM".
  for (int i = 0; i < 4; ++i) {
    a.stem += kDigits[h & 31];
    h >>= 5;
  }
  a.ext = se.empty() ? "" : "." + se;
  return a;
}

// Aliases of every long name of a folder, unique in the folder: names whose base alias
// collides are numbered in the order of their hash (then name), skipping numbers whose
// alias is the real name of another entry.
}  // namespace

std::map<std::string, std::string> AliasTable(const std::vector<std::string>& names) {
  std::map<std::string, std::string> result;
  std::vector<std::string> realShort;
  std::map<std::string, std::vector<std::pair<uint64_t, std::string>>> groups;
  for (auto& n : names) {
    if (Fits83(n)) {
      realShort.push_back(UpperAscii(n));
      continue;
    }
    AliasBase a = MakeAliasBase(n);
    // The stem never contains a dot, so equal keys mean equal stem and equal extension. That is
    // why the base of the first member can serve the whole group below.
    groups[a.stem + a.ext].push_back({a.hash, n});
  }
  std::sort(realShort.begin(), realShort.end());
  for (auto& [key, members] : groups) {
    // Sorting by hash and then name makes the numbers independent of the order in which the folder
    // was read.
    std::sort(members.begin(), members.end());
    AliasBase a = MakeAliasBase(members[0].second);
    int number = 1;
    for (auto& m : members) {
      std::string alias;
      for (;; ++number) {
        std::string num = std::to_string(number);
        // The stem shrinks as the number grows, to keep stem, '~' and number within eight
        // characters: six characters with "~1", five with "~10".
        std::string stem = a.stem.substr(0, 7 - num.size());
        alias = stem + "~" + num + a.ext;
        // binary_search needs the sorted, upper-cased list built above; aliases are upper case
        // too, so a plain comparison ignores the case of the real names.
        if (!std::binary_search(realShort.begin(), realShort.end(), alias)) break;
      }
      result[m.second] = alias;
      ++number;
    }
  }
  return result;
}

std::string ShortNameIn(const std::string& dir, const std::string& name) {
  if (Fits83(name) || name == "." || name == "..") return name;
  std::vector<std::string> names;
  ListHostDir(dir, names);
  // A name that is not in the listing, or whose folder cannot be read, is added so that it still
  // gets an alias, numbered among the entries that were found.
  if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  auto table = AliasTable(names);
  auto it = table.find(name);
  return it == table.end() ? name : it->second;
}

namespace {

// FindEntry; when the name exists as spelled, *exact is set and *st holds its lstat.
std::string FindEntryStat(const std::string& dir, const std::string& component, bool* exact,
                          struct stat* st) {
  *exact = false;
  // The exact spelling wins over entries that differ in case and saves reading the folder. lstat
  // is used so that a link counts as an entry even when its target is gone.
  std::string spelled = (dir == "/" ? "" : dir) + "/" + component;
  if (lstat(spelled.c_str(), st) == 0) {
    *exact = true;
    return component;
  }
  std::vector<std::string> names;
  if (!ListHostDir(dir, names)) return {};
  // With several entries that differ only in case, sorting makes the choice repeatable: "README"
  // comes before "readme" in byte order.
  std::sort(names.begin(), names.end());
  for (auto& n : names)
    if (EqualNoCase(n, component)) return n;
  // Aliases come last, so a real name takes precedence over an alias. The table is costly, and
  // each alias contains '~', so other components skip it.
  if (component.find('~') != std::string::npos && Fits83(component)) {
    auto table = AliasTable(names);
    for (auto& [longName, alias] : table)
      if (EqualNoCase(alias, component)) return longName;
  }
  return {};
}

}  // namespace

std::string FindEntry(const std::string& dir, const std::string& component) {
  bool exact = false;
  struct stat st;
  return FindEntryStat(dir, component, &exact, &st);
}

bool LookupFull(const FullPath& full, HostLookup& out) {
  out = HostLookup();
  if (full.unc) {
    SetErr(ERROR_BAD_NETPATH);
    return false;
  }
  std::string host = DriveRoot(full.drive);
  if (host.empty()) {
    SetErr(ERROR_PATH_NOT_FOUND);
    return false;
  }
  if (!full.parts.empty()) {
    // Most paths name what exists as spelled: then the walk below would find every component
    // as spelled, each a folder or a link to one, and one lstat of the whole path tells it all.
    std::string spelled = host;
    for (const std::string& c : full.parts) spelled = (spelled == "/" ? "" : spelled) + "/" + c;
    struct stat lst;
    if (lstat(spelled.c_str(), &lst) == 0) {
      out.host = spelled;
      out.parentExists = out.exists = true;
      struct stat st;
      // lstat describes the link itself, so a link needs a stat of its target to tell whether it
      // leads to a folder. A dangling link exists but is no folder.
      out.isDir = S_ISLNK(lst.st_mode) ? stat(spelled.c_str(), &st) == 0 && S_ISDIR(st.st_mode)
                                       : S_ISDIR(lst.st_mode);
      return true;
    }
  }
  struct stat st;
  bool ok = stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  // What stat gives for `host` when known without asking again: the lstat of a name found
  // as spelled that is not a link says the same.
  bool known = ok, knownExists = ok;
  for (size_t i = 0; i < full.parts.size(); ++i) {
    const std::string& c = full.parts[i];
    bool last = i + 1 == full.parts.size();
    // At this point ok still speaks of the folder reached so far, which is the parent of the last
    // component.
    if (last) out.parentExists = ok;
    std::string name = c;
    known = false;
    if (ok) {
      bool exact = false;
      struct stat lst;
      std::string found = FindEntryStat(host, c, &exact, &lst);
      if (found.empty()) {
        // From here on the remaining components are appended as given, so host still holds a full
        // path for something that may be created.
        ok = false;
      } else {
        name = found;
        if (exact && !S_ISLNK(lst.st_mode)) {
          known = knownExists = true;
          st = lst;
        }
      }
    }
    host = (host == "/" ? "" : host) + "/" + name;
    if (ok && !last) {
      // Asks the host only for a name matched by case or alias, or for a link; otherwise st
      // already holds the answer. A component in the middle must be a folder for the walk to go
      // on.
      if (!known) known = knownExists = stat(host.c_str(), &st) == 0;
      ok = knownExists && S_ISDIR(st.st_mode);
    }
  }
  // The loop did not run for a drive root, which counts as its own parent.
  if (full.parts.empty()) out.parentExists = ok;
  out.host = host;
  // The last component is not examined inside the loop, so its stat is made up for here unless it
  // was found as spelled.
  if (ok && !known) known = true, knownExists = stat(host.c_str(), &st) == 0;
  out.exists = ok && knownExists;
  out.isDir = out.exists && S_ISDIR(st.st_mode);
  if (!out.exists && ok && lstat(host.c_str(), &st) == 0) out.exists = true;  // dangling link
  return true;
}

bool Lookup(const char* path, HostLookup& out) {
  FullPath full;
  if (!MakeFullPath(path, full)) return false;
  return LookupFull(full, out);
}

void SetNotFound(const HostLookup& l) {
  SetErr(l.parentExists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
}

std::string HostProgramPath() {
  std::string p = Env("TIDEWELL_HOST_PROGRAM");
  if (!p.empty()) {
    // A relative value is taken against the host's working folder at the time of the call.
    if (p[0] != '/') {
      char cwd[PATH_MAX];
      if (getcwd(cwd, sizeof cwd)) p = std::string(cwd) + "/" + p;
    }
    return NormalizeHost(p);
  }
  char buf[PATH_MAX];
  // readlink does not write a NUL, so the string is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, size_t(n));
}

void ChangeHostDirToCurrent() {
  HostLookup l;
  // Leaves the host folder alone when the current Windows folder no longer exists. Lookup takes
  // the mutex of the current folders, so callers must not hold it.
  if (Lookup(".", l) && l.isDir) (void)!chdir(l.host.c_str());
}

}  // namespace twk

using namespace twk;

// The path need not exist: missing components come back as they were given. An empty result means
// an invalid, network or unmapped path, with the last error set.
TWAPI std::string TwHostPath(const char* windowsPath) {
  HostLookup l;
  if (!Lookup(windowsPath, l)) return {};
  return l.host;
}

TWAPI std::string TwWindowsPath(const char* hostPath) {
  if (!hostPath || !*hostPath) return {};
  std::string p(hostPath);
  if (p[0] != '/') {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd)) p = std::string(cwd) + "/" + p;
  }
  p = NormalizeHost(p);
  char bestDrive = 0;
  size_t bestLen = 0;
  std::string bestRest;
  for (char d = 'A'; d <= 'Z'; ++d) {
    std::string root = DriveRoot(d);
    if (root.empty()) continue;
    std::vector<std::string> roots{root};
    char real[PATH_MAX];
    // The root is also tried with its links resolved, because paths such as the one from getcwd
    // have theirs resolved and would not start with the root as configured.
    if (realpath(root.c_str(), real) && root != real) roots.emplace_back(real);
    for (auto& r : roots) {
      std::string rest;
      // A root matches only at a component boundary, so "/data" covers "/data/x" but not
      // "/database". A root of "/" needs its own case, as it already ends in the slash.
      if (r == "/")
        rest = p;
      else if (p == r)
        rest = "/";
      else if (p.compare(0, r.size(), r) == 0 && p[r.size()] == '/')
        rest = p.substr(r.size());
      else
        continue;
      // The longest root wins: with C at "/" and D at "/data", "/data/x" becomes "D:\x". Among
      // equally long roots the first letter is kept.
      if (!bestDrive || r.size() > bestLen) {
        bestDrive = d;
        bestLen = r.size();
        bestRest = rest;
      }
    }
  }
  std::string out;
  // A path under no mapped drive is returned whole, with backslashes but without a drive letter;
  // InitCurrentLocked checks for that.
  if (bestDrive)
    out = std::string(1, bestDrive) + ":";
  else
    bestRest = p;
  for (char c : bestRest) out += c == '/' ? '\\' : c;
  return out;
}

TWAPI int TwCompareNoCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    // Compares unsigned bytes, so those above 127 sort after ASCII. Folding to lower case puts '_'
    // before the letters; folding to upper case would put it after them.
    unsigned char x = (unsigned char)FoldLower(*a), y = (unsigned char)FoldLower(*b);
    if (x != y) return x < y ? -1 : 1;
    if (!x) return 0;
  }
}

extern "C" {

TWAPI DWORD WINAPI GetCurrentDirectoryA(DWORD nBufferLength, LPSTR lpBuffer) {
  FullPath full;
  // "." resolves to the stored folder alone, without asking the host, so this works even if the
  // folder has been removed since.
  if (!MakeFullPath(".", full)) return 0;
  return CopyOut(full.Text(), lpBuffer, nBufferLength);
}

TWAPI BOOL WINAPI SetCurrentDirectoryA(LPCSTR lpPathName) {
  FullPath full;
  if (!MakeFullPath(lpPathName, full)) return FALSE;
  HostLookup l;
  if (!LookupFull(full, l)) return FALSE;
  if (!l.exists) {
    SetNotFound(l);
    return FALSE;
  }
  if (!l.isDir) {
    SetErr(ERROR_DIRECTORY);
    return FALSE;
  }
  {
    // No InitCurrentLocked is needed: MakeFullPath has run it for every path that gets this far,
    // as network paths were refused by LookupFull.
    CurrentDirs& c = Cur();
    std::lock_guard<std::mutex> lock(c.mu);
    std::string f;
    for (auto& p : full.parts) f += (f.empty() ? "" : "\\") + p;
    c.drive = full.drive;
    c.folder[full.drive - 'A'] = f;
  }
  (void)!chdir(l.host.c_str());
  return TRUE;
}

TWAPI DWORD WINAPI GetFullPathNameA(LPCSTR lpFileName, DWORD nBufferLength, LPSTR lpBuffer,
                                    LPSTR* lpFilePart) {
  FullPath full;
  if (!MakeFullPath(lpFileName, full)) return 0;
  std::string text = full.Text();
  DWORD r = CopyOut(text, lpBuffer, nBufferLength);
  if (lpFilePart) {
    *lpFilePart = nullptr;
    // For a given buffer, r is below nBufferLength only if the text was copied; a buffer that is
    // too small gets the length plus one, which is larger. A root or a path ending in a separator
    // has no file part.
    if (r < nBufferLength && !full.parts.empty() && !full.trailingSlash) {
      size_t slash = text.rfind('\\');
      *lpFilePart = lpBuffer + slash + 1;
    }
  }
  return r;
}

// Walks an existing path component by component and writes each as its short or its
// stored long form.
static DWORD ConvertPath(LPCSTR path, LPSTR out, DWORD size, bool toShort) {
  if (!path) {
    SetErr(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string s(path);
  std::string prefix;
  size_t pos = 0;
  // The drive and leading separator are kept as written, so a relative path stays relative in the
  // result and "C:foo" does not turn into a full path.
  if (s.size() >= 2 && IsLetter(s[0]) && s[1] == ':') {
    prefix = s.substr(0, 2);
    pos = 2;
  }
  if (pos < s.size() && IsSep(s[pos])) {
    if (pos + 1 < s.size() && IsSep(s[pos + 1]) && prefix.empty()) {
      SetErr(ERROR_BAD_NETPATH);
      return 0;
    }
    prefix += "\\";
    ++pos;
  }
  FullPath base;
  // Finds the folder where the walk starts: the current one for no prefix, that drive's current
  // one for "C:", and the root for "C:\".
  if (!MakeFullPath(prefix.empty() ? "." : prefix.c_str(), base)) return 0;
  HostLookup l;
  if (!LookupFull(base, l)) return 0;
  if (!l.exists) {
    SetErr(ERROR_PATH_NOT_FOUND);
    return 0;
  }
  std::string host = l.host;
  std::vector<std::string> hostStack;  // for '..'
  std::string result = prefix;
  std::vector<std::string> comps = SplitWin(s.substr(pos));
  for (size_t i = 0; i < comps.size(); ++i) {
    const std::string& c = comps[i];
    std::string piece;
    if (c == ".") {
      piece = c;
    } else if (c == "..") {
      piece = c;
      if (host != "/") {
        host = host.substr(0, host.rfind('/'));
        if (host.empty()) host = "/";
      }
    } else {
      std::string found = FindEntry(host, c);
      if (found.empty()) {
        SetErr(i + 1 == comps.size() ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
        return 0;
      }
      // Only the output takes the short form; host goes on with the stored name, which FindEntry
      // and stat need for the next component.
      piece = toShort ? ShortNameIn(host, found) : found;
      host = (host == "/" ? "" : host) + "/" + found;
      struct stat st;
      if (i + 1 < comps.size() && !(stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) {
        SetErr(ERROR_PATH_NOT_FOUND);
        return 0;
      }
    }
    // No separator follows a bare "C:", because "C:foo" and "C:\foo" are different paths.
    if (!result.empty() && result.back() != '\\' && !(result.size() == 2 && result[1] == ':')) result += "\\";
    result += piece;
  }
  // With no components the prefix already holds the separator, so "C:\" is not given a second one.
  if (!comps.empty() && IsSep(s.back())) result += "\\";
  return CopyOut(result, out, size);
}

TWAPI DWORD WINAPI GetShortPathNameA(LPCSTR lpszLongPath, LPSTR lpszShortPath, DWORD cchBuffer) {
  return ConvertPath(lpszLongPath, lpszShortPath, cchBuffer, true);
}

TWAPI DWORD WINAPI GetLongPathNameA(LPCSTR lpszShortPath, LPSTR lpszLongPath, DWORD cchBuffer) {
  return ConvertPath(lpszShortPath, lpszLongPath, cchBuffer, false);
}

TWAPI int _getdrive(void) {
  CurrentDirs& c = Cur();
  std::lock_guard<std::mutex> lock(c.mu);
  InitCurrentLocked(c);
  return c.drive - 'A' + 1;
}

TWAPI int _chdrive(int drive) {
  if (drive < 1 || drive > 26) {
    errno = EACCES;
    return -1;
  }
  char letter = char('A' + drive - 1);
  std::string root = DriveRoot(letter);
  struct stat st;
  // The drive is checked before any state changes, so a failed call leaves the current drive as it
  // was.
  if (root.empty() || stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    errno = EACCES;
    return -1;
  }
  {
    CurrentDirs& c = Cur();
    std::lock_guard<std::mutex> lock(c.mu);
    // Without this, the first later use would run the initialisation and replace the new drive
    // with the one of the host folder.
    InitCurrentLocked(c);
    c.drive = letter;
  }
  // Called after the lock is released, since it resolves "." through MakeFullPath, which takes the
  // same mutex.
  ChangeHostDirToCurrent();
  return 0;
}

static void CopyPart(char* dst, size_t room, const std::string& s) {
  if (!dst) return;
  // room includes the NUL and must be at least 1; longer text is cut without a sign to the caller.
  size_t n = std::min(s.size(), room - 1);
  memcpy(dst, s.data(), n);
  dst[n] = 0;
}

TWAPI void _splitpath(const char* path, char* drive, char* dir, char* fname, char* ext) {
  std::string s = path ? path : "";
  std::string d, f, e, dirPart;
  size_t pos = 0;
  if (s.size() >= 2 && s[1] == ':') {
    d = s.substr(0, 2);
    pos = 2;
  }
  size_t lastSep = std::string::npos;
  for (size_t i = pos; i < s.size(); ++i)
    if (IsSep(s[i])) lastSep = i;
  size_t nameStart = pos;
  if (lastSep != std::string::npos) {
    dirPart = s.substr(pos, lastSep + 1 - pos);
    nameStart = lastSep + 1;
  }
  std::string name = s.substr(nameStart);
  // The dot is sought in the name only, so dots in folders do not count: "C:\a.b\c.tar.gz" splits
  // into "C:", "\a.b\", "c.tar" and ".gz". The separator stays with the folder and the dot with
  // the extension.
  size_t dot = name.rfind('.');
  if (dot != std::string::npos) {
    f = name.substr(0, dot);
    e = name.substr(dot);
  } else {
    f = name;
  }
  CopyPart(drive, _MAX_DRIVE, d);
  CopyPart(dir, _MAX_DIR, dirPart);
  CopyPart(fname, _MAX_FNAME, f);
  CopyPart(ext, _MAX_EXT, e);
}

TWAPI void _makepath(char* path, const char* drive, const char* dir, const char* fname, const char* ext) {
  if (!path) return;
  std::string s;
  if (drive && *drive) {
    // Only the first character is used, so "C" and "C:" give the same result.
    s += drive[0];
    s += ':';
  }
  if (dir && *dir) {
    s += dir;
    if (!IsSep(s.back())) s += '\\';
  }
  if (fname) s += fname;
  if (ext && *ext) {
    if (ext[0] != '.') s += '.';
    s += ext;
  }
  CopyPart(path, _MAX_PATH, s);
}

TWAPI DWORD WINAPI GetLogicalDrives(void) {
  DWORD mask = 0;
  // Bit 0 stands for A. A drive counts when it is mapped, whether or not its host folder exists.
  for (char d = 'A'; d <= 'Z'; ++d)
    if (!DriveRoot(d).empty()) mask |= 1u << (d - 'A');
  return mask;
}

TWAPI UINT WINAPI GetDriveTypeA(LPCSTR lpRootPathName) {
  FullPath full;
  // A null path means the root of the current drive.
  if (!MakeFullPath(lpRootPathName ? lpRootPathName : "\\", full) || full.unc) return DRIVE_NO_ROOT_DIR;
  return DriveRoot(full.drive).empty() ? DRIVE_NO_ROOT_DIR : DRIVE_FIXED;
}

}  // extern "C"
