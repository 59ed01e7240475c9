// The records of the message service's wire: a request and its answer as the socket carries
// them, what a window query answers, and the shared channel of a connection.
#pragma once

#include <atomic>
#include <cstdint>

#include "UserLimits.h"

namespace twu {

constexpr uint32_t kMagic = 0x32555754;  // "TWU2"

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
bool IsEventFd(int fd);
void WriteEventFd(int fd);

}  // namespace twu
