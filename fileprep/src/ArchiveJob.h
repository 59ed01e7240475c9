// One packing or unpacking through the zip library, with its progress turned into notices.
#pragma once

#include <afxcoll.h>
#include <windows.h>

#include <cstdint>

#include "dunzip.h"
#include "dzip.h"

class CArchiveJob {
 public:
  CArchiveJob(const CString& archive, const CStringArray& exclusions, const CString& archiveCode, HWND notify,
              int recurse);

  // Progress from the zip library as notices 3 and 2; the receiver's answer, or 0 without one.
  virtual int OnArchiveProgressB(const char* text, int number);
  virtual int OnArchiveProgressA(const char* text, int number);
  // The zip library's question; always 0 (go on as by default).
  virtual int OnArchiveQuery(int32_t kind, int32_t a, int32_t b, int32_t c, int32_t d, int32_t e);

  static int ProgressAThunk(const char* text, int number, void* context);
  static int ProgressBThunk(const char* text, int number, void* context);
  static int QueryThunk(int32_t kind, int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, void* context);

  // The elements separated by single blanks; no quotes are added.
  static CString JoinNames(const CStringArray& list);
  void FillZipCommand();
  void FillUnzipCommand();
  // Deletes the archive, then packs `items` into it: dzip's result, or 0 for no items (no
  // archive then).
  int ZipItems(const CStringArray& items);
  int ZipSpec(const CString& spec);
  // 1 when dunzip unpacked `items` into `destination`, else 0.
  int Unzip(const CStringArray& items, const CString& destination);

  CString m_strArchive;
  CStringArray m_exclusions;
  CString m_strArchiveCode;
  ZipCommand m_zipCommand;
  UnzipCommand m_unzipCommand;
  HWND m_hwndNotify;
  int m_nRecurse;
  int m_nLevel;
  int m_nUnzipResult = 0;  // dunzip's own result of the last Unzip, which says why it failed

 private:
  int SendProgress(int32_t code, const char* text, int number);
};
