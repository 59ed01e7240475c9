// Keeps one mark per file found below a root folder, and reads and writes the file list.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

#include "DirWalker.h"
#include "FileMarkMap.h"
#include "PathName.h"
#include "SumReadAhead.h"

// Flags of the scanner's constructor.
enum ScanFlags : UINT {
  ScanNoRecursion = 1,   // walk the root only
  ScanReserved2 = 2,     // stored only
  ScanFullPathKeys = 8,  // keys hold the folder as well as the name
};

class CFolderScanner {
 public:
  CFolderScanner(const CPathName& root, UINT flags);
  virtual ~CFolderScanner();

  // Adds or updates the mark of a file entry (folders are skipped); always 0.
  virtual int OnFileFound(const CPathName& folder, const FolderEntry& entry);
  // Progress of the byte-sum pass: a changed file's key (tick 0) or a tick (no text).
  virtual int OnProgress(const char* text, int tick);

  // Walks the root with "*.*" (recursing unless ScanNoRecursion); the walk's result.
  int Walk();
  // Empties the marks and reads the list at `path`; a list that cannot be read, is cut
  // short or departs from the format reads as empty.
  void LoadList(const CPathName& path);
  // Writes the marks as a list to `path`: 0, or 104 when it cannot be written. The list is
  // written beside it under a temporary name and renamed into place, so a failed write
  // leaves no torn list behind.
  int SaveList(const CPathName& path);
  // The byte-sum pass over every mark that was seen: 1, or 0 when a file could not be read.
  // The files are read ahead on worker threads; the progress calls come from this thread,
  // file by file in the map's order, as if each file were read in its turn.
  int UpdateChecksums();
  // The same with `workers` read-ahead threads (a negative number: as many as suit the
  // site) and the given way of summing a file.
  int UpdateChecksums(int workers, const CSumReadAhead::SumFunction& sum);

  // The list's bytes for the marks, in the map's order.
  std::vector<uint8_t> EncodeList() const;
  // Parses list bytes into the marks (after emptying them); false when the bytes read as an
  // empty list because they are damaged.
  bool DecodeList(const uint8_t* data, size_t size);

  CFileMarkMap m_marks;
  CPathName m_strRoot;
  BOOL m_bRecurse;
  BOOL m_bFlag2;
  BOOL m_bKeyWithFolder;
};
