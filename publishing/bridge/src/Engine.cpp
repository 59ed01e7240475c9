// Starting and stopping the engine's stub program, and the wait for its replies.
#include "Engine.h"

#include <cstring>

#include "BridgeLimits.h"
#include "CBridgeApp.h"
#include "CReplyTargetDlg.h"
#include "EntryPoints.h"
#include "PrepWorker.h"
#include "ReplyTargetTemplate.h"
#include "fileprep.h"

char g_szAppName[kAppNameRoom];
PROCESS_INFORMATION g_stubProcess;
HWND g_hStubWnd;
CReplyTargetDlg* g_pReplyTarget;
BOOL g_bEngineStarted;
char g_szSharedIniFile[kFileNameRoom];

namespace {

bool g_bExportRunning = false;
// The limit of one reply wait, from the configuration of the latest start.
DWORD g_replyLimitMs = DWORD(kDefaultReplyTimeLimitSeconds) * 1000;
// The host's thread waits in WaitForReply: a status reply then posts kMsgReplyWake, so that
// the wait, which sleeps until a message is posted, ends at once and not at the next poll.
bool g_bWaitingForReply = false;
bool g_bWakePosted = false;

void CloseStubHandles() {
  if (g_stubProcess.hThread) CloseHandle(g_stubProcess.hThread);
  if (g_stubProcess.hProcess) CloseHandle(g_stubProcess.hProcess);
  memset(&g_stubProcess, 0, sizeof g_stubProcess);
}

bool StubHasEnded() {
  return !g_stubProcess.hProcess || WaitForSingleObject(g_stubProcess.hProcess, 0) != WAIT_TIMEOUT;
}

// Ends a stub whose start failed before the engine counted as started: told to quit
// (through its window when it has one, else its main thread), waited for, and killed when
// it does not end in time. One that never read a message is killed at once.
void EndFailedStub(bool askFirst) {
  if (StubHasEnded()) return;
  if (!askFirst) {
    TerminateProcess(g_stubProcess.hProcess, 1);
    WaitForSingleObject(g_stubProcess.hProcess, kStubQuitTimeoutMs);
    return;
  }
  if (g_hStubWnd) {
    DWORD_PTR ignored;
    SendMessageTimeoutA(g_hStubWnd, WM_STUB_QUIT, 0, 0, SMTO_NORMAL, kStubQuitTimeoutMs, &ignored);
    WaitForSingleObject(g_stubProcess.hProcess, kStubQuitTimeoutMs);
  } else {
    // Its main thread may not have a message queue yet: post until it takes the message.
    DWORD start = GetTickCount();
    bool posted = false;
    while (WaitForSingleObject(g_stubProcess.hProcess, posted ? kStubQuitTimeoutMs : kStubPollMs) ==
               WAIT_TIMEOUT &&
           GetTickCount() - start < kStubQuitTimeoutMs) {
      if (!posted) posted = PostThreadMessageA(g_stubProcess.dwThreadId, WM_STUB_QUIT, 0, 0) != 0;
    }
  }
  if (!StubHasEnded()) {
    TerminateProcess(g_stubProcess.hProcess, 1);
    WaitForSingleObject(g_stubProcess.hProcess, kStubQuitTimeoutMs);
  }
}

// The stub window of the process we started: another process's window of the same class
// and title (another engine's, or one put there on purpose) is never taken. Each step of
// the walk goes on after the window looked at last; when that one has gone meanwhile (the
// engine of another export ended), the step finds nothing though the walk is not through,
// so the walk starts again from the first window, a bounded number of times.
HWND FindStubWindow(DWORD pid) {
  constexpr int kWalks = 16;
  for (int walk = 0; walk < kWalks; ++walk) {
    HWND last = nullptr;
    HWND found;
    while ((found = FindWindowExA(nullptr, last, kStubWindowClass, kStubWindowTitle)) != nullptr) {
      DWORD owner = 0;
      if (GetWindowThreadProcessId(found, &owner) && owner == pid) return found;
      last = found;
    }
    if (!last || IsWindow(last)) return nullptr;
  }
  return nullptr;
}

// Runs the messages sent to this thread's windows and pumps the posted ones while
// PeekMessageA finds any and no reply has come. False when the pump met WM_QUIT.
bool PumpWhileNoReply() {
  CBridgeApp& app = theBridgeApp;
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE) && !app.m_bReplyArrived) {
    if (!app.PumpMessage()) return false;
  }
  return true;
}

}  // namespace

ExportGuard::ExportGuard() : m_entered(!g_bExportRunning) {
  if (m_entered) g_bExportRunning = true;
}

ExportGuard::~ExportGuard() {
  if (m_entered) g_bExportRunning = false;
}

void ForgetReplyTarget(CReplyTargetDlg* target) {
  if (g_pReplyTarget == target) g_pReplyTarget = nullptr;
}

void SendToStub(ULONG_PTR kind, const EntryRequest& request) {
  COPYDATASTRUCT cds;
  cds.dwData = kind;
  cds.cbData = sizeof request;
  cds.lpData = const_cast<EntryRequest*>(&request);
  HWND reply = g_pReplyTarget ? g_pReplyTarget->GetSafeHwnd() : nullptr;
  // A stub that hangs while it handles the request (stopped, or stuck) is not waited for
  // longer than for a reply.
  DWORD_PTR ignored;
  SendMessageTimeoutA(g_hStubWnd, WM_COPYDATA, reinterpret_cast<WPARAM>(reply),
                      reinterpret_cast<LPARAM>(&cds), SMTO_NORMAL, g_replyLimitMs, &ignored);
}

