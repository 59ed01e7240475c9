// The bridge's application object: the latest status reply and the packing job.
#pragma once

#include <afxwin.h>

#include <atomic>

#include "fileprep.h"

class CBridgeApp : public CWinApp {
 public:
  CBridgeApp();
  ~CBridgeApp() override;
  // Waits for a packing worker that still runs, so the library is never unmapped under it.
  int ExitInstance() override;

  int m_nStatus;              // the latest status reply, zero-extended; 0 until the first
  BOOL m_bReplyArrived;       // a status reply came since the latest request was begun
  FilePrepBlock m_prepBlock;  // the block of the running or the latest packing job
  // The busy mark: the running worker, or NULL. Set on the host's thread before the worker
  // runs, cleared by the worker as its last step; only ever compared with NULL.
  std::atomic<CWinThread*> m_pPrepThread;

  DECLARE_MESSAGE_MAP()
};

// The one application object of the library.
extern CBridgeApp theBridgeApp;
