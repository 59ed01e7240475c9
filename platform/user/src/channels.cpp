// The memory channels: a sent message and its answer that fit go through memory the two
// processes share instead of through the socket, so that a sender and a receiver that both
// spin exchange them without a system call. The receiving side (the service, or any thread
// that spins in its message wait) takes requests from the channels; the sending side makes
// its connection's channel and exchanges a send through it.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "client.h"
#include "service.h"

namespace twu {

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

void PublishChannels() {
  auto copy = std::make_shared<const std::vector<std::shared_ptr<Conn>>>(Svc().channels);
  std::lock_guard<std::mutex> lk(Svc().snapshotMutex);
  Svc().snapshot = std::move(copy);
  Svc().generation.fetch_add(1);
}

// A memfd of the channel's size, the service's wake eventfd, the sender's eventfd.
bool AcceptChannel(const std::shared_ptr<Conn>& conn) {
  Conn& c = *conn;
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

}  // namespace twu
