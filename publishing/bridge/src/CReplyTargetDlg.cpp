// The hidden reply window of the bridge.
#include "CReplyTargetDlg.h"

#include <cstring>

#include "CBridgeApp.h"
#include "Engine.h"
#include "PrepWorker.h"
#include "ReplyTargetTemplate.h"
#include "fileprep.h"

// Routes the WM_COPYDATA messages sent to the reply window by their dwData: a status goes into
// theBridgeApp and ends WaitForReply, a packing request goes to TakePrepRequest.
BEGIN_MESSAGE_MAP(CReplyTargetDlg, CDialog)
ON_MESSAGE(WM_COPYDATA, OnCopyData)
END_MESSAGE_MAP()

CReplyTargetDlg::CReplyTargetDlg() : CDialog(IDD_REPLY_TARGET, nullptr) {}

CReplyTargetDlg::~CReplyTargetDlg() {}

void CReplyTargetDlg::DoDataExchange(CDataExchange*) {}

void CReplyTargetDlg::PostNcDestroy() {
  // Must precede the delete, since SendToStub and WaitForReply call through g_pReplyTarget
  // whenever it is not null.
  ForgetReplyTarget(this);
  delete this;
}

LRESULT CReplyTargetDlg::OnCopyData(WPARAM, LPARAM lParam) {
  // Replies and packing requests count only from the stub process the bridge started; the
  // sender's window in wParam is whatever the sender put there. Others are refused.
  if (!g_stubProcess.dwProcessId || TwGetMessageSenderProcessId() != g_stubProcess.dwProcessId) return FALSE;
  const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
  if (!cds) return TRUE;
  switch (cds->dwData) {
    case KindStatusReply: {
      // A reply too short to hold the status word is no reply.
      if (!cds->lpData || cds->cbData < 2) return TRUE;
      uint16_t status;
      memcpy(&status, cds->lpData, sizeof status);
      theBridgeApp.m_bReplyArrived = TRUE;
      theBridgeApp.m_nStatus = status;
      WakeReplyWait(GetSafeHwnd());
      return TRUE;
    }
    case KindPrepRequest: return TakePrepRequest(cds);
    default: return TRUE;
  }
}
