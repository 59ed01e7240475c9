// The desktop shared by the processes: a folder with the handle counter, the handle blocks
// of each process, one file per top-level window and the registered message names; and
// the message service of each process, a Unix socket in the desktop's "endpoints" folder
// (mode 0700, so only the desktop's owner can make one) named after the process id and its
// start time, so a dead process can never be reached by mistake. Both sides check who is
// at the other end (SO_PEERCRED).
#include "user_internal.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/mman.h>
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
#include <unordered_map>

namespace twu {

namespace {

constexpr uint32_t kMagic = 0x32555754;  // "TWU2"
constexpr uint32_t kMaxPayload = 64u << 20;
constexpr unsigned kBlockBits = 12;
constexpr uintptr_t kMaxBlock = (1u << (31 - kBlockBits)) - 1;

enum ReqType : uint32_t { kReqSend = 1, kReqPost = 2, kReqPostThread = 3, kReqQuery = 4, kReqChannel = 5 };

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
  uint32_t error;  // why the request was not delivered (0: it was)
  uint32_t payloadLen;
};
struct QueryInfo {
  uint32_t tid, pid, style, exStyle;
  uint64_t parent;
  int64_t id;
  uint32_t classLen;
};
#pragma pack(pop)

// A connection's shared channel: a sent message and its answer that fit in it go through
// memory the two processes share instead of through the socket, so that a sender and a
// receiver that both spin exchange them without a system call. The sender makes it and
// hands it over with kReqChannel (a memfd, an eventfd that wakes the service, and its own
// queue's eventfd, which the answering thread writes to wake it). One request at a time,
// as on the socket; each side copies what it reads out before it looks at it, since the
// other may change the shared bytes at any time. The socket still carries everything else:
// answers too large for the channel, and the end of the peer.
constexpr uint32_t kChannelData = 4096;
struct Channel {
  std::atomic<uint32_t> reqSeq;         // the latest request's number, set once it is written
  std::atomic<uint32_t> repSeq;         // the number of the request whose answer is written
  std::atomic<uint32_t> serviceAsleep;  // the service sleeps: write to the wake eventfd
  std::atomic<uint32_t> senderAsleep;   // the sender sleeps: write to its queue's eventfd
  ReqHeader req;
  char reqData[kChannelData];
  ReplyHeader rep;
  char repData[kChannelData];
};
static_assert(std::atomic<uint32_t>::is_always_lock_free, "a channel is shared between processes");

// A descriptor from a peer that must be an eventfd before we wait on it or write to it.
bool IsEventFd(int fd) {
  char link[64];
  ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link, sizeof link - 1);
  if (n <= 0) return false;
  link[n] = 0;
  return strcmp(link, "anon_inode:[eventfd]") == 0;
}

void WriteEventFd(int fd) {
  uint64_t one = 1;
  ssize_t r = write(fd, &one, sizeof one);
  (void)r;
}

struct Desk {
  std::string dir;
  std::string endpoints;       // the folder of the services' sockets
  int endpointsFd = -1;        // held open: reaches a socket whose path is too long for sun_path
  std::string endpointsError;  // why the folder cannot serve, or empty
  std::mutex m;
  std::set<uintptr_t> ownBlocks;
  uintptr_t block = 0;
  uintptr_t nextIndex = 0;
  unsigned long long startTime = 0;
  bool serviceStarted = false;
  bool serviceOk = false;
  std::string boundPath;  // our own socket, removed when the process exits
  pid_t boundBy = 0;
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

// Owners of handle blocks never change while the desktop lasts (block numbers are not given
// out twice), so what was read once is kept.
std::mutex g_ownerMutex;
std::unordered_map<uintptr_t, std::pair<DWORD, unsigned long long>> g_owners;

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

int ConnectTo(DWORD pid, unsigned long long start) {
  sockaddr_un addr;
  socklen_t len;
  if (!MakeAddr(EndpointName(pid, start), &addr, &len)) return -1;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, (sockaddr*)&addr, len) != 0) {
    close(fd);
    return -1;
  }
  // The listener must be the process the name stands for, of our user: a socket someone
  // put in its place gets not a byte of the request.
  ucred cred{};
  socklen_t cl = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &cl) != 0 || cred.pid != (pid_t)pid ||
      cred.uid != getuid()) {
    close(fd);
    return -1;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

int64_t StallMs() {
  static const int64_t ms = [] {
    const char* e = getenv("TIDEWELL_SEND_STALL_MS");
    long v = e && *e ? strtol(e, nullptr, 10) : 0;
    return v > 0 ? (int64_t)v : (int64_t)5000;
  }();
  return ms;
}

}  // namespace

// ---- the service of this process -----------------------------------------------------
//
// One thread serves every connection with epoll, never blocking on one: a request is read
// as its bytes arrive, so a sender that stalls (or is stopped) in the middle of a large
// request holds only its own connection, which is dropped with a notice once it has made no
// progress for TIDEWELL_SEND_STALL_MS. A connection carries one request at a time and stays
// open for the next: while a sent message waits for its window's thread, that thread owns
// the connection and writes the answer itself; what does not fit at once is finished here.

struct Conn {
  enum State { kReading, kBusy, kWriting, kClosed };
  int fd = -1;
  std::mutex m;
  State st = kReading;
  ReqHeader h{};
  size_t hdrGot = 0;
  std::vector<char> payload;
  std::string out;
  size_t outPos = 0;
  uint64_t since = 0;                // last progress of a partial request or of an unfinished answer
  bool armed = false;                // registered for an event not yet reported
  std::vector<int> fdsIn;            // descriptors that came with the request being read
  Channel* chan = nullptr;           // set once, unmapped with the connection
  int wakeFd = -1;                   // the service's wake-up of this channel
  int senderWakeFd = -1;             // the sender's queue eventfd
  std::atomic<uint32_t> lastReq{0};  // the number of the latest request taken (changed under m)
  bool viaChannel = false;           // the request being answered came through the channel
  DWORD peerPid = 0;                 // the sending process, as the kernel saw it connect
  ~Conn() {
    for (int fd : fdsIn) close(fd);
    if (chan) munmap(chan, sizeof(Channel));
  }
};

