// The desktop shared by the processes: a folder with the handle counter, the handle blocks
// of each process, one file per top-level window and the registered message names; and
// the message service of each process, an abstract Unix socket named after the desktop,
// the process id and its start time, so a dead process can never be reached by mistake.
#include "user_internal.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <thread>

namespace twu {

namespace {

constexpr uint32_t kMagic = 0x31555754;  // "TWU1"
constexpr uint32_t kMaxPayload = 64u << 20;
constexpr unsigned kBlockBits = 12;
constexpr uintptr_t kMaxBlock = (1u << (31 - kBlockBits)) - 1;

enum ReqType : uint32_t { kReqSend = 1, kReqPost = 2, kReqPostThread = 3, kReqQuery = 4 };

#pragma pack(push, 1)
struct ReqHeader {
  uint32_t magic;
  uint32_t type;
  uint64_t hwnd;  // or the thread id for kReqPostThread
  uint32_t msg;
  uint32_t marshal;
  uint64_t wParam;
  int64_t lParam;
  uint64_t cdsData;
  uint32_t cdsNull;
  uint32_t payloadLen;
};
struct ReplyHeader {
  uint32_t magic;
  int64_t result;
  uint32_t payloadLen;
};
struct QueryInfo {
  uint32_t tid, pid, style, exStyle;
  uint64_t parent;
  int64_t id;
  uint32_t classLen;
};
#pragma pack(pop)

struct Desk {
  std::string dir;
  uint64_t hash = 0;
  std::mutex m;
  std::set<uintptr_t> ownBlocks;
  uintptr_t block = 0;
  uintptr_t nextIndex = 0;
  unsigned long long startTime = 0;
  bool serviceStarted = false;
};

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
    char real[PATH_MAX];
    std::string key = realpath(x->dir.c_str(), real) ? std::string(real) : x->dir;
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : key) h = (h ^ c) * 1099511628211ull;
    x->hash = h;
    bool z;
    ProcessStartTime(getpid(), &x->startTime, &z);
    return x;
  }();
  return *d;
}

std::string EndpointName(DWORD pid, unsigned long long start) {
  char buf[96];
  snprintf(buf, sizeof buf, "tidewell-%016llx-%u-%llu", (unsigned long long)D().hash, pid, start);
  return buf;
}

socklen_t MakeAddr(const std::string& name, sockaddr_un* addr) {
  memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  // Abstract namespace: leading NUL, no file.
  size_t n = std::min(name.size(), sizeof(addr->sun_path) - 1);
  memcpy(addr->sun_path + 1, name.data(), n);
  return (socklen_t)(offsetof(sockaddr_un, sun_path) + 1 + n);
}

