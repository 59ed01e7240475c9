// The lock on a site folder between preparations, commits and cleans.
#include "SiteLock.h"

CSiteLock::CSiteLock(const char* folder) : m_hFolder(INVALID_HANDLE_VALUE), m_bBusy(false) {
  m_hFolder =
      CreateFileA(folder, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (m_hFolder == INVALID_HANDLE_VALUE) m_bBusy = GetLastError() == ERROR_SHARING_VIOLATION;
}

CSiteLock::~CSiteLock() {
  if (m_hFolder != INVALID_HANDLE_VALUE) CloseHandle(m_hFolder);
}
