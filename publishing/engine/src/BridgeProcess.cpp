// The bridge's process: who may talk to the engine, and the watch for its end.
#include "BridgeProcess.h"

#include <unistd.h>

#include <atomic>
#include <thread>

namespace {
std::atomic<DWORD> g_bridgePid{0};
std::atomic<bool> g_bridgeGone{false};
}  // namespace

bool WatchBridge(HWND window, UINT goneMsg) {
  DWORD parent = static_cast<DWORD>(getppid());
  g_bridgePid = parent;
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, parent);
  // A parent that ended before it could be opened leaves us to another process: to init
  // (which starts no engine) at once, or to a subreaper, which the later look tells.
  if (parent <= 1 || !process || static_cast<DWORD>(getppid()) != parent) {
    if (process) CloseHandle(process);
    g_bridgeGone = true;
    return false;
  }
  std::thread([process, window, goneMsg] {
    WaitForSingleObject(process, INFINITE);
    CloseHandle(process);
    g_bridgeGone = true;
    PostMessageA(window, goneMsg, 0, 0);
  }).detach();
  return true;
}

DWORD BridgeProcessId() { return g_bridgePid; }

bool MessageFromBridge() {
  DWORD sender = TwGetMessageSenderProcessId();
  return sender == GetCurrentProcessId() || (g_bridgePid != 0 && sender == g_bridgePid);
}

bool BridgeGone() { return g_bridgeGone; }