bool ReadFull(int fd, void* buf, size_t n, int timeoutMs) {
  char* p = (char*)buf;
  while (n) {
    if (timeoutMs >= 0) {
      pollfd pf{fd, POLLIN, 0};
      int r = poll(&pf, 1, timeoutMs);
      if (r <= 0) {
        if (r < 0 && errno == EINTR) continue;
        return false;
      }
    }
    ssize_t r = recv(fd, p, n, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= (size_t)r;
  }
  return true;
}

bool WriteFull(int fd, const void* buf, size_t n) {
  const char* p = (const char*)buf;
  while (n) {
    ssize_t r = send(fd, p, n, MSG_NOSIGNAL);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= (size_t)r;
  }
  return true;
}

bool SendReply(int fd, int64_t result, const std::string& payload) {
  ReplyHeader h{kMagic, result, (uint32_t)payload.size()};
  std::string buf((const char*)&h, sizeof h);
  buf += payload;
  return WriteFull(fd, buf.data(), buf.size());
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

int ConnectTo(DWORD pid, unsigned long long start) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un addr;
  socklen_t len = MakeAddr(EndpointName(pid, start), &addr);
  if (connect(fd, (sockaddr*)&addr, len) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int ConnectToWindow(HWND h) {
  uintptr_t v = (uintptr_t)h;
  uintptr_t block = v >> kBlockBits;
  if (block == 0 || block > kMaxBlock || (v >> 31)) return -1;
  DWORD pid;
  unsigned long long start;
  if (!BlockOwner(block, &pid, &start)) return -1;
  if (pid == CurrentPid() && start == D().startTime) return -1;
  return ConnectTo(pid, start);
}

// ---- the service of this process -----------------------------------------------------

void HandleConnection(int fd) {
  ucred cred{};
  socklen_t cl = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &cl) != 0 || cred.uid != getuid()) {
    close(fd);
    return;
  }
  ReqHeader h;
  if (!ReadFull(fd, &h, sizeof h, 5000) || h.magic != kMagic || h.payloadLen > kMaxPayload) {
    close(fd);
    return;
  }
  std::vector<char> payload(h.payloadLen);
  if (h.payloadLen && !ReadFull(fd, payload.data(), h.payloadLen, 5000)) {
    close(fd);
    return;
  }
  HWND hwnd = (HWND)(uintptr_t)h.hwnd;
  if (h.type == kReqSend && (int)h.marshal != MarshalKind(h.msg)) {
    // Addresses of another process are never handed to a window procedure.
    SendReply(fd, 0, {});
    close(fd);
    return;
  }
  if (h.type == kReqSend) {
    std::shared_ptr<Queue> q;
    {
      auto w = FindWindowObj(hwnd);
      if (w && !w->destroying) q = w->queue;
    }
    if (!q) {
      SendReply(fd, 0, {});
      close(fd);
      return;
    }
    auto item = std::make_shared<SentItem>();
    item->hwnd = hwnd;
    item->msg = h.msg;
    item->wParam = (WPARAM)h.wParam;
    item->lParam = (LPARAM)h.lParam;
    item->marshal = (int)h.marshal;
    item->cdsData = (ULONG_PTR)h.cdsData;
    item->cdsNull = h.cdsNull != 0;
    item->data = std::move(payload);
    item->replyFd = fd;
    bool queued = false;
    {
      std::lock_guard<std::mutex> lk(q->m);
      if (q->alive) {
        q->sent.push_back(item);
        queued = true;
      }
    }
    if (queued) {
      q->Wake();
    } else {
      SendReply(fd, 0, {});
      close(fd);
    }
    return;
  }
  if (h.type == kReqPost || h.type == kReqPostThread) {
    std::shared_ptr<Queue> q;
    MSG m{};
    m.message = h.msg;
    m.wParam = (WPARAM)h.wParam;
    m.lParam = (LPARAM)h.lParam;
    m.time = (DWORD)NowMs();
    if (MarshalKind(h.msg) == kMarshalNone) {
      if (h.type == kReqPost) {
        m.hwnd = hwnd;
        auto w = FindWindowObj(hwnd);
        if (w && !w->destroying) q = w->queue;
      } else {
        q = FindQueue((DWORD)h.hwnd);
      }
    }
    // Answer first: the message may end this process (WM_QUIT) before an answer after
    // the post could be written.
    SendReply(fd, q ? 1 : 0, {});
    close(fd);
    if (q) PostToQueue(q, m);
    return;
  }
  if (h.type == kReqQuery) {
    std::string out;
    int64_t exists = 0;
    {
      std::lock_guard<std::mutex> lk(S().m);
      auto it = S().windows.find(hwnd);
      if (it != S().windows.end() && !it->second->destroying) {
        auto& w = *it->second;
        exists = 1;
        QueryInfo qi{w.tid,
                     CurrentPid(),
                     w.style,
                     w.exStyle,
                     (uint64_t)(uintptr_t)w.parent,
                     (int64_t)w.id,
                     (uint32_t)w.cls->name.size()};
        out.assign((const char*)&qi, sizeof qi);
        out += w.cls->name;
        out += w.text;
      }
    }
    SendReply(fd, exists, out);
    close(fd);
    return;
  }
  close(fd);
}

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
}

void ServiceLoop(int lfd) {
  SweepDesktop();
  for (;;) {
    int fd = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      usleep(10000);
      continue;
    }
    HandleConnection(fd);
  }
}

}  // namespace

