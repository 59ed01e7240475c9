// The running engine: the stub process, its window, the reply window, and the requests'
// transport and wait.
#pragma once

#include <windows.h>

#include "publishing.h"

class CReplyTargetDlg;

// Module-wide state of the latest engine start.
extern char g_szAppName[kAppNameRoom];
extern PROCESS_INFORMATION g_stubProcess;
extern HWND g_hStubWnd;
extern CReplyTargetDlg* g_pReplyTarget;
extern BOOL g_bEngineStarted;
extern char g_szSharedIniFile[kFileNameRoom];

// 1 when the stub runs, its window is known, the reply window exists and the handshake
// answered StatusOk; 0 otherwise.
int StartEngine(HWND owner, HINSTANCE instance, const char* configPath);
// 1 when no engine was started or the stub ended within 30000 ms of the quit message.
int StopEngine();

// Sends a request record of the given kind to the stub window, with the reply window's
// handle as wParam; the message's result is ignored.
void SendToStub(ULONG_PTR kind, const EntryRequest& request);
// Pumps the host's messages until a status reply arrives (its status), the host's loop is
// told to quit, or the stub process has ended without replying (both StatusFailed).
STATUS WaitForReply();

// Posted to the reply window when a status reply arrives during WaitForReply; removed by it.
constexpr UINT kMsgReplyWake = WM_APP + 0x21;
void WakeReplyWait(HWND target);

// The reply window's destruction clears g_pReplyTarget.
void ForgetReplyTarget(CReplyTargetDlg* target);

// The bridge drives one engine at a time: an export entered while another one runs (from
// the host's messages that its wait dispatches) is refused. TRUE when this call may run.
class ExportGuard {
 public:
  ExportGuard();
  ~ExportGuard();
  ExportGuard(const ExportGuard&) = delete;
  ExportGuard& operator=(const ExportGuard&) = delete;
  bool entered() const { return m_entered; }

 private:
  bool m_entered;
};
