// The message service of this process: its connections from senders in other processes
// and what the service, the channels and the answering threads share (service.cpp).
#pragma once

#include <sys/epoll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "user_internal.h"
#include "wire.h"

namespace twu {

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

Service& Svc();

// The time a partial request or an unfinished answer may make no progress
// (TIDEWELL_SEND_STALL_MS, 5 s by default).
int64_t StallMs();

// Registers c's socket again, for one event.
void Arm(Conn& c, uint32_t events);
// With c.m held by the caller.
void CloseConn(Conn& c);
// Forgets the request read so far (and the descriptors that came with it).
void ResetRequest(Conn& c);
// Queues an answer; what the socket takes at once goes now. With c.m held. FALSE when the
// connection is gone or the rest waits for the socket (the connection is then kWriting).
bool Answer(Conn& c, int64_t result, DWORD error, const std::string& payload);
// A whole request has arrived. With c.m held. TRUE when the connection reads on.
bool Dispatch(const std::shared_ptr<Conn>& conn);

// The memory channels (channels.cpp).
// A kReqChannel request: maps the sender's channel and starts watching its wake eventfd.
bool AcceptChannel(const std::shared_ptr<Conn>& conn);
// Service thread only, after a change of `channels`.
void PublishChannels();
// Takes the new requests of the channels in `list`: TRUE when one was taken. Any thread may
// take them (the service, or a thread that spins in its message wait, which so saves the
// hand-over through the service); a request is taken once, under its connection's lock.
// Without `wait`, a connection whose lock is held is left for the next look: its holder is
// taking the request or finishing the answer before it, and a spinning look must not sleep
// on the lock.
bool ScanChannels(const std::vector<std::shared_ptr<Conn>>& list, bool wait);
bool ScanChannels(bool wait);
// Drops the channels of closed connections and tells the senders whether to wake us.
void MarkChannelsAsleep(bool asleep);

}  // namespace twu