void WakeReplyWait(HWND target) {
  if (g_bWaitingForReply && target && !g_bWakePosted)
    g_bWakePosted = PostMessageA(target, kMsgReplyWake, 0, 0);
}

STATUS WaitForReply() {
  CBridgeApp& app = theBridgeApp;
  UINT_PTR timer = 0;
  STATUS result = StatusFailed;
  g_bWaitingForReply = true;
  const DWORD begun = GetTickCount();
  for (;;) {
    if (app.m_bReplyArrived) {
      result = static_cast<STATUS>(app.m_nStatus);
      break;
    }
    if (!PumpWhileNoReply()) {
      // The host asked to quit: its own loop still gets the message.
      PostQuitMessage(static_cast<int>(app.m_msgCur.wParam));
      break;
    }
    if (app.m_bReplyArrived) continue;
    app.OnIdle(-1);
    if (StubHasEnded()) {
      // What it sent before it ended has been run by the last look at the queue.
      PumpWhileNoReply();
      if (app.m_bReplyArrived) continue;
      break;
    }
    // A stub that lives on without replying (hung, or busy with no end) is given up on.
    if (GetTickCount() - begun >= g_replyLimitMs) break;
    // Block until a message comes; the timer wakes us to look at the stub again.
    if (!timer) timer = SetTimer(nullptr, 0, kStubPollMs, nullptr);
    WaitMessage();
  }
  g_bWaitingForReply = false;
  if (timer) KillTimer(nullptr, timer);
  // The wake-up is ours: the host's queue is left as it was. A peek always finds a quit
  // message whatever its filter, so only the wake-up itself is removed.
  HWND target = g_pReplyTarget ? g_pReplyTarget->GetSafeHwnd() : nullptr;
  MSG wake;
  if (g_bWakePosted && target && PeekMessageA(&wake, target, kMsgReplyWake, kMsgReplyWake, PM_NOREMOVE) &&
      wake.message == kMsgReplyWake && wake.hwnd == target)
    PeekMessageA(&wake, target, kMsgReplyWake, kMsgReplyWake, PM_REMOVE);
  g_bWakePosted = false;
  return result;
}

int StartEngine(HWND owner, HINSTANCE instance, const char* configPath) {
  g_bEngineStarted = FALSE;
  CloseStubHandles();
  g_hStubWnd = nullptr;
  g_pReplyTarget = nullptr;

  ReadProfileText(kKeyAppName, g_szAppName, configPath);
  char commandLine[kFileNameRoom];
  ReadProfileText(kKeyStubCommandLine, commandLine, configPath);

  STARTUPINFOA startup;
  memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  if (!CreateProcessA(nullptr, commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &g_stubProcess)) {
    memset(&g_stubProcess, 0, sizeof g_stubProcess);
    return 0;
  }

  // A stub that never waits for messages is ended rather than waited for without end.
  DWORD idle = WaitForInputIdle(g_stubProcess.hProcess, kStubIdleTimeoutMs);
  if (idle != 0) {
    EndFailedStub(false);
    return 0;
  }

  int limit = ReadProfileInt(kKeyReplyTimeLimit, configPath);
  if (limit <= 0) limit = kDefaultReplyTimeLimitSeconds;
  if (limit > kMaxReplyTimeLimitSeconds) limit = kMaxReplyTimeLimitSeconds;
  g_replyLimitMs = DWORD(limit) * 1000;

  g_hStubWnd = FindStubWindow(g_stubProcess.dwProcessId);
  if (!g_hStubWnd) {
    EndFailedStub(true);
    MessageBoxA(owner, "Unable to find plover.dll window. Please reboot your computer and retry again.",
                g_szAppName, MB_ICONERROR);
    return 0;
  }

  CReplyTargetDlg* target = new CReplyTargetDlg();
  g_pReplyTarget = target;
  if (!target->Create(IDD_REPLY_TARGET, nullptr)) {
    delete target;
    g_pReplyTarget = nullptr;
    EndFailedStub(true);
    return 0;
  }

  g_bEngineStarted = TRUE;
  return SendEntryRequest(RequestHandshake, owner, nullptr, instance, configPath) == StatusOk ? 1 : 0;
}

int StopEngine() {
  if (!g_bEngineStarted) return 1;
  if (g_pReplyTarget) g_pReplyTarget->DestroyWindow();
  g_pReplyTarget = nullptr;
  DWORD_PTR ignored;
  if (g_hStubWnd)
    SendMessageTimeoutA(g_hStubWnd, WM_STUB_QUIT, 0, 0, SMTO_NORMAL, kStubQuitTimeoutMs, &ignored);
  int result = 1;
  if (g_stubProcess.hProcess &&
      WaitForSingleObject(g_stubProcess.hProcess, kStubQuitTimeoutMs) == WAIT_TIMEOUT)
    result = 0;
  // No packing worker outlives the export: the launcher unloads the bridge right after it.
  WaitForPrepWorker();
  g_bEngineStarted = FALSE;
  return result;
}
