// The desktop folder the processes share: its place, its endpoints folder, the handle
// blocks and who owns them (desktop.cpp).
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <set>

#include "user_internal.h"

namespace twu {

constexpr unsigned kBlockBits = 12;
constexpr uintptr_t kMaxBlock = (1u << (31 - kBlockBits)) - 1;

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

Desk& D();

// The socket file name of a process's message service.
std::string EndpointName(DWORD pid, unsigned long long start);
// The address of an endpoint: its path in the endpoints folder, or, when that path does
// not fit in sun_path (108 bytes, a deep desktop folder), the same file reached through
// this process's open descriptor of the folder. FALSE when the folder cannot serve.
bool MakeAddr(const std::string& name, sockaddr_un* addr, socklen_t* len);

// A file's bytes (at most about 1 MB), or nothing when it cannot be read.
std::string ReadWhole(const std::string& path);
// Writes path through a temporary beside it, so a reader never sees half of it.
bool WriteAtomically(const std::string& path, const std::string& data);

// The process still runs with that start time (and is not a zombie).
bool Alive(DWORD pid, unsigned long long start);
// The process that owns handle h, from its block file (fresh: not from what was kept).
bool WindowOwner(HWND h, bool fresh, DWORD* pid, unsigned long long* start);
bool IsSelf(DWORD pid, unsigned long long start);

// Removes what processes that have ended left behind: their idle marks (after a minute,
// so a late WaitForInputIdle still sees them) and their handle blocks.
void SweepDesktop();

}  // namespace twu
