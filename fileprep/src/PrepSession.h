// One run of one mode of a request.
#pragma once

#include <afx.h>
#include <windows.h>

#include <cstdint>

#include "fileprep.h"

class CPrepSession {
 public:
  CPrepSession(FilePrepBlock* block, HWND notify);

  // Runs the block's mode and sends its closing notice where the mode has one.
  int Run();

  int CleanSite();
  int PrepareSite();
  int CommitSite();
  int DoNothing();
  int FindShortPath();
  int MakeFolders();

  // Deletes `folder`\`name` when it exists; true when it is gone (or was never there).
  bool DeleteWorkFile(const char* name);
  // Sends one notice to the receiver and returns its answer; 1 without a receiver.
  int Notify(int code, int16_t percent, int32_t value, const char* text);

  FilePrepBlock* m_pBlock;
  HWND m_hwndNotify;
  CString m_strShortPath;
};
