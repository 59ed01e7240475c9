// Packing requests of the engine: the block is copied into the application object and
// FilePrep runs on a worker thread, so the host's thread goes on pumping messages.
#include "PrepWorker.h"

#include <cstring>

#include "CBridgeApp.h"
#include "fileprep.h"

namespace {

// A handle of our own on the running worker's thread: the thread object deletes itself
// (and its handle) when it ends, and a wait must outlive that. Host thread only.
HANDLE g_hPrepWorker = nullptr;

UINT PrepThreadProc(LPVOID param) {
  // The engine learns the outcome from the notices FilePrep sends to its window.
  FilePrep(static_cast<FilePrepBlock*>(param));
  theBridgeApp.m_pPrepThread.store(nullptr);
  return 0;
}

bool Terminated(const char* field, size_t size) { return memchr(field, '\0', size) != nullptr; }

}  // namespace

void WaitForPrepWorker() {
  // Without a handle of our own (DuplicateHandle failed), the mark is all there is.
  while (!g_hPrepWorker && theBridgeApp.m_pPrepThread.load() != nullptr) Sleep(5);
  if (!g_hPrepWorker) return;
  WaitForSingleObject(g_hPrepWorker, INFINITE);
  CloseHandle(g_hPrepWorker);
  g_hPrepWorker = nullptr;
}

LRESULT TakePrepRequest(const COPYDATASTRUCT* cds) {
  CBridgeApp& app = theBridgeApp;
  // A job still runs: its block is left alone.
  if (app.m_pPrepThread.load() != nullptr) return FALSE;
  if (!cds->lpData || cds->cbData < sizeof(FilePrepBlock)) return FALSE;
  // Only a whole block with its strings ending inside their fields reaches FilePrep, which
  // reads them as C strings.
  FilePrepBlock block;
  memcpy(&block, cds->lpData, sizeof block);
  if (block.blockSize != static_cast<int32_t>(sizeof(FilePrepBlock)) ||
      !Terminated(block.notifyCaption, sizeof block.notifyCaption) ||
      !Terminated(block.folder, sizeof block.folder) ||
      !Terminated(block.archiveCode, sizeof block.archiveCode))
    return FALSE;

  // The worker of an earlier job has cleared its mark; let its thread finish.
  WaitForPrepWorker();
  app.m_prepBlock = block;
  CWinThread* thread =
      AfxBeginThread(PrepThreadProc, &app.m_prepBlock, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
  if (thread) {
    HANDLE own = nullptr;
    if (DuplicateHandle(GetCurrentProcess(), thread->m_hThread, GetCurrentProcess(), &own, 0, FALSE,
                        DUPLICATE_SAME_ACCESS))
      g_hPrepWorker = own;
    app.m_pPrepThread.store(thread);
    thread->ResumeThread();
  }
  return TRUE;
}