int MarshalKind(UINT m) {
  if (m >= WM_USER) return kMarshalNone;
  switch (m) {
    case WM_COPYDATA: return kMarshalCopyData;
    case WM_SETTEXT:
    case LB_ADDSTRING:
    case LB_INSERTSTRING:
    case LB_SELECTSTRING:
    case LB_FINDSTRING:
    case LB_FINDSTRINGEXACT:
    case EM_REPLACESEL: return kMarshalSetText;
    case WM_GETTEXT: return kMarshalGetText;
    case LB_GETTEXT: return kMarshalListText;
    // Messages whose parameters are numbers or handles.
    case WM_NULL:
    case WM_DESTROY:
    case WM_MOVE:
    case WM_SIZE:
    case WM_ACTIVATE:
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
    case WM_ENABLE:
    case WM_SETREDRAW:
    case WM_GETTEXTLENGTH:
    case WM_PAINT:
    case WM_CLOSE:
    case WM_QUERYENDSESSION:
    case WM_QUIT:
    case WM_ERASEBKGND:
    case WM_SHOWWINDOW:
    case WM_ACTIVATEAPP:
    case WM_SETCURSOR:
    case WM_MOUSEACTIVATE:
    case WM_NEXTDLGCTL:
    case WM_SETFONT:
    case WM_GETFONT:
    case WM_GETICON:
    case WM_SETICON:
    case WM_NCHITTEST:
    case WM_NCACTIVATE:
    case WM_COMMAND:
    case WM_SYSCOMMAND:
    case WM_TIMER:
    case WM_HSCROLL:
    case WM_VSCROLL:
    case WM_INITMENU:
    case WM_PARENTNOTIFY:
    case 0x001F /* WM_CANCELMODE */:
    case BM_GETCHECK:
    case BM_SETCHECK:
    case BM_GETSTATE:
    case BM_SETSTATE:
    case BM_SETSTYLE:
    case BM_CLICK:
    case EM_SETSEL:
    case EM_GETMODIFY:
    case EM_SETMODIFY:
    case EM_LIMITTEXT:
    case EM_SETREADONLY:
    case EM_GETLIMITTEXT:
    case STM_SETICON:
    case STM_GETICON:
    case LB_DELETESTRING:
    case LB_RESETCONTENT:
    case LB_SETSEL:
    case LB_SETCURSEL:
    case LB_GETSEL:
    case LB_GETCURSEL:
    case LB_GETTEXTLEN:
    case LB_GETCOUNT:
    case LB_GETTOPINDEX:
    case LB_SETTOPINDEX:
    case LB_GETITEMDATA:
    case LB_SETITEMDATA:
    case LB_SETITEMHEIGHT:
    case LB_GETITEMHEIGHT:
    case WM_CUT:
    case WM_COPY:
    case WM_PASTE:
    case WM_CLEAR:
    case WM_UNDO: return kMarshalNone;
  }
  if (m >= WM_KEYFIRST && m <= WM_KEYLAST) return kMarshalNone;
  if (m >= WM_MOUSEFIRST && m <= WM_MOUSELAST) return kMarshalNone;
  if (m >= WM_CTLCOLORMSGBOX && m <= WM_CTLCOLORSTATIC) return kMarshalNone;
  return kMarshalRefused;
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

void StartService() {
  Desk& d = D();
  std::lock_guard<std::mutex> lk(d.m);
  if (d.serviceStarted) return;
  d.serviceStarted = true;
  int lfd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (lfd < 0) return;
  sockaddr_un addr;
  socklen_t len = MakeAddr(EndpointName(CurrentPid(), d.startTime), &addr);
  if (bind(lfd, (sockaddr*)&addr, len) != 0 || listen(lfd, 64) != 0) {
    close(lfd);
    return;
  }
  std::thread(ServiceLoop, lfd).detach();
}

HWND AllocHandle() {
  StartService();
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

// ---- requests to other processes -----------------------------------------------------

namespace {

int SendRequest(HWND h, const ReqHeader& hdr, const char* payload) {
  int fd = ConnectToWindow(h);
  if (fd < 0) return -1;
  std::string buf((const char*)&hdr, sizeof hdr);
  if (hdr.payloadLen) buf.append(payload, hdr.payloadLen);
  if (!WriteFull(fd, buf.data(), buf.size())) {
    close(fd);
    return -1;
  }
  return fd;
}

bool ReadReply(int fd, int64_t* result, std::string* payload, int timeoutMs) {
  ReplyHeader r;
  if (!ReadFull(fd, &r, sizeof r, timeoutMs) || r.magic != kMagic || r.payloadLen > kMaxPayload) return false;
  payload->resize(r.payloadLen);
  if (r.payloadLen && !ReadFull(fd, payload->data(), r.payloadLen, timeoutMs)) return false;
  *result = r.result;
  return true;
}

ReqHeader MakeHeader(uint32_t type, uint64_t target, UINT msg, WPARAM w, LPARAM l) {
  ReqHeader h{};
  h.magic = kMagic;
  h.type = type;
  h.hwnd = target;
  h.msg = msg;
  h.wParam = w;
  h.lParam = l;
  return h;
}

}  // namespace

bool RemoteQuery(HWND h, RemoteInfo* info) {
  ReqHeader hdr = MakeHeader(kReqQuery, (uintptr_t)h, 0, 0, 0);
  int fd = SendRequest(h, hdr, nullptr);
  if (fd < 0) return false;
  int64_t res = 0;
  std::string p;
  bool ok = ReadReply(fd, &res, &p, 5000);
  close(fd);
  if (!ok || !res || p.size() < sizeof(QueryInfo)) return false;
  QueryInfo qi;
  memcpy(&qi, p.data(), sizeof qi);
  if (qi.classLen > p.size() - sizeof qi) return false;
  info->exists = true;
  info->tid = qi.tid;
  info->pid = qi.pid;
  info->style = qi.style;
  info->exStyle = qi.exStyle;
  info->parent = (HWND)(uintptr_t)qi.parent;
  info->id = (LONG_PTR)qi.id;
  info->className = p.substr(sizeof qi, qi.classLen);
  info->text = p.substr(sizeof qi + qi.classLen);
  return true;
}

LRESULT RemoteSend(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  ReqHeader hdr = MakeHeader(kReqSend, (uintptr_t)h, msg, wParam, lParam);
  std::string payload;
  int kind = MarshalKind(msg);
  if (kind == kMarshalRefused) {
    SetErr(ERROR_INVALID_PARAMETER);
    return 0;
  }
  hdr.marshal = (uint32_t)kind;
  if (kind == kMarshalCopyData) {
    auto* cds = (const COPYDATASTRUCT*)lParam;
    if (!cds) {
      hdr.cdsNull = 1;
    } else {
      if (cds->cbData > kMaxPayload) {
        SetErr(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
      }
      hdr.cdsData = cds->dwData;
      if (cds->lpData && cds->cbData) payload.assign((const char*)cds->lpData, cds->cbData);
    }
  } else if (kind == kMarshalSetText) {
    if (lParam) {
      size_t n = strnlen((const char*)lParam, kMaxPayload);
      payload.assign((const char*)lParam, n);
    } else {
      hdr.cdsNull = 1;
    }
  } else if (kind == kMarshalGetText) {
    if (!lParam || wParam == 0) return 0;
  } else if (kind == kMarshalListText) {
    if (!lParam) return LB_ERR;
  }
  hdr.payloadLen = (uint32_t)payload.size();
  int fd = SendRequest(h, hdr, payload.data());
  if (fd < 0) {
    SetErr(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  auto q = MyQueue();
  LRESULT result = 0;
  // The answer is looked at before the messages sent to us meanwhile: a message the peer
  // sends after answering must not be handled inside this call.
  for (;;) {
    uint32_t seen = q->seq.load();
    int ev = WaitQueue(q, seen, fd, POLLIN, -1);
    if (!(ev & (POLLIN | POLLHUP | POLLERR))) {
      RunOneSent(q);
      continue;
    }
    {
      int64_t res = 0;
      std::string text;
      if (ReadReply(fd, &res, &text, 5000)) {
        result = (LRESULT)res;
        if (kind == kMarshalGetText) {
          size_t n = std::min(text.size(), (size_t)wParam - 1);
          memcpy((char*)lParam, text.data(), n);
          ((char*)lParam)[n] = 0;
          result = (LRESULT)n;
        } else if (kind == kMarshalListText && result >= 0) {
          // As LB_GETTEXT in one process: the buffer holds LB_GETTEXTLEN + 1 characters.
          memcpy((char*)lParam, text.data(), text.size());
          ((char*)lParam)[text.size()] = 0;
          result = (LRESULT)text.size();
        }
      }
      break;
    }
  }
  close(fd);
  return result;
}

// Run by the receiving thread: the answer to a sender in another process.
void ReplyRemote(const std::shared_ptr<SentItem>& item, LRESULT result) {
  SendReply(item->replyFd, result, item->replyText);
  close(item->replyFd);
  item->replyFd = -1;
}

BOOL RemotePost(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (MarshalKind(msg) != kMarshalNone) {
    SetErr(ERROR_MESSAGE_SYNC_ONLY);
    return FALSE;
  }
  ReqHeader hdr = MakeHeader(kReqPost, (uintptr_t)h, msg, wParam, lParam);
  int fd = SendRequest(h, hdr, nullptr);
  if (fd < 0) {
    SetErr(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  int64_t res = 0;
  std::string p;
  bool ok = ReadReply(fd, &res, &p, 5000);
  close(fd);
  return ok && res;
}

BOOL RemotePostThread(DWORD tid, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (MarshalKind(msg) != kMarshalNone) return FALSE;
  // The process of a thread: its thread-group id.
  std::string st = ReadWhole("/proc/" + std::to_string(tid) + "/status");
  const char* p = strstr(st.c_str(), "\nTgid:");
  if (!p) return FALSE;
  DWORD pid = (DWORD)strtoul(p + 6, nullptr, 10);
  unsigned long long start;
  bool zombie;
  if (pid == CurrentPid() || !ProcessStartTime(pid, &start, &zombie) || zombie) return FALSE;
  int fd = ConnectTo(pid, start);
  if (fd < 0) return FALSE;
  ReqHeader hdr = MakeHeader(kReqPostThread, tid, msg, wParam, lParam);
  if (!WriteFull(fd, &hdr, sizeof hdr)) {
    close(fd);
    return FALSE;
  }
  int64_t res = 0;
  std::string pl;
  bool ok = ReadReply(fd, &res, &pl, 5000);
  close(fd);
  return ok && res;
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
