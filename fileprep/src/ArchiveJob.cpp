// One packing or unpacking through the zip library, its progress turned into notices.
#include "ArchiveJob.h"

#include <cstring>

#include "FileName.h"
#include "fileprep.h"

// Builds a command block from the job's settings, passes it to dzip or dunzip and relays the
// library's callbacks to a window as WM_COPYDATA records. ZipItems and Unzip have a Fill method
// reset the block, then add the texts of that call. The block carries the job's address as the
// context of each callback, and the thunks turn it back into the object, so the job must stay
// alive and in place until the library returns.
CArchiveJob::CArchiveJob(const CString& archive, const CStringArray& exclusions, const CString& archiveCode,
                         HWND notify, int recurse)
    : m_strArchive(archive),
      m_strArchiveCode(archiveCode),
      m_zipCommand{},
      m_unzipCommand{},
      m_hwndNotify(notify),
      m_nRecurse(recurse),
      m_nLevel(9) {
  for (int i = 0; i < exclusions.GetSize(); ++i) m_exclusions.Add(exclusions[i]);
}

int CArchiveJob::SendProgress(int32_t code, const char* text, int number) {
  if (!m_hwndNotify) return 0;
  PrepNotice notice;
  memset(&notice, 0, sizeof notice);
  notice.code = code;
  // Only the low 16 bits travel: 100 stays 100, while 65536 would arrive as 0.
  notice.percent = int16_t(number & 0xFFFF);
  notice.value = 0;
  // A text too long for the record is not sent at all, rather than cut.
  if (text && strlen(text) < 255) strcpy(notice.text, text);
  COPYDATASTRUCT data;
  data.dwData = KindPrepNotice;
  data.cbData = sizeof notice;
  data.lpData = &notice;
  // SendMessageA returns only after the receiver has handled the notice, so the record can live on
  // this stack. The receiver's answer goes back through the thunk as the callback's result.
  return int(SendMessageA(m_hwndNotify, WM_COPYDATA, 0, LPARAM(&data)));
}

int CArchiveJob::OnArchiveProgressB(const char* text, int number) {
  return SendProgress(NoticeArchiveProgressB, text, number);
}

int CArchiveJob::OnArchiveProgressA(const char* text, int number) {
  return SendProgress(NoticeArchiveProgressA, text, number);
}

int CArchiveJob::OnArchiveQuery(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) { return 0; }

int CArchiveJob::ProgressAThunk(const char* text, int number, void* context) {
  return static_cast<CArchiveJob*>(context)->OnArchiveProgressA(text, number);
}

int CArchiveJob::ProgressBThunk(const char* text, int number, void* context) {
  return static_cast<CArchiveJob*>(context)->OnArchiveProgressB(text, number);
}

int CArchiveJob::QueryThunk(int32_t kind, int32_t a, int32_t b, int32_t c, int32_t d, int32_t e,
                            void* context) {
  return static_cast<CArchiveJob*>(context)->OnArchiveQuery(kind, a, b, c, d, e);
}

// Puts one blank between names and adds no quotes: "a.htm" and "b.gif" give "a.htm b.gif", and an
// empty list gives an empty text.
CString CArchiveJob::JoinNames(const CStringArray& list) {
  CString out;
  for (int i = 0; i < list.GetSize(); ++i) {
    if (i) out += ' ';
    out += list[i];
  }
  return out;
}

void CArchiveJob::FillZipCommand() {
  ZipCommand& z = m_zipCommand;
  memset(&z, 0, sizeof z);
  z.structSize = sizeof(ZipCommand);
  z.function = ZipFunctionDefault;
  z.archivePath = m_strArchive;
  z.progressA = ProgressAThunk;
  z.progressAContext = this;
  z.progressB = ProgressBThunk;
  z.progressBContext = this;
  z.storeFolderEntries = 0;
  z.recurse = m_nRecurse;
  z.level = m_nLevel;
  z.relativeNames = 1;
  z.useExclusions = 1;
  // The flag and the password follow the same test, so encryption is not asked for without a code.
  z.encrypt = m_strArchiveCode.IsEmpty() ? 0 : 1;
  z.password = m_strArchiveCode.IsEmpty() ? nullptr : (const char*)m_strArchiveCode;
  z.query = QueryThunk;
  z.queryContext = this;
  z.reserved3 = 0;
  z.version = 3;
}

void CArchiveJob::FillUnzipCommand() {
  UnzipCommand& u = m_unzipCommand;
  memset(&u, 0, sizeof u);
  u.structSize = sizeof(UnzipCommand);
  u.function = 0;
  u.archivePath = m_strArchive;
  u.entryIndex = -1;
  u.overwrite = 1;
  u.useFolderNames = 1;
  u.quiet = 1;
  u.progressB = ProgressBThunk;
  u.progressBContext = this;
  u.progressA = ProgressAThunk;
  u.progressAContext = this;
  u.decrypt = 1;
  u.password = m_strArchiveCode;  // an empty text when there is no code
  u.query = QueryThunk;
  u.queryContext = this;
  u.version = 2;
}

int CArchiveJob::ZipItems(const CStringArray& items) {
  // The delete comes before the test for an empty list, so that case also removes an earlier
  // archive; it then returns 0 without calling dzip.
  CFileName(m_strArchive).Delete();
  if (items.GetSize() == 0) return 0;
  CString itemText = JoinNames(items);
  CString exclusionText = JoinNames(m_exclusions);
  // The fill clears the whole block, so it must come before the assignments below. The joined
  // texts are locals that last until dzip has returned.
  FillZipCommand();
  m_zipCommand.function = ZipFunctionAdd;
  m_zipCommand.itemList = itemText;
  m_zipCommand.useExclusions = 1;
  m_zipCommand.exclusionList = exclusionText;
  return dzip(&m_zipCommand);
}

int CArchiveJob::ZipSpec(const CString& spec) {
  CStringArray items;
  if (!spec.IsEmpty()) items.Add(spec);
  return ZipItems(items);
}

int CArchiveJob::Unzip(const CStringArray& items, const CString& destination) {
  CString itemText = JoinNames(items);
  FillUnzipCommand();
  m_unzipCommand.function = UnzipFunctionExtract;
  m_unzipCommand.itemList = itemText;
  m_unzipCommand.destination = destination;
  m_nUnzipResult = dunzip(&m_unzipCommand);
  // Here 1 means success, whereas ZipItems hands back dzip's own code; dunzip's code stays in
  // m_nUnzipResult.
  return m_nUnzipResult == 0 ? 1 : 0;
}
