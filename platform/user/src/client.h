// Requests to other processes: this thread's connections to their services and the
// exchange of one request and its answer (client.cpp; a send's channel in channels.cpp).
#pragma once

#include <memory>
#include <string>

#include "user_internal.h"
#include "wire.h"

namespace twu {

struct PeerConn {
  DWORD pid;
  unsigned long long start;
  int fd;
  bool busy;
  Channel* chan = nullptr;  // the shared channel, once the peer took it
  int wakeFd = -1;          // wakes the peer's service
  bool channelTried = false;
};

struct Reply {
  int64_t result = 0;
  DWORD error = 0;
  std::string payload;
};

enum class Outcome { kAnswered, kClosed, kTimedOut };

enum class ChannelState { kNone, kReady, kBroken };

// A connection to the service of pid/start whose listener was checked to be that process of
// our user, non-blocking; -1 when there is none.
int ConnectTo(DWORD pid, unsigned long long start);
// This thread's connection on fd, or null.
PeerConn* FindPeer(int fd);
// Reads what has come of an answer on a non-blocking connection, without waiting: kAnswered
// once it is whole, kClosed when the peer has gone or sent a header that is not ours, and
// kTimedOut (nothing more yet) otherwise. *gotBytes tells whether a byte came.
Outcome ReadAnswer(int fd, ReplyHeader& rh, size_t& hdrGot, Reply* out, bool* gotBytes);
// Writes the request and reads the answer on a non-blocking connection. When q is given
// (a send), messages sent to this thread are run meanwhile, each only after the answer has
// been looked for. At most timeoutMs (< 0: no limit). *anyReply tells whether a byte of an
// answer came.
Outcome Exchange(int fd, const std::string& req, const std::shared_ptr<Queue>& q, int timeoutMs, Reply* out,
                 bool* anyReply);
// Gives the connection a shared channel when it has none yet (tried once per connection).
ChannelState EnsureChannel(int fd, const std::shared_ptr<Queue>& q, Channel** chan, int* wakeFd);
// Exchange for a send through the connection's channel; the socket is still read for an
// answer too large for the channel and for the end of the peer. The answer is looked at
// before the messages sent to us meanwhile, as in Exchange; at most timeoutMs (< 0: no limit).
Outcome ExchangeChannel(int fd, Channel* chan, int wakeFd, const ReqHeader& hdr, const char* payload,
                        const std::shared_ptr<Queue>& q, int timeoutMs, Reply* out, bool* anyReply);
// One request to the process that owns h (or, with h null, to pid/start): its answer, or
// FALSE with *error set. Sends (nested) run what is sent to us meanwhile and wait as long
// as the receiver takes; other requests are answered by the peer's service, within 5 s.
bool Transact(HWND h, DWORD pid, unsigned long long start, const ReqHeader& hdr, const char* payload,
              bool nested, Reply* out, DWORD* error, int sendTimeoutMs = -1);
ReqHeader MakeHeader(uint32_t type, uint64_t target, UINT msg, WPARAM w, LPARAM l);

}  // namespace twu