namespace {

struct Service {
  int ep = -1, lfd = -1;
  std::mutex m;
  std::unordered_map<int, std::shared_ptr<Conn>> conns;
  std::unordered_map<int, std::shared_ptr<Conn>> wakes;  // channel wake eventfd -> connection
  std::vector<std::shared_ptr<Conn>> channels;           // service thread only
  // The same list for the other threads, replaced whenever the service changes it.
  std::mutex snapshotMutex;  // taken alone, or last after a connection's m
  std::shared_ptr<const std::vector<std::shared_ptr<Conn>>> snapshot;
  // Bumped with each new snapshot; 0 while there never was a channel.
  std::atomic<uint64_t> generation{0};
  // Bumped by the other threads at each look at the channels: while it moves, the service
  // leaves the channels to them rather than race them for each request.
  std::atomic<uint64_t> looks{0};
};

Service& Svc() {
  static Service* s = new Service;  // never destroyed: the service thread outlives statics
  return *s;
}

// Service thread only, after a change of `channels`.
void PublishChannels() {
  auto copy = std::make_shared<const std::vector<std::shared_ptr<Conn>>>(Svc().channels);
  std::lock_guard<std::mutex> lk(Svc().snapshotMutex);
  Svc().snapshot = std::move(copy);
  Svc().generation.fetch_add(1);
}

constexpr size_t kMaxConns = 4096;

void Arm(Conn& c, uint32_t events) {
  c.armed = true;
  epoll_event ev{};
  ev.events = events | EPOLLONESHOT;
  ev.data.fd = c.fd;
  epoll_ctl(Svc().ep, EPOLL_CTL_MOD, c.fd, &ev);
}

// With c.m held by the caller.
void CloseConn(Conn& c) {
  if (c.st == Conn::kClosed) return;
  {
    std::lock_guard<std::mutex> lk(Svc().m);
    Svc().conns.erase(c.fd);
    epoll_ctl(Svc().ep, EPOLL_CTL_DEL, c.fd, nullptr);
    close(c.fd);
    if (c.wakeFd >= 0) {
      Svc().wakes.erase(c.wakeFd);
      epoll_ctl(Svc().ep, EPOLL_CTL_DEL, c.wakeFd, nullptr);
      close(c.wakeFd);
      c.wakeFd = -1;
    }
  }
  if (c.senderWakeFd >= 0) close(c.senderWakeFd);
  c.senderWakeFd = -1;
  for (int fd : c.fdsIn) close(fd);
  c.fdsIn.clear();
  c.st = Conn::kClosed;
  c.payload = {};
  c.out = {};
}

void ResetRequest(Conn& c) {
  for (int fd : c.fdsIn) close(fd);
  c.fdsIn.clear();
  c.hdrGot = 0;
  c.payload.clear();
  c.payload.shrink_to_fit();
}

// Queues an answer; what the socket takes at once goes now. With c.m held. FALSE when the
// connection is gone or the rest waits for the socket (the connection is then kWriting).
bool Answer(Conn& c, int64_t result, DWORD error, const std::string& payload) {
  ReplyHeader r{kMagic, result, (uint32_t)error, (uint32_t)payload.size()};
  bool viaChannel = c.viaChannel;
  c.viaChannel = false;
  if (viaChannel && payload.size() <= kChannelData) {
    memcpy(&c.chan->rep, &r, sizeof r);
    if (!payload.empty()) memcpy(c.chan->repData, payload.data(), payload.size());
    c.chan->repSeq.store(c.lastReq.load());
    if (c.chan->senderAsleep.load() && c.senderWakeFd >= 0) WriteEventFd(c.senderWakeFd);
    c.st = Conn::kReading;
    return true;
  }
  c.out.assign((const char*)&r, sizeof r);
  c.out += payload;
  c.outPos = 0;
  while (c.outPos < c.out.size()) {
    ssize_t n = send(c.fd, c.out.data() + c.outPos, c.out.size() - c.outPos, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      c.outPos += (size_t)n;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      c.st = Conn::kWriting;
      c.since = NowMs();
      return false;
    }
    CloseConn(c);
    return false;
  }
  c.out.clear();
  c.st = Conn::kReading;
  return true;
}

// A whole request has arrived. With c.m held. TRUE when the connection reads on.
bool Dispatch(const std::shared_ptr<Conn>& conn) {
  Conn& c = *conn;
  const ReqHeader& h = c.h;
  HWND hwnd = (HWND)(uintptr_t)h.hwnd;
  if (h.type == kReqSend) {
    // Addresses of another process are never handed to a window procedure.
    if ((int)h.marshal != MarshalKind(h.msg)) return Answer(c, 0, ERROR_INVALID_PARAMETER, {});
    std::shared_ptr<Queue> q;
    {
      auto w = FindWindowObj(hwnd);
      if (w && !w->destroying) q = w->queue;
    }
    if (!q) return Answer(c, 0, ERROR_INVALID_WINDOW_HANDLE, {});
    auto item = std::make_shared<SentItem>();
    item->hwnd = hwnd;
    item->msg = h.msg;
    item->wParam = (WPARAM)h.wParam;
    item->lParam = (LPARAM)h.lParam;
    item->marshal = (int)h.marshal;
    item->cdsData = (ULONG_PTR)h.cdsData;
    item->cdsNull = h.cdsNull != 0;
    item->data = std::move(c.payload);
    item->senderPid = c.peerPid;
    item->remote = conn;
    ResetRequest(c);
    {
      std::lock_guard<std::mutex> lk(q->m);
      if (!q->alive) {
        item->remote = nullptr;
        return Answer(c, 0, ERROR_INVALID_WINDOW_HANDLE, {});
      }
      c.st = Conn::kBusy;  // the window's thread answers
      q->sent.push_back(item);
    }
    q->Wake();
    return false;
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
    ResetRequest(c);
    // Answer first: the message may end this process (WM_QUIT) before an answer after
    // the post could be written.
    bool on = Answer(c, q ? 1 : 0, 0, {});
    if (q) PostToQueue(q, m, c.peerPid);
    return on;
  }
  if (h.type == kReqChannel) {
    // A memfd of the channel's size, the service's wake eventfd, the sender's eventfd.
    std::vector<int> fds;
    fds.swap(c.fdsIn);
    ResetRequest(c);
    struct stat st;
    void* mem = MAP_FAILED;
    // The memory must be sealed against shrinking: a mapping cut short under us would fault.
    int seals = fds.size() == 3 ? fcntl(fds[0], F_GET_SEALS) : -1;
    if (!c.chan && seals >= 0 && (seals & F_SEAL_SHRINK) && fstat(fds[0], &st) == 0 && S_ISREG(st.st_mode) &&
        st.st_size == (off_t)sizeof(Channel) && IsEventFd(fds[1]) && IsEventFd(fds[2]))
      mem = mmap(nullptr, sizeof(Channel), PROT_READ | PROT_WRITE, MAP_SHARED, fds[0], 0);
    if (mem == MAP_FAILED) {
      for (int fd : fds) close(fd);
      return Answer(c, 0, 0, {});
    }
    close(fds[0]);
    c.chan = static_cast<Channel*>(mem);
    c.lastReq = c.chan->reqSeq.load();
    c.senderWakeFd = fds[2];
    {
      std::lock_guard<std::mutex> lk(Svc().m);
      c.wakeFd = fds[1];
      Svc().wakes[c.wakeFd] = conn;
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.fd = c.wakeFd;
      epoll_ctl(Svc().ep, EPOLL_CTL_ADD, c.wakeFd, &ev);
    }
    Svc().channels.push_back(conn);
    PublishChannels();
    return Answer(c, 1, 0, {});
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
    ResetRequest(c);
    return Answer(c, exists, 0, out);
  }
  CloseConn(c);
  return false;
}

// Reads what has arrived, with c.m held; dispatches each whole request.
void OnReadable(const std::shared_ptr<Conn>& conn) {
  Conn& c = *conn;
  for (;;) {
    ssize_t n;
    bool needPayload = c.hdrGot == sizeof c.h;
    if (!needPayload) {
      // A channel's descriptors come with the first bytes of its request.
      iovec iov{(char*)&c.h + c.hdrGot, sizeof c.h - c.hdrGot};
      alignas(cmsghdr) char control[CMSG_SPACE(3 * sizeof(int))];
      msghdr mh{};
      mh.msg_iov = &iov;
      mh.msg_iovlen = 1;
      mh.msg_control = control;
      mh.msg_controllen = sizeof control;
      n = recvmsg(c.fd, &mh, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
      if (n > 0) {
        for (cmsghdr* cm = CMSG_FIRSTHDR(&mh); cm; cm = CMSG_NXTHDR(&mh, cm)) {
          if (cm->cmsg_level != SOL_SOCKET || cm->cmsg_type != SCM_RIGHTS) continue;
          size_t count = (cm->cmsg_len - CMSG_LEN(0)) / sizeof(int);
          for (size_t k = 0; k < count; ++k) {
            int fd;
            memcpy(&fd, CMSG_DATA(cm) + k * sizeof(int), sizeof fd);
            if (c.fdsIn.size() < 3)
              c.fdsIn.push_back(fd);
            else
              close(fd);
          }
        }
      }
    } else {
      size_t have = c.payload.size();
      size_t want = std::min<size_t>(c.h.payloadLen - have, 1u << 18);
      c.payload.resize(have + want);
      n = recv(c.fd, c.payload.data() + have, want, MSG_DONTWAIT);
      c.payload.resize(have + (size_t)std::max<ssize_t>(n, 0));
    }
    if (n == 0) return CloseConn(c);  // the sender went away
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      return CloseConn(c);
    }
    c.since = NowMs();
    if (!needPayload) {
      c.hdrGot += (size_t)n;
      if (c.hdrGot < sizeof c.h) continue;
      if (c.h.magic != kMagic) return CloseConn(c);
      if (c.h.payloadLen > kMaxPayload) {
        Answer(c, 0, ERROR_NOT_ENOUGH_MEMORY, {});
        return CloseConn(c);
      }
    }
    if (c.payload.size() < c.h.payloadLen) continue;
    if (!Dispatch(conn)) {
      if (c.st == Conn::kWriting) Arm(c, EPOLLOUT);
      return;  // busy, waiting to write, or closed
    }
  }
  Arm(c, EPOLLIN);
}

void OnWritable(Conn& c) {
  while (c.outPos < c.out.size()) {
    ssize_t n = send(c.fd, c.out.data() + c.outPos, c.out.size() - c.outPos, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      c.outPos += (size_t)n;
      c.since = NowMs();
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Arm(c, EPOLLOUT);
    return CloseConn(c);
  }
  c.out.clear();
  c.st = Conn::kReading;
  Arm(c, EPOLLIN);
}

void AcceptAll() {
  Service& s = Svc();
  for (;;) {
    int fd = accept4(s.lfd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      // Out of descriptors: the listener stays readable, so pause rather than spin on it.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) usleep(10000);
      return;  // EAGAIN: all taken
    }
    ucred cred{};
    socklen_t cl = sizeof cred;
    // A peer must be of our user and have a process id we can see: its messages carry it.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &cl) != 0 || cred.uid != getuid() || cred.pid <= 0) {
      close(fd);
      continue;
    }
    auto c = std::make_shared<Conn>();
    c->fd = fd;
    c->peerPid = (DWORD)cred.pid;
    std::lock_guard<std::mutex> lk(s.m);
    if (s.conns.size() >= kMaxConns) {
      close(fd);
      continue;
    }
    s.conns[fd] = c;
    c->armed = true;
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLONESHOT;
    ev.data.fd = fd;
    epoll_ctl(s.ep, EPOLL_CTL_ADD, fd, &ev);
  }
}

// Drops what has stalled: a partial request, or an answer the sender does not take.
void DropStalled() {
  std::vector<std::shared_ptr<Conn>> all;
  {
    std::lock_guard<std::mutex> lk(Svc().m);
    for (auto& [fd, c] : Svc().conns) all.push_back(c);
  }
  uint64_t now = NowMs();
  for (auto& c : all) {
    std::lock_guard<std::mutex> lk(c->m);
    if (now - c->since < (uint64_t)StallMs()) continue;
    if (c->st == Conn::kReading && c->hdrGot > 0) {
      // The sender learns why, when it goes on: the notice waits in its socket.
      ReplyHeader r{kMagic, 0, (uint32_t)ERROR_TIMEOUT, 0};
      ssize_t n = send(c->fd, &r, sizeof r, MSG_DONTWAIT | MSG_NOSIGNAL);
      (void)n;
      CloseConn(*c);
    } else if (c->st == Conn::kWriting) {
      CloseConn(*c);
    }
  }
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

// Takes the new requests of the channels in `list`: TRUE when one was taken. Any thread may
// take them (the service, or a thread that spins in its message wait, which so saves the
// hand-over through the service); a request is taken once, under its connection's lock.
// Without `wait`, a connection whose lock is held is left for the next look: its holder is
// taking the request or finishing the answer before it, and a spinning look must not sleep
// on the lock.
bool ScanChannels(const std::vector<std::shared_ptr<Conn>>& list, bool wait) {
  bool took = false;
  for (const std::shared_ptr<Conn>& conn : list) {
    Conn& c = *conn;
    // A first look without the lock; the mapping lasts as long as the connection object.
    uint32_t seq = c.chan->reqSeq.load(std::memory_order_acquire);
    if (seq == c.lastReq.load(std::memory_order_relaxed)) continue;
    std::unique_lock<std::mutex> lk(c.m, std::defer_lock);
    if (wait)
      lk.lock();
    else if (!lk.try_lock())
      continue;
    if (seq == c.lastReq.load()) continue;  // another thread took it
    // A request on the socket, or an answer still being written, goes first.
    if (c.st != Conn::kReading || c.hdrGot != 0) continue;
    c.lastReq.store(seq);
    took = true;
    ReqHeader h;
    memcpy(&h, &c.chan->req, sizeof h);
    if (h.magic != kMagic || h.type != kReqSend || h.payloadLen > kChannelData) {
      CloseConn(c);
      continue;
    }
    c.h = h;
    c.payload.assign(c.chan->reqData, c.chan->reqData + h.payloadLen);
    c.since = NowMs();
    c.viaChannel = true;
    bool answered = Dispatch(conn);
    if (c.st == Conn::kReading) c.payload.clear();  // answered at once, nothing kept
    if (!answered && c.st == Conn::kWriting) Arm(c, EPOLLOUT);
  }
  return took;
}

bool ScanChannels(bool wait) { return ScanChannels(Svc().channels, wait); }

// Drops the channels of closed connections and tells the senders whether to wake us.
void MarkChannelsAsleep(bool asleep) {
  auto& list = Svc().channels;
  size_t before = list.size();
  for (size_t i = 0; i < list.size();) {
    bool closed;
    {
      std::lock_guard<std::mutex> lk(list[i]->m);
      closed = list[i]->st == Conn::kClosed;
    }
    if (closed) {
      list.erase(list.begin() + (ptrdiff_t)i);
      continue;
    }
    list[i]->chan->serviceAsleep.store(asleep ? 1 : 0);
    ++i;
  }
  if (list.size() != before) PublishChannels();
}

void ServiceLoop() {
  SweepDesktop();
  Service& s = Svc();
  epoll_event evs[64];
  uint64_t lastSweep = NowMs();
  int64_t lastActive = 0;
  uint64_t looksSeen = 0;
  int64_t lastLookSeen = 0;
  for (;;) {
    // Right after a request the next one often follows at once: look again without
    // sleeping for a moment, so that a sender in a loop does not wait for a wake-up.
    int64_t now = NowNs();
    bool spin = now - lastActive < SpinNs();
    uint64_t looks = s.looks.load(std::memory_order_relaxed);
    if (looks != looksSeen) {
      looksSeen = looks;
      lastLookSeen = now;
    }
    // Another thread looked at the channels within the last 10 us: it takes their requests
    // (into whichever window's queue), and the service stays awake behind it, looking only
    // at the sockets, until it stops.
    bool othersLook = now - lastLookSeen < 10000;
    if (othersLook) {
      lastActive = now;
      spin = true;
      for (int j = 0; j < 256; ++j) CpuRelax();  // the sockets, about as often as below
    }
    if (spin && !othersLook && !s.channels.empty()) {
      // The channels are looked at several times for each look at the sockets.
      bool took = false;
      for (int k = 0; k < 16 && !took; ++k) {
        took = ScanChannels(false);
        if (!took)
          for (int j = 0; j < 16; ++j) CpuRelax();
      }
      if (took) lastActive = NowNs();
    }
    bool asleep = false;
    if (!spin && !s.channels.empty()) {
      // A sender that sees the mark after its request was written wakes us; one whose
      // request came before the mark is found by the look after it.
      MarkChannelsAsleep(true);
      asleep = true;
      if (ScanChannels(true)) {
        MarkChannelsAsleep(false);
        lastActive = NowNs();
        continue;
      }
    }
    int n = epoll_wait(s.ep, evs, 64, spin ? 0 : 1000);
    if (asleep) MarkChannelsAsleep(false);
    if (n < 0) {
      if (errno != EINTR) usleep(10000);
      continue;
    }
    if (n > 0) lastActive = NowNs();
    for (int i = 0; i < n; ++i) {
      int fd = evs[i].data.fd;
      if (fd == s.lfd) {
        AcceptAll();
        continue;
      }
      std::shared_ptr<Conn> c;
      bool wake = false;
      {
        std::lock_guard<std::mutex> lk(s.m);
        auto it = s.conns.find(fd);
        if (it != s.conns.end()) {
          c = it->second;
        } else if (s.wakes.count(fd)) {
          wake = true;
          uint64_t v;
          ssize_t r = read(fd, &v, sizeof v);
          (void)r;
        }
      }
      if (wake) {
        ScanChannels(true);
        continue;
      }
      if (!c) continue;
      std::lock_guard<std::mutex> lk(c->m);
      c->armed = false;
      if (c->st == Conn::kReading)
        OnReadable(c);
      else if (c->st == Conn::kWriting)
        OnWritable(*c);
    }
    if (spin && n == 0) SpinYield();
    uint64_t nowMs = NowMs();
    if (nowMs - lastSweep >= 250) {
      lastSweep = nowMs;
      DropStalled();
    }
  }
}

}  // namespace

bool TakeChannelRequests() {
  // Each thread keeps the snapshot it saw last and fetches a new one only when the service
  // has made one since: the wait's spin stays free of locks, and costs one load without
  // channels.
  static thread_local uint64_t seen = 0;
  static thread_local std::shared_ptr<const std::vector<std::shared_ptr<Conn>>> list;
  uint64_t now = Svc().generation.load(std::memory_order_acquire);
  if (now != seen) {
    std::lock_guard<std::mutex> lk(Svc().snapshotMutex);
    list = Svc().snapshot;
    seen = Svc().generation.load();
  }
  if (!list || list->empty()) return false;
  Svc().looks.store(Svc().looks.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  return ScanChannels(*list, false);
}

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

namespace {
void RemoveOwnEndpoint() {
  Desk& d = D();
  // A forked child runs the parent's exit handlers too: the socket is the binder's alone.
  if (!d.boundPath.empty() && d.boundBy == getpid()) unlink(d.boundPath.c_str());
}

// Why the service could not start, said once on standard error: the process then has no
// windows that other processes can reach, and its window calls fail.
void ServiceFailed(const std::string& why) {
  fprintf(stderr, "tidewell: the message service cannot start: %s\n", why.c_str());
}
}  // namespace

bool StartService() {
  Desk& d = D();
  std::lock_guard<std::mutex> lk(d.m);
  if (d.serviceStarted) return d.serviceOk;
  d.serviceStarted = true;
  if (!d.endpointsError.empty()) {
    ServiceFailed(d.endpointsError);
    return false;
  }
  sockaddr_un addr;
  socklen_t len;
  const std::string name = EndpointName(CurrentPid(), d.startTime);
  if (!MakeAddr(name, &addr, &len)) {
    ServiceFailed(d.endpoints + "/" + name + ": the path is too long");
    return false;
  }
  int lfd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  int ep = lfd < 0 ? -1 : epoll_create1(EPOLL_CLOEXEC);
  // The name is this process's alone (pid and start time): one that is taken is someone
  // else's doing, and the service does not start rather than leave our windows to it.
  bool bound = ep >= 0 && bind(lfd, (sockaddr*)&addr, len) == 0;
  int bindErrno = errno;
  if (!bound || listen(lfd, 128) != 0) {
    std::string why = d.endpoints + "/" + name + ": " +
                      (bound                     ? strerror(errno)
                       : bindErrno == EADDRINUSE ? "the name is taken"
                                                 : strerror(bindErrno));
    if (bound) unlink((d.endpoints + "/" + name).c_str());
    if (ep >= 0) close(ep);
    if (lfd >= 0) close(lfd);
    ServiceFailed(why);
    SetErr(ERROR_ACCESS_DENIED);
    return false;
  }
  d.boundPath = d.endpoints + "/" + name;
  d.boundBy = getpid();
  std::atexit(RemoveOwnEndpoint);
  Service& s = Svc();
  s.ep = ep;
  s.lfd = lfd;
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = lfd;
  epoll_ctl(ep, EPOLL_CTL_ADD, lfd, &ev);
  std::thread(ServiceLoop).detach();
  d.serviceOk = true;
  return true;
}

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

// ---- requests to other processes -----------------------------------------------------
//
// Each thread keeps its connections to the processes it has talked to, one request at a
// time on each: a nested send to the same process (made while handling a message sent to
// us during our own send) takes another.

namespace {

struct PeerConn {
  DWORD pid;
  unsigned long long start;
  int fd;
  bool busy;
  Channel* chan = nullptr;  // the shared channel, once the peer took it
  int wakeFd = -1;          // wakes the peer's service
  bool channelTried = false;
};

void DropPeer(PeerConn& p) {
  close(p.fd);
  if (p.chan) munmap(p.chan, sizeof(Channel));
  if (p.wakeFd >= 0) close(p.wakeFd);
  p.chan = nullptr;
  p.wakeFd = -1;
}

struct ConnCache {
  pid_t owner = 0;  // a forked child must not share its parent's connections
  std::vector<PeerConn> list;
  ~ConnCache() {
    if (owner != getpid()) return;
    for (auto& p : list) DropPeer(p);
  }
};
thread_local ConnCache t_conns;

constexpr size_t kMaxIdleConns = 16;

int AcquireConn(DWORD pid, unsigned long long start, bool* reused) {
  ConnCache& cc = t_conns;
  if (cc.owner != (pid_t)CurrentPid()) {
    for (auto& p : cc.list) DropPeer(p);
    cc.list.clear();
    cc.owner = (pid_t)CurrentPid();
  }
  for (auto& p : cc.list)
    if (!p.busy && p.pid == pid && p.start == start) {
      p.busy = true;
      *reused = true;
      return p.fd;
    }
  *reused = false;
  int fd = ConnectTo(pid, start);
  if (fd < 0) return -1;
  size_t idle = 0;
  for (auto& p : cc.list) idle += !p.busy;
  if (idle >= kMaxIdleConns) {
    // Forget the oldest idle one.
    for (auto it = cc.list.begin(); it != cc.list.end(); ++it)
      if (!it->busy) {
        DropPeer(*it);
        cc.list.erase(it);
        break;
      }
  }
  PeerConn peer{};
  peer.pid = pid;
  peer.start = start;
  peer.fd = fd;
  peer.busy = true;
  cc.list.push_back(peer);
  return fd;
}

void ReleaseConn(int fd, bool keep) {
  auto& l = t_conns.list;
  for (auto it = l.begin(); it != l.end(); ++it)
    if (it->fd == fd) {
      if (keep) {
        it->busy = false;
      } else {
        DropPeer(*it);
        l.erase(it);
      }
      return;
    }
}

struct Reply {
  int64_t result = 0;
  DWORD error = 0;
  std::string payload;
};

enum class Outcome { kAnswered, kClosed, kTimedOut };

// Reads what has come of an answer on a non-blocking connection, without waiting: kAnswered
// once it is whole, kClosed when the peer has gone or sent a header that is not ours, and
// kTimedOut (nothing more yet) otherwise. *gotBytes tells whether a byte came.
Outcome ReadAnswer(int fd, ReplyHeader& rh, size_t& hdrGot, Reply* out, bool* gotBytes) {
  *gotBytes = false;
  for (;;) {
    ssize_t n;
    if (hdrGot < sizeof rh) {
      n = recv(fd, (char*)&rh + hdrGot, sizeof rh - hdrGot, MSG_DONTWAIT);
    } else {
      size_t have = out->payload.size();
      size_t want = std::min<size_t>(rh.payloadLen - have, 1u << 18);
      if (want == 0) break;
      out->payload.resize(have + want);
      n = recv(fd, out->payload.data() + have, want, MSG_DONTWAIT);
      out->payload.resize(have + (size_t)std::max<ssize_t>(n, 0));
    }
    if (n > 0) {
      *gotBytes = true;
      if (hdrGot < sizeof rh) {
        hdrGot += (size_t)n;
        if (hdrGot == sizeof rh && (rh.magic != kMagic || rh.payloadLen > kMaxPayload))
          return Outcome::kClosed;
      }
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return Outcome::kClosed;
    break;
  }
  if (hdrGot == sizeof rh && out->payload.size() == rh.payloadLen) {
    out->result = rh.result;
    out->error = rh.error;
    return Outcome::kAnswered;
  }
  return Outcome::kTimedOut;
}

// Writes the request and reads the answer on a non-blocking connection. When q is given
// (a send), messages sent to this thread are run meanwhile, each only after the answer has
// been looked for. At most timeoutMs (< 0: no limit). *anyReply tells whether a byte of an
// answer came.
Outcome Exchange(int fd, const std::string& req, const std::shared_ptr<Queue>& q, int timeoutMs, Reply* out,
                 bool* anyReply) {
  size_t sent = 0;
  ReplyHeader rh{};
  size_t hdrGot = 0;
  bool closed = false;
  int64_t begin = NowNs(), progress = begin;
  *anyReply = false;
  for (;;) {
    uint32_t seen = q ? q->seq.load() : 0;
    if (sent < req.size() && !closed) {
      ssize_t n = send(fd, req.data() + sent, req.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) {
        sent += (size_t)n;
        progress = NowNs();
      } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        closed = true;  // an answer (a notice of why) may still wait to be read
      }
    }
    // Read what has come of the answer.
    bool got = false;
    const Outcome read = ReadAnswer(fd, rh, hdrGot, out, &got);
    if (got) {
      *anyReply = true;
      progress = NowNs();
    }
    if (read == Outcome::kAnswered) return read;
    if (closed || read == Outcome::kClosed) return Outcome::kClosed;
    if (q && RunOneSent(q)) continue;
    int64_t now = NowNs();
    if (timeoutMs >= 0 && now - begin >= (int64_t)timeoutMs * 1000000) return Outcome::kTimedOut;
    // A peer that answers at once is caught without sleeping.
    if (now - progress < SpinNs()) {
      for (int i = 0; i < 32; ++i) CpuRelax();
      SpinYield();
      continue;
    }
    short events = POLLIN | (sent < req.size() ? POLLOUT : 0);
    int left = timeoutMs < 0 ? -1 : (int)std::max<int64_t>(1, timeoutMs - (now - begin) / 1000000);
    if (q) {
      WaitQueue(q, seen, fd, events, left, true);
    } else {
      pollfd pf{fd, events, 0};
      poll(&pf, 1, left);
    }
  }
}

PeerConn* FindPeer(int fd) {
  for (auto& p : t_conns.list)
    if (p.fd == fd) return &p;
  return nullptr;
}

enum class ChannelState { kNone, kReady, kBroken };

// Gives the connection a shared channel when it has none yet (tried once per connection).
ChannelState EnsureChannel(int fd, const std::shared_ptr<Queue>& q, Channel** chan, int* wakeFd) {
  PeerConn* peer = FindPeer(fd);
  if (!peer) return ChannelState::kNone;
  if (peer->chan) {
    *chan = peer->chan;
    *wakeFd = peer->wakeFd;
    return ChannelState::kReady;
  }
  if (peer->channelTried || q->efd < 0) return ChannelState::kNone;
  peer->channelTried = true;
  int mfd = memfd_create("tidewell-channel", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (mfd < 0) return ChannelState::kNone;
  void* mem = MAP_FAILED;
  // Sealed at its size, so that neither side can cut the other's mapping short.
  if (ftruncate(mfd, sizeof(Channel)) == 0 &&
      fcntl(mfd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) == 0)
    mem = mmap(nullptr, sizeof(Channel), PROT_READ | PROT_WRITE, MAP_SHARED, mfd, 0);
  int wake = mem == MAP_FAILED ? -1 : eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    if (mem != MAP_FAILED) munmap(mem, sizeof(Channel));
    close(mfd);
    return ChannelState::kNone;
  }
  auto release = [&] {
    munmap(mem, sizeof(Channel));
    close(wake);
    close(mfd);
  };
  ReqHeader hdr{};
  hdr.magic = kMagic;
  hdr.type = kReqChannel;
  int fds[3] = {mfd, wake, q->efd};
  iovec iov{&hdr, sizeof hdr};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof fds)];
  memset(control, 0, sizeof control);
  msghdr mh{};
  mh.msg_iov = &iov;
  mh.msg_iovlen = 1;
  mh.msg_control = control;
  mh.msg_controllen = sizeof control;
  cmsghdr* cm = CMSG_FIRSTHDR(&mh);
  cm->cmsg_level = SOL_SOCKET;
  cm->cmsg_type = SCM_RIGHTS;
  cm->cmsg_len = CMSG_LEN(sizeof fds);
  memcpy(CMSG_DATA(cm), fds, sizeof fds);
  ssize_t n = sendmsg(fd, &mh, MSG_DONTWAIT | MSG_NOSIGNAL);
  if (n != (ssize_t)sizeof hdr) {
    release();
    // Part of a header on the socket would garble the next request.
    return n > 0 ? ChannelState::kBroken : ChannelState::kNone;
  }
  Reply r;
  bool any = false;
  Outcome o = Exchange(fd, std::string(), nullptr, 5000, &r, &any);
  if (o != Outcome::kAnswered || r.result != 1) {
    release();
    return o == Outcome::kAnswered ? ChannelState::kNone : ChannelState::kBroken;
  }
  close(mfd);
  peer = FindPeer(fd);
  if (!peer) {
    munmap(mem, sizeof(Channel));
    close(wake);
    return ChannelState::kNone;
  }
  peer->chan = static_cast<Channel*>(mem);
  peer->wakeFd = wake;
  *chan = peer->chan;
  *wakeFd = wake;
  return ChannelState::kReady;
}

// Exchange for a send through the connection's channel; the socket is still read for an
// answer too large for the channel and for the end of the peer. The answer is looked at
// before the messages sent to us meanwhile, as in Exchange; at most timeoutMs (< 0: no limit).
Outcome ExchangeChannel(int fd, Channel* chan, int wakeFd, const ReqHeader& hdr, const char* payload,
                        const std::shared_ptr<Queue>& q, int timeoutMs, Reply* out, bool* anyReply) {
  *anyReply = false;
  const int64_t begin = NowNs();
  uint32_t number = chan->reqSeq.load() + 1;  // this thread is its only writer
  memcpy(&chan->req, &hdr, sizeof hdr);
  if (hdr.payloadLen) memcpy(chan->reqData, payload, hdr.payloadLen);
  chan->reqSeq.store(number);
  if (chan->serviceAsleep.load()) WriteEventFd(wakeFd);
  ReplyHeader rh{};
  size_t hdrGot = 0;
  int64_t progress = NowNs();
  // What was sent to us before this request may run before its answer; what comes later
  // makes us look at the socket first, where a large answer comes.
  uint32_t seenAtRead = q->seq.load();
  for (unsigned round = 0;; ++round) {
    uint32_t seen = q->seq.load();
    if (chan->repSeq.load(std::memory_order_acquire) == number) {
      ReplyHeader r;
      memcpy(&r, &chan->rep, sizeof r);
      if (r.magic != kMagic || r.payloadLen > kChannelData) return Outcome::kClosed;
      out->payload.assign(chan->repData, r.payloadLen);
      out->result = r.result;
      out->error = r.error;
      *anyReply = true;
      return Outcome::kAnswered;
    }
    bool sleepy = NowNs() - progress >= SpinNs();
    if (sleepy || round % 16 == 15 || seen != seenAtRead) {
      seenAtRead = seen;
      bool got = false;
      const Outcome read = ReadAnswer(fd, rh, hdrGot, out, &got);
      if (got) *anyReply = true;
      if (read != Outcome::kTimedOut) return read;
    }
    if (RunOneSent(q)) continue;
    int left = -1;
    if (timeoutMs >= 0) {
      int64_t spent = (NowNs() - begin) / 1000000;
      if (spent >= timeoutMs) return Outcome::kTimedOut;
      left = (int)std::max<int64_t>(1, timeoutMs - spent);
    }
    if (!sleepy) {
      for (int i = 0; i < 32 && chan->repSeq.load(std::memory_order_relaxed) != number; ++i) CpuRelax();
      if (round % 16 == 15) SpinYield();
      continue;
    }
    // The answering thread writes our queue's eventfd when it sees the mark.
    chan->senderAsleep.store(1);
    if (chan->repSeq.load() != number) WaitQueue(q, seen, fd, POLLIN, left, true);
    chan->senderAsleep.store(0);
  }
}

// One request to the process that owns h (or, with h null, to pid/start): its answer, or
// FALSE with *error set. Sends (nested) run what is sent to us meanwhile and wait as long
// as the receiver takes; other requests are answered by the peer's service, within 5 s.
bool Transact(HWND h, DWORD pid, unsigned long long start, const ReqHeader& hdr, const char* payload,
              bool nested, Reply* out, DWORD* error, int sendTimeoutMs = -1) {
  bool fromHandle = h != nullptr;
  if (fromHandle && (!WindowOwner(h, false, &pid, &start) || IsSelf(pid, start))) {
    *error = ERROR_INVALID_WINDOW_HANDLE;
    return false;
  }
  std::string req;  // the request as the socket carries it, made when it is needed
  std::shared_ptr<Queue> q = nested ? MyQueue() : nullptr;
  for (int attempt = 0; attempt < 3; ++attempt) {
    bool reused = false;
    int fd = AcquireConn(pid, start, &reused);
    if (fd < 0) {
      // The block file may name a later owner than the one we kept (a desktop made anew).
      DWORD p2;
      unsigned long long s2;
      if (fromHandle && attempt == 0 && WindowOwner(h, true, &p2, &s2) && (p2 != pid || s2 != start) &&
          !IsSelf(p2, s2)) {
        pid = p2, start = s2;
        continue;
      }
      *error = ERROR_INVALID_WINDOW_HANDLE;  // the process has ended
      return false;
    }
    bool anyReply = false;
    *out = Reply{};
    Channel* chan = nullptr;
    int wakeFd = -1;
    ChannelState cs = ChannelState::kNone;
    // Sends whose data fits go through the connection's shared channel.
    if (q && hdr.type == kReqSend && hdr.payloadLen <= kChannelData)
      cs = EnsureChannel(fd, q, &chan, &wakeFd);
    if (cs == ChannelState::kNone && req.empty()) {
      req.assign((const char*)&hdr, sizeof hdr);
      if (hdr.payloadLen) req.append(payload, hdr.payloadLen);
    }
    Outcome o = cs == ChannelState::kBroken ? Outcome::kClosed
                : cs == ChannelState::kReady
                    ? ExchangeChannel(fd, chan, wakeFd, hdr, payload, q, sendTimeoutMs, out, &anyReply)
                    : Exchange(fd, req, q, q ? sendTimeoutMs : 5000, out, &anyReply);
    if (o == Outcome::kAnswered) {
      ReleaseConn(fd, true);
      return true;
    }
    ReleaseConn(fd, false);
    // A kept connection the peer had closed before our request: try a new one.
    if (o == Outcome::kClosed && reused && !anyReply) continue;
    *error = o == Outcome::kTimedOut
                 ? (DWORD)ERROR_TIMEOUT
                 : (Alive(pid, start) ? (DWORD)ERROR_BROKEN_PIPE : (DWORD)ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  *error = ERROR_INVALID_WINDOW_HANDLE;
  return false;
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
  Reply r;
  DWORD err = 0;
  if (!Transact(h, 0, 0, hdr, nullptr, false, &r, &err)) return false;
  const std::string& p = r.payload;
  if (!r.result || p.size() < sizeof(QueryInfo)) return false;
  QueryInfo qi;
  memcpy(&qi, p.data(), sizeof qi);
  if (qi.classLen > p.size() - sizeof qi) return false;
  // The owner is the process that answered, whose endpoint was checked: one that names
  // another process as the window's owner is not believed.
  DWORD owner = 0;
  unsigned long long start = 0;
  if (!WindowOwner(h, false, &owner, &start) || qi.pid != owner) return false;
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

LRESULT RemoteSend(HWND h, UINT msg, WPARAM wParam, LPARAM lParam, int timeoutMs, bool* delivered) {
  if (delivered) *delivered = false;
  ReqHeader hdr = MakeHeader(kReqSend, (uintptr_t)h, msg, wParam, lParam);
  // The sender's own bytes stay valid until the answer, so they are sent from where they are.
  const char* payload = nullptr;
  size_t payloadLen = 0;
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
      if (cds->lpData && cds->cbData) {
        payload = (const char*)cds->lpData;
        payloadLen = cds->cbData;
      }
    }
  } else if (kind == kMarshalSetText) {
    if (lParam) {
      payload = (const char*)lParam;
      payloadLen = strnlen(payload, kMaxPayload);
    } else {
      hdr.cdsNull = 1;
    }
  } else if (kind == kMarshalGetText) {
    if (!lParam || wParam == 0) return 0;
  } else if (kind == kMarshalListText) {
    if (!lParam) return LB_ERR;
  }
  hdr.payloadLen = (uint32_t)payloadLen;
  Reply r;
  DWORD err = 0;
  // The answer is looked at before the messages sent to us meanwhile: a message the peer
  // sends after answering must not be handled inside this call.
  if (!Transact(h, 0, 0, hdr, payload, true, &r, &err, timeoutMs)) {
    SetErr(err);
    return 0;
  }
  if (r.error) {
    SetErr(r.error);
    return 0;
  }
  if (delivered) *delivered = true;
  LRESULT result = (LRESULT)r.result;
  const std::string& text = r.payload;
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
  return result;
}

// Run by the receiving thread: the answer to a sender in another process. What the socket
// does not take at once is written by the service, so a sender that does not read (stopped,
// or gone) never holds this thread.
void ReplyRemote(const std::shared_ptr<SentItem>& item, LRESULT result) {
  std::shared_ptr<Conn> conn = std::move(item->remote);
  if (!conn) return;
  std::lock_guard<std::mutex> lk(conn->m);
  if (conn->st != Conn::kBusy) return;
  bool viaChannel = conn->viaChannel;
  if (Answer(*conn, result, item->error, item->replyText)) {
    // A request from the channel left the socket as it was, most often still registered.
    if (!viaChannel || !conn->armed) Arm(*conn, EPOLLIN);
  } else if (conn->st == Conn::kWriting) {
    Arm(*conn, EPOLLOUT);
  }
}

BOOL RemotePost(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (MarshalKind(msg) != kMarshalNone) {
    SetErr(ERROR_MESSAGE_SYNC_ONLY);
    return FALSE;
  }
  ReqHeader hdr = MakeHeader(kReqPost, (uintptr_t)h, msg, wParam, lParam);
  Reply r;
  DWORD err = 0;
  if (!Transact(h, 0, 0, hdr, nullptr, false, &r, &err)) {
    SetErr(err);
    return FALSE;
  }
  if (!r.result) SetErr(ERROR_INVALID_WINDOW_HANDLE);
  return r.result != 0;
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
  ReqHeader hdr = MakeHeader(kReqPostThread, tid, msg, wParam, lParam);
  Reply r;
  DWORD err = 0;
  if (!Transact(nullptr, pid, start, hdr, nullptr, false, &r, &err)) return FALSE;
  return r.result != 0;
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
