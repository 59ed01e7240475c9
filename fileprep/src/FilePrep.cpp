// The library's exports.
#include <cstring>

#include "ArchiveJob.h"
#include "PrepSession.h"
#include "SiteLock.h"
#include "fileprep.h"

namespace {

HWND FindReceiver(const FilePrepBlock* block) {
  size_t n = strnlen(block->notifyCaption, sizeof block->notifyCaption);
  if (n == 0) return nullptr;
  CString caption(block->notifyCaption, int(n));
  // The receiver is the one window of that caption. When two share it, one is not the
  // caller's peer (any process may make a window of any caption), and the notices, whose
  // answers steer the work, go to neither.
  HWND first = FindWindowExA(nullptr, nullptr, nullptr, caption);
  if (!first || FindWindowExA(nullptr, first, nullptr, caption)) return nullptr;
  return first;
}

int RunMode(FilePrepBlock* block, HWND receiver) {
  CPrepSession session(block, receiver);
  return session.Run();
}

// Another run holds the folder: the request ends with its closing notice and PrepBusy.
int Busy(FilePrepBlock* block, HWND receiver, bool commit) {
  CPrepSession session(block, receiver);
  if (commit)
    session.Notify(NoticeCommitDone, 100, PrepBusy, "File Preparation Commit Done!");
  else
    session.Notify(NoticeComplete, 100, PrepBusy, "File Preparation Complete!");
  return PrepBusy;
}

// The request as the block asks for it.
int RunLocked(FilePrepBlock* block, HWND receiver) {
  if (block->mode == ModeCommit) return RunMode(block, receiver);

  if (block->cleanFirst != 0 && block->mode == ModePrepare) {
    block->mode = ModeClean;
    if (RunMode(block, receiver) == PrepDeleteFailed) return PrepDeleteFailed;
  } else if (block->mode == ModeShortPath) {
    CPrepSession session(block, receiver);
    int result = session.Run();
    if (!session.m_strShortPath.IsEmpty()) {
      // Run has made sure the short form fits the field.
      memset(block->folder, 0, sizeof block->folder);
      strncpy(block->folder, session.m_strShortPath, sizeof block->folder - 1);
    }
    return result;
  } else if (block->mode == ModeMakeFolders) {
    return RunMode(block, receiver);
  }

  block->mode = ModePrepare;
  return RunMode(block, receiver);
}

}  // namespace

extern "C" BALERZ_API int FilePrep(FilePrepBlock* block) {
  if (!block) return PrepBadMode;
  HWND receiver = FindReceiver(block);

  if (block->mode == ModeShortPath || block->mode == ModeMakeFolders) {
    // Path requests change no work file and take no lock.
  } else {
    // A preparation, a commit or a clean of one folder at a time.
    CString folder(block->folder, int(strnlen(block->folder, sizeof block->folder)));
    CSiteLock lock(folder);
    if (!lock.Acquired()) {
      bool commit = block->mode == ModeCommit;
      if (!commit) block->mode = ModePrepare;
      return Busy(block, receiver, commit);
    }
    return RunLocked(block, receiver);
  }
  return RunLocked(block, receiver);
}

extern "C" BALERZ_API int UnCompressFile(const CString& archive, const CString& destination,
                                         const CStringArray& list, const CString& archiveCode) {
  CArchiveJob job(archive, list, archiveCode, nullptr, 1);
  CStringArray items;
  items.Add("*.*");
  if (job.Unzip(items, destination) == 1) return 1;
  // The caller hears why through the last error: the zip library's result, flagged as ours.
  SetLastError(UnpackErrorFlag | DWORD(job.m_nUnzipResult));
  return 0;
}
