// The walker that hands each entry to its scanner.
#include "ScannerWalker.h"

#include "FolderScanner.h"

CScannerWalker::~CScannerWalker() {}

int CScannerWalker::OnEntry(const CPathName& folder, const FolderEntry& entry) {
  return m_pScanner->OnFileFound(folder, entry);
}
