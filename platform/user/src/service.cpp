// The message service of this process: one thread serves every connection with epoll,
// never blocking on one. A request is read as its bytes arrive, so a sender that stalls (or
// is stopped) in the middle of a large request holds only its own connection, which is
// dropped with a notice once it has made no progress for TIDEWELL_SEND_STALL_MS. A
// connection carries one request at a time and stays open for the next: while a sent
// message waits for its window's thread, that thread owns the connection and writes the
// answer itself (ReplyRemote); what does not fit at once is finished here. The service
// checks that a peer is of our user (SO_PEERCRED) and records its pid, the sender of its
// messages. What a request does is in service_requests.cpp; the channels in channels.cpp.
#include "service.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "UserLimits.h"
#include "desktop.h"

namespace twu {

int64_t StallMs() {
  static const int64_t ms = [] {
    const char* e = getenv("TIDEWELL_SEND_STALL_MS");
    long v = e && *e ? strtol(e, nullptr, 10) : 0;
    return v > 0 ? (int64_t)v : kDefaultStallMs;
  }();
  return ms;
}

// How long the service sleeps when nothing wakes it before it looks round on its own (for
// stalled sends); TIDEWELL_SERVICE_IDLE_MS=0 sleeps until woken, so that a wake-up that never
// comes shows as a request that is never taken.
static int IdleWaitMs() {
  static const int ms = [] {
    const char* e = getenv("TIDEWELL_SERVICE_IDLE_MS");
    if (!e || !*e) return kDefaultServiceIdleMs;
    char* end = nullptr;
    long v = strtol(e, &end, 10);
    if (*end) return kDefaultServiceIdleMs;
    return v == 0 ? -1 : v > 0 && v < 3600000 ? (int)v : kDefaultServiceIdleMs;
  }();
  return ms;
}

Service& Svc() {
  static Service* s = new Service;  // never destroyed: the service thread outlives statics
  return *s;
}

namespace {}  // namespace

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

namespace {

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
    int n = epoll_wait(s.ep, evs, 64, spin ? 0 : IdleWaitMs());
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

}  // namespace twu
