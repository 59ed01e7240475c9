// Requests to other processes. Each thread keeps its connections to the processes it has
// talked to, one request at a time on each: a nested send to the same process (made while
// handling a message sent to us during our own send) takes another. A sender checks with
// SO_PEERCRED that the listener is the process the name stands for, of its user, before it
// writes a byte.
#include "client.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "UserLimits.h"
#include "desktop.h"

namespace twu {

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

namespace {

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

}  // namespace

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

// One request to the process that owns h (or, with h null, to pid/start): its answer, or
// FALSE with *error set. Sends (nested) run what is sent to us meanwhile and wait as long
// as the receiver takes; other requests are answered by the peer's service, within 5 s.
bool Transact(HWND h, DWORD pid, unsigned long long start, const ReqHeader& hdr, const char* payload,
              bool nested, Reply* out, DWORD* error, int sendTimeoutMs) {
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

}  // namespace twu
