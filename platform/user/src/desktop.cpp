// The desktop shared by the processes: a folder with the handle counter, the handle blocks
// of each process, one file per top-level window, the registered message names and the
// idle marks; and the "endpoints" folder (mode 0700, so only the desktop's owner can make
// one) of the message services' sockets, each named after its process id and start time,
// so a dead process can never be reached by mistake.
#include "desktop.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unordered_map>

namespace twu {

Desk& D() {
  static Desk* d = [] {
    auto* x = new Desk;
    const char* env = getenv("TIDEWELL_DESKTOP");
    auto makeDirs = [](const std::string& dir) {
      for (size_t i = 1; i <= dir.size(); ++i)
        if (i == dir.size() || dir[i] == '/') mkdir(dir.substr(0, i).c_str(), 0700);
    };
    if (env && *env) {
      x->dir = env;
      while (x->dir.size() > 1 && x->dir.back() == '/') x->dir.pop_back();
      makeDirs(x->dir);
    } else {
      x->dir = "/tmp/tidewell-desktop-" + std::to_string(getuid());
      makeDirs(x->dir);
      // In the shared /tmp, a folder of that name that someone else made is not ours.
      struct stat st;
      if (lstat(x->dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) {
        const char* home = getenv("HOME");
        x->dir = std::string(home && *home ? home : ".") + "/.tidewell-desktop";
        makeDirs(x->dir);
      }
    }
    mkdir((x->dir + "/blocks").c_str(), 0700);
    // Sockets live in a folder only we can write: another user can neither take a name
    // before us nor put a socket of its own in place of ours. The path is absolute: the
    // process's current folder may change while it runs (a folder walk).
    char real[PATH_MAX];
    x->endpoints = std::string(realpath(x->dir.c_str(), real) ? real : x->dir.c_str()) + "/endpoints";
    mkdir(x->endpoints.c_str(), 0700);
    int dfd = open(x->endpoints.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat est;
    if (dfd < 0 || fstat(dfd, &est) != 0) {
      x->endpointsError = x->endpoints + ": " + strerror(errno);
    } else if (est.st_uid != getuid()) {
      x->endpointsError = x->endpoints + ": the folder belongs to another user";
    } else if ((est.st_mode & 077) && fchmod(dfd, 0700) != 0) {
      x->endpointsError = x->endpoints + ": others may write in it";
    }
    if (x->endpointsError.empty()) {
      x->endpointsFd = dfd;
    } else if (dfd >= 0) {
      close(dfd);
    }
    bool z;
    ProcessStartTime(getpid(), &x->startTime, &z);
    return x;
  }();
  return *d;
}

std::string EndpointName(DWORD pid, unsigned long long start) {
  return std::to_string(pid) + "-" + std::to_string(start);
}

// The address of an endpoint: its path in the endpoints folder, or, when that path does
// not fit in sun_path (108 bytes, a deep desktop folder), the same file reached through
// this process's open descriptor of the folder. FALSE when the folder cannot serve.
bool MakeAddr(const std::string& name, sockaddr_un* addr, socklen_t* len) {
  Desk& d = D();
  if (d.endpointsFd < 0) return false;
  std::string path = d.endpoints + "/" + name;
  if (path.size() >= sizeof addr->sun_path)
    path = "/proc/self/fd/" + std::to_string(d.endpointsFd) + "/" + name;
  if (path.size() >= sizeof addr->sun_path) return false;
  memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  memcpy(addr->sun_path, path.data(), path.size());
  *len = (socklen_t)(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return true;
}

std::string ReadWhole(const std::string& path) {
  std::string out;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buf[4096];
  ssize_t r;
  while ((r = read(fd, buf, sizeof buf)) > 0 && out.size() < (1u << 20)) out.append(buf, (size_t)r);
  close(fd);
  return out;
}

bool WriteAtomically(const std::string& path, const std::string& data) {
  std::string tmp = path + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(CurrentTid());
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = write(fd, data.data(), data.size()) == (ssize_t)data.size();
  close(fd);
  if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
    unlink(tmp.c_str());
    return false;
  }
  return true;
}

// The owner of a handle block: pid and start time, from the block file.
bool BlockOwner(uintptr_t block, DWORD* pid, unsigned long long* start) {
  std::string s = ReadWhole(D().dir + "/blocks/" + std::to_string(block));
  unsigned p = 0;
  unsigned long long st = 0;
  if (sscanf(s.c_str(), "%u %llu", &p, &st) != 2) return false;
  *pid = p;
  *start = st;
  return true;
}

bool Alive(DWORD pid, unsigned long long start) {
  unsigned long long st;
  bool zombie;
  return ProcessStartTime(pid, &st, &zombie) && !zombie && st == start;
}

namespace {

// Owners of handle blocks never change while the desktop lasts (block numbers are not given
// out twice), so what was read once is kept.
std::mutex g_ownerMutex;
std::unordered_map<uintptr_t, std::pair<DWORD, unsigned long long>> g_owners;

}  // namespace

bool WindowOwner(HWND h, bool fresh, DWORD* pid, unsigned long long* start) {
  uintptr_t v = (uintptr_t)h;
  uintptr_t block = v >> kBlockBits;
  if (block == 0 || block > kMaxBlock || (v >> 31)) return false;
  if (!fresh) {
    std::lock_guard<std::mutex> lk(g_ownerMutex);
    auto it = g_owners.find(block);
    if (it != g_owners.end()) {
      *pid = it->second.first;
      *start = it->second.second;
      return true;
    }
  }
  if (!BlockOwner(block, pid, start)) return false;
  std::lock_guard<std::mutex> lk(g_ownerMutex);
  g_owners[block] = {*pid, *start};
  return true;
}

bool IsSelf(DWORD pid, unsigned long long start) { return pid == CurrentPid() && start == D().startTime; }

// Removes what processes that have ended left behind: their idle marks (after a minute,
// so a late WaitForInputIdle still sees them) and their handle blocks.
void SweepDesktop() {
  auto sweep = [](const std::string& dir, const char* prefix, bool blocks) {
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    std::vector<std::string> names;
    while (dirent* e = readdir(d))
      if (strncmp(e->d_name, prefix, strlen(prefix)) == 0) names.push_back(e->d_name);
    closedir(d);
    time_t now = time(nullptr);
    for (const auto& n : names) {
      std::string path = dir + "/" + n;
      unsigned pid = 0;
      unsigned long long start = 0;
      if (blocks) {
        if (sscanf(ReadWhole(path).c_str(), "%u %llu", &pid, &start) != 2) continue;
      } else {
        struct stat st;
        if (sscanf(n.c_str() + strlen(prefix), "%u-%llu", &pid, &start) != 2 ||
            stat(path.c_str(), &st) != 0 || now - st.st_mtime < 60)
          continue;
      }
      if (!Alive(pid, start)) unlink(path.c_str());
    }
  };
  sweep(D().dir, "idle-", false);
  sweep(D().dir + "/blocks", "", true);
  // Sockets of processes that have ended (killed, so they could not remove their own).
  if (DIR* d = opendir(D().endpoints.c_str())) {
    std::vector<std::string> names;
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
    for (const auto& n : names) {
      unsigned pid = 0;
      unsigned long long start = 0;
      if (sscanf(n.c_str(), "%u-%llu", &pid, &start) == 2 && !Alive(pid, start))
        unlink((D().endpoints + "/" + n).c_str());
    }
  }
}

bool ProcessStartTime(DWORD pid, unsigned long long* start, bool* zombie) {
  std::string s = ReadWhole("/proc/" + std::to_string(pid) + "/stat");
  size_t rp = s.rfind(')');
  if (rp == std::string::npos || rp + 2 >= s.size()) return false;
  const char* p = s.c_str() + rp + 2;
  char state = *p;
  *zombie = state == 'Z' || state == 'X';
  // Field 3 is the state; the start time is field 22.
  int field = 3;
  while (*p && field < 22) {
    if (*p == ' ') ++field;
    ++p;
  }
  *start = strtoull(p, nullptr, 10);
  return true;
}

std::string DesktopDir() { return D().dir; }

HWND AllocHandle() {
  // A window no other process could reach safely is not made.
  if (!StartService()) {
    SetErr(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  Desk& d = D();
  std::lock_guard<std::mutex> lk(d.m);
  if (d.block == 0 || d.nextIndex >= (1u << kBlockBits)) {
    std::string counter = d.dir + "/handles";
    int fd = open(counter.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    flock(fd, LOCK_EX);
    char buf[32] = {0};
    ssize_t r = pread(fd, buf, sizeof buf - 1, 0);
    unsigned long long last = r > 0 ? strtoull(buf, nullptr, 10) : 0;
    unsigned long long next = last + 1;
    if (next > kMaxBlock) {
      flock(fd, LOCK_UN);
      close(fd);
      SetErr(ERROR_NOT_ENOUGH_QUOTA);
      return nullptr;
    }
    std::string s = std::to_string(next) + "\n";
    if (ftruncate(fd, 0) != 0 || pwrite(fd, s.data(), s.size(), 0) != (ssize_t)s.size()) {
      flock(fd, LOCK_UN);
      close(fd);
      return nullptr;
    }
    flock(fd, LOCK_UN);
    close(fd);
    d.block = (uintptr_t)next;
    d.nextIndex = 1;
    d.ownBlocks.insert(d.block);
    WriteAtomically(d.dir + "/blocks/" + std::to_string(d.block),
                    std::to_string(CurrentPid()) + " " + std::to_string(d.startTime) + "\n");
  }
  return (HWND)((d.block << kBlockBits) | d.nextIndex++);
}

bool IsOwnHandle(HWND h) {
  Desk& d = D();
  std::lock_guard<std::mutex> lk(d.m);
  return d.ownBlocks.count((uintptr_t)h >> kBlockBits) != 0;
}

static std::string WindowFilePath(HWND h) {
  char name[32];
  snprintf(name, sizeof name, "/win-%08lx", (unsigned long)(uintptr_t)h);
  return D().dir + name;
}

void WriteWindowFile(const Window& w) {
  std::string s =
      std::to_string(CurrentPid()) + " " + std::to_string(D().startTime) + " " + std::to_string(w.tid) + "\n";
  std::string cls = w.cls ? w.cls->name : std::string();
  for (char& c : cls)
    if (c == '\n') c = ' ';
  s += cls + "\n" + w.text;
  WriteAtomically(WindowFilePath(w.hwnd), s);
}

void RemoveWindowFile(HWND h) { unlink(WindowFilePath(h).c_str()); }

std::vector<HWND> RemoteTopLevel(const char* cls, const char* title) {
  std::vector<HWND> out;
  DIR* dir = opendir(D().dir.c_str());
  if (!dir) return out;
  std::vector<std::string> names;
  while (dirent* e = readdir(dir)) {
    if (strncmp(e->d_name, "win-", 4) == 0 && !strchr(e->d_name, '.')) names.push_back(e->d_name);
  }
  closedir(dir);
  DWORD me = CurrentPid();
  for (const auto& n : names) {
    std::string path = D().dir + "/" + n;
    std::string s = ReadWhole(path);
    unsigned pid = 0, tid = 0;
    unsigned long long start = 0;
    if (sscanf(s.c_str(), "%u %llu %u", &pid, &start, &tid) != 3) continue;
    if (pid == me && start == D().startTime) continue;  // our own are known in memory
    size_t nl1 = s.find('\n');
    size_t nl2 = nl1 == std::string::npos ? nl1 : s.find('\n', nl1 + 1);
    if (nl2 == std::string::npos) continue;
    if (!Alive(pid, start)) {
      unlink(path.c_str());  // a window of a process that has ended
      continue;
    }
    std::string c = s.substr(nl1 + 1, nl2 - nl1 - 1);
    std::string t = s.substr(nl2 + 1);
    if (cls && !EqualNoCase(cls, c.c_str())) continue;
    if (title && !EqualNoCase(title, t.c_str())) continue;
    out.push_back((HWND)(uintptr_t)strtoul(n.c_str() + 4, nullptr, 16));
  }
  return out;
}
// ---- registered messages and input idle ------------------------------------------------

namespace {
std::mutex g_msgMutex;
std::unordered_map<std::string, UINT> g_msgCache;
bool g_idleMarked = false;
std::mutex g_idleMutex;
}  // namespace

void MarkInputIdle() {
  {
    std::lock_guard<std::mutex> lk(g_idleMutex);
    if (g_idleMarked) return;
    g_idleMarked = true;
  }
  std::string path = D().dir + "/idle-" + std::to_string(CurrentPid()) + "-" + std::to_string(D().startTime);
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) close(fd);
}

}  // namespace twu

using namespace twu;

extern "C" {

UINT WINAPI RegisterWindowMessageA(LPCSTR lpString) {
  if (!lpString || !*lpString) {
    SetErr(ERROR_INVALID_PARAMETER);
    return 0;
  }
  size_t len = strlen(lpString);
  if (len > 255) {
    SetErr(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string key = Lower(lpString);
  std::lock_guard<std::mutex> lk(g_msgMutex);
  auto it = g_msgCache.find(key);
  if (it != g_msgCache.end()) return it->second;
  std::string path = D().dir + "/messages";
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return 0;
  flock(fd, LOCK_EX);
  std::string all;
  char buf[4096];
  ssize_t r;
  while ((r = read(fd, buf, sizeof buf)) > 0) all.append(buf, (size_t)r);
  // Lines: "<id in hex> <name>".
  UINT found = 0, highest = 0xBFFF;
  size_t pos = 0;
  while (pos < all.size()) {
    size_t nl = all.find('\n', pos);
    if (nl == std::string::npos) break;  // a torn last line is ignored
    std::string line = all.substr(pos, nl - pos);
    pos = nl + 1;
    size_t sp = line.find(' ');
    if (sp == std::string::npos) continue;
    UINT id = (UINT)strtoul(line.substr(0, sp).c_str(), nullptr, 16);
    if (id < 0xC000 || id > 0xFFFF) continue;
    highest = std::max(highest, id);
    std::string name = line.substr(sp + 1);
    g_msgCache[Lower(name)] = id;
    if (!found && EqualNoCase(name.c_str(), lpString)) found = id;
  }
  if (!found && highest < 0xFFFF && key.find('\n') == std::string::npos) {
    found = highest + 1;
    char line[300];
    int n = snprintf(line, sizeof line, "%04X %s\n", found, lpString);
    if (pos < all.size()) {
      // Drop a torn line before appending.
      if (ftruncate(fd, (off_t)pos) != 0) found = 0;
    }
    if (found && pwrite(fd, line, (size_t)n, (off_t)pos) != n) found = 0;
    if (found) {
      fsync(fd);
      g_msgCache[key] = found;
    }
  }
  flock(fd, LOCK_UN);
  close(fd);
  if (!found) SetErr(ERROR_NOT_ENOUGH_QUOTA);
  return found;
}

DWORD WINAPI GetProcessId(HANDLE Process) __attribute__((weak));

DWORD WINAPI WaitForInputIdle(HANDLE hProcess, DWORD dwMilliseconds) {
  if (!GetProcessId) return WAIT_FAILED;
  DWORD pid = GetProcessId(hProcess);
  if (!pid) return WAIT_FAILED;
  // Processes seen idle: a later wait answers at once, also once the process has ended.
  static std::mutex seenMutex;
  static std::unordered_map<HANDLE, DWORD> seenIdle;
  {
    std::lock_guard<std::mutex> lk(seenMutex);
    auto it = seenIdle.find(hProcess);
    if (it != seenIdle.end() && it->second == pid) return 0;
  }
  auto idle = [&] {
    std::lock_guard<std::mutex> lk(seenMutex);
    seenIdle[hProcess] = pid;
    return (DWORD)0;
  };
  unsigned long long start = 0;
  bool zombie = false;
  if (!ProcessStartTime(pid, &start, &zombie)) {
    return WAIT_FAILED;
  }
  std::string path = D().dir + "/idle-" + std::to_string(pid) + "-" + std::to_string(start);
  uint64_t begin = NowMs();
  for (;;) {
    if (access(path.c_str(), F_OK) == 0) return idle();
    unsigned long long st;
    if (!ProcessStartTime(pid, &st, &zombie) || zombie || st != start) {
      if (access(path.c_str(), F_OK) == 0) return idle();
      return WAIT_FAILED;
    }
    if (dwMilliseconds != INFINITE && NowMs() - begin >= dwMilliseconds) return WAIT_TIMEOUT;
    usleep(2000);
  }
}

}  // extern "C"
