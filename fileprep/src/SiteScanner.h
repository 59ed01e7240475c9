// The scanner of a preparation: limits, work files skipped, notices, and the lists it
// derives from the marks.
#pragma once

#include <afxcoll.h>

#include <cstdint>
#include <map>
#include <string>

#include "FolderScanner.h"

class CPrepSession;

class CSiteScanner : public CFolderScanner {
 public:
  CSiteScanner(const CPathName& root, CPrepSession* session);
  ~CSiteScanner() override;

  // Refuses a name no list can carry (110) and two names that differ only in case (111),
  // folders included; skips folders and "_a_c_c_t*" work files, counts the rest against
  // the limits (107 past them), then marks the file. A refusal leaves its cause in Failure().
  int OnFileFound(const CPathName& folder, const FolderEntry& entry) override;
  // What made the walk stop, for a person: the names (relative to the root, '/' between
  // components) or the limit and the figures; empty while nothing was refused.
  const std::string& Failure() const { return m_failure; }
  // Sends notice 4 with the text (empty for a tick); returns 1.
  int OnProgress(const char* text, int tick) override;

  // LoadList, then every mark is unseen until the walk finds its file.
  void LoadCommittedList(const CPathName& path);
  void ListDeletedFiles(CStringArray& out) const;
  void DropDeletedFiles();
  void CountChangedFiles(int16_t* count, int32_t* bytes) const;
  void BuildExclusionList(CString& out) const;

  CPrepSession* m_pSession;
  int16_t m_nFileCount;
  uint32_t m_nTotalBytes;
  CString m_strRootCopy;

 private:
  // The name of `folder`'s entry relative to the root, '/' between components.
  std::string RelativeName(const CPathName& folder, const char* name) const;

  std::map<std::string, std::string> m_seen;  // lower-case path of every entry walked: its name
  std::string m_failure;
};

// True for a name that the lists and the archive cannot carry faithfully: a control
// character (a line break would add a line to the deleted-files list), a backslash or a
// colon (read as a separator or a drive), or only dots and blanks.
bool IsUnsafeName(const char* name);
