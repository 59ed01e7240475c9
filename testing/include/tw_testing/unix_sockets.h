// The Unix sockets of a process with the bytes queued on them, as the kernel's
// socket diagnostics report them (what `ss -x` shows), so that a test can wait for a
// peer to have written into a connection, or for an answer to wait in it.
#pragma once

#include <dirent.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace tw_testing {

struct UnixSocketQueues {
  uint32_t inode = 0;
  uint32_t unread = 0;  // bytes that came in and were not read yet
  uint32_t unsent = 0;  // bytes written that the peer has not read yet
};

// The process's Unix sockets; empty when the process or the diagnostics are gone.
inline std::vector<UnixSocketQueues> UnixSocketsOf(pid_t pid) {
  std::set<uint32_t> mine;
  std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  if (DIR* d = opendir(fds.c_str())) {
    while (dirent* e = readdir(d)) {
      char link[64] = {};
      unsigned inode = 0;
      if (readlink((fds + "/" + e->d_name).c_str(), link, sizeof link - 1) > 0 &&
          std::sscanf(link, "socket:[%u]", &inode) == 1)
        mine.insert(inode);
    }
    closedir(d);
  }
  std::vector<UnixSocketQueues> out;
  int nl = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (nl < 0) return out;
  struct {
    nlmsghdr h;
    unix_diag_req r;
  } req{};
  req.h.nlmsg_len = sizeof req;
  req.h.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  req.h.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  req.r.sdiag_family = AF_UNIX;
  req.r.udiag_states = ~0u;  // in every state: a connection whose peer has gone too
  req.r.udiag_show = UDIAG_SHOW_RQLEN;
  if (send(nl, &req, sizeof req, 0) != (ssize_t)sizeof req) {
    close(nl);
    return out;
  }
  alignas(nlmsghdr) char buf[32768];
  for (bool done = false; !done;) {
    ssize_t n = recv(nl, buf, sizeof buf, 0);
    if (n <= 0) break;
    for (auto* h = (nlmsghdr*)buf; NLMSG_OK(h, (unsigned)n); h = NLMSG_NEXT(h, n)) {
      if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
        done = true;
        break;
      }
      auto* m = (unix_diag_msg*)NLMSG_DATA(h);
      if (!mine.count(m->udiag_ino)) continue;
      UnixSocketQueues q;
      q.inode = m->udiag_ino;
      int len = (int)h->nlmsg_len - (int)NLMSG_LENGTH(sizeof *m);
      for (auto* a = (nlattr*)(m + 1);
           len >= (int)sizeof(nlattr) && a->nla_len >= sizeof(nlattr) && (int)a->nla_len <= len;
           len -= NLA_ALIGN(a->nla_len), a = (nlattr*)((char*)a + NLA_ALIGN(a->nla_len))) {
        if (a->nla_type == UNIX_DIAG_RQLEN && a->nla_len >= NLA_HDRLEN + sizeof(unix_diag_rqlen)) {
          unix_diag_rqlen rq;
          std::memcpy(&rq, (char*)a + NLA_HDRLEN, sizeof rq);
          q.unread = rq.udiag_rqueue;
          q.unsent = rq.udiag_wqueue;
        }
      }
      out.push_back(q);
    }
  }
  close(nl);
  return out;
}

}  // namespace tw_testing
