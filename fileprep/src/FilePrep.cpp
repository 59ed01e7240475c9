// The library's exports.
#include <cstring>

#include "ArchiveJob.h"
#include "PrepSession.h"
#include "fileprep.h"

namespace {

HWND FindReceiver(const FilePrepBlock* block) {
  size_t n = strnlen(block->notifyCaption, sizeof block->notifyCaption);
  if (n == 0) return nullptr;
  CString caption(block->notifyCaption, int(n));
  return FindWindowA(nullptr, caption);
}

int RunMode(FilePrepBlock* block, HWND receiver) {
  CPrepSession session(block, receiver);
  return session.Run();
}

}  // namespace

extern "C" BALERZ_API int FilePrep(FilePrepBlock* block) {
  if (!block) return PrepBadMode;
  HWND receiver = FindReceiver(block);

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

extern "C" BALERZ_API int UnCompressFile(const CString& archive, const CString& destination,
                                         const CStringArray& list, const CString& archiveCode) {
  CArchiveJob job(archive, list, archiveCode, nullptr, 1);
  CStringArray items;
  items.Add("*.*");
  return job.Unzip(items, destination);
}
