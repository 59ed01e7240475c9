// The walker that hands each entry to its folder scanner.
#pragma once

#include "DirWalker.h"

class CFolderScanner;

class CScannerWalker : public CDirWalker {
 public:
  explicit CScannerWalker(CFolderScanner* scanner) : m_pScanner(scanner) {}
  ~CScannerWalker() override;
  int OnEntry(const CPathName& folder, const FolderEntry& entry) override;

  CFolderScanner* m_pScanner;
};
