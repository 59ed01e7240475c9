// Keeps two runs that change one site folder's work files apart, across processes.
#pragma once

#include <windows.h>

class CSiteLock {
 public:
  // Opens the site folder itself without sharing. The lock lives as long as this object,
  // and as long as its process: a killed run leaves nothing behind that holds it.
  explicit CSiteLock(const char* folder);
  ~CSiteLock();
  CSiteLock(const CSiteLock&) = delete;
  CSiteLock& operator=(const CSiteLock&) = delete;

  // False only when another run holds the folder; a folder that cannot be opened at all is
  // not locked, and the run meets that failure on its own.
  bool Acquired() const { return !m_bBusy; }

 private:
  HANDLE m_hFolder;
  bool m_bBusy;
};
