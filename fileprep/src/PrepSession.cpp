// One run of one mode: clean, prepare, commit, short path, folder creation.
#include "PrepSession.h"

#include <cctype>
#include <cstring>
#include <vector>

#include "ArchiveJob.h"
#include "FileName.h"
#include "SiteScanner.h"

namespace {

const char kCommitted[] = "_a_c_c_t.fin";
const char kNewList[] = "_a_c_c_t.tin";
const char kDeleted[] = "_a_c_c_t.del";
const char kArchive[] = "_a_c_c_t.zip";

// The block's folder text, bounded by its field even when the caller left no NUL.
CString BlockText(const char* field, size_t size) {
  size_t n = strnlen(field, size);
  return CString(field, int(n));
}

CPathName WorkFile(const CString& folder, const char* name) {
  CPathName path(folder);
  path.AppendName(name);
  return path;
}

// One quoted item of the zip library's list: quotes within it are doubled.
CString QuotedItem(const CString& text) {
  CString out = "\"";
  for (const char* p = text; *p; ++p) {
    if (*p == '"') out += '"';
    out += *p;
  }
  out += '"';
  return out;
}

bool HasControlByte(const char* text) {
  for (const unsigned char* p = (const unsigned char*)text; *p; ++p)
    if (*p < 0x20 || *p == 0x7f) return true;
  return false;
}

// The temporary files that a killed run leaves: the zip library's archive being written
// ("_a_c_c_t.zip." and six characters) and the lists being written ("_a_c_c_t.tin.new",
// "_a_c_c_t.del.new"). The zip library would pack them into every later archive.
bool IsLeftover(const char* name) {
  if (strcmp(name, "_a_c_c_t.tin.new") == 0 || strcmp(name, "_a_c_c_t.del.new") == 0 ||
      strcmp(name, "_a_c_c_t.fin.new") == 0)
    return true;
  const char prefix[] = "_a_c_c_t.zip.";
  size_t n = sizeof prefix - 1;
  if (strncmp(name, prefix, n) != 0 || strlen(name) != n + 6) return false;
  for (const char* p = name + n; *p; ++p)
    if (!isalnum((unsigned char)*p)) return false;
  return true;
}

// Deletes the leftovers of killed runs from the site folder. Called only while the folder
// is locked, so no running preparation owns them.
void RemoveLeftovers(const CString& folder) {
  WIN32_FIND_DATAA entry;
  HANDLE find = FindFirstFileA(WorkFile(folder, "_a_c_c_t.*"), &entry);
  if (find == INVALID_HANDLE_VALUE) return;
  std::vector<CString> found;
  do {
    if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && IsLeftover(entry.cFileName))
      found.push_back(entry.cFileName);
  } while (FindNextFileA(find, &entry));
  FindClose(find);
  for (const CString& name : found) DeleteFileA(WorkFile(folder, name));
}

}  // namespace

CPrepSession::CPrepSession(FilePrepBlock* block, HWND notify) : m_pBlock(block), m_hwndNotify(notify) {}

int CPrepSession::Notify(int code, int16_t percent, int32_t value, const char* text) {
  if (!m_hwndNotify) return 1;
  PrepNotice notice;
  memset(&notice, 0, sizeof notice);
  notice.code = code;
  notice.percent = percent;
  notice.value = value;
  if (text) strncpy(notice.text, text, sizeof notice.text - 1);
  COPYDATASTRUCT data;
  data.dwData = KindPrepNotice;
  data.cbData = sizeof notice;
  data.lpData = &notice;
  return int(SendMessageA(m_hwndNotify, WM_COPYDATA, 0, LPARAM(&data)));
}

int CPrepSession::Run() {
  switch (m_pBlock->mode) {
    case ModeClean: return CleanSite();
    case ModePrepare: return PrepareSite();
    case ModeCommit: return CommitSite();
    case ModeNone: return DoNothing();
    case ModeShortPath: {
      int result = FindShortPath();
      // The short form goes back into the block's folder field; one that does not fit
      // there is no short form for the caller.
      if (result == 0 && m_strShortPath.GetLength() >= int(sizeof m_pBlock->folder)) {
        m_strShortPath.Empty();
        result = PrepNoShortPath;
      }
      Notify(NoticeShortPath, 100, result, m_strShortPath);
      return result;
    }
    case ModeMakeFolders: {
      int result = MakeFolders();
      Notify(NoticeFoldersMade, 100, result, result == 0 ? (const char*)m_strShortPath : "");
      return result;
    }
    default: return PrepBadMode;
  }
}

int CPrepSession::DoNothing() { return 0; }

bool CPrepSession::DeleteWorkFile(const char* name) {
  CFileName file(WorkFile(BlockText(m_pBlock->folder, sizeof m_pBlock->folder), name));
  if (!file.Exists()) return true;
  return file.Delete();
}

int CPrepSession::CleanSite() {
  RemoveLeftovers(BlockText(m_pBlock->folder, sizeof m_pBlock->folder));
  bool ok = true;
  for (const char* name : {kCommitted, kNewList, kDeleted, kArchive})
    if (!DeleteWorkFile(name)) ok = false;
  if (ok) return 0;
  Notify(NoticeFailed, 0, PrepDeleteFailed, "File Preparation Failed!");
  return PrepDeleteFailed;
}

int CPrepSession::CommitSite() {
  CString folder = BlockText(m_pBlock->folder, sizeof m_pBlock->folder);
  CFileName newList(WorkFile(folder, kNewList));
  CFileName committed(WorkFile(folder, kCommitted));
  int result;
  if (newList.Exists() && MoveFileExA(newList, committed, MOVEFILE_REPLACE_EXISTING)) {
    // The committed list is replaced in one step: there is never a moment without one.
    result = 0;
  } else if (committed.Exists() && !committed.Delete()) {
    result = PrepDeleteFailed;
  } else {
    result = MoveFileA(newList, committed) ? 0 : PrepRenameFailed;
  }
  Notify(NoticeCommitDone, 100, result, "File Preparation Commit Done!");
  return result;
}

int CPrepSession::FindShortPath() {
  CString folder = BlockText(m_pBlock->folder, sizeof m_pBlock->folder);
  DWORD room = GetShortPathNameA(folder, nullptr, 0);
  if (room == 0) return PrepNoShortPath;
  std::vector<char> buffer(size_t(room) + 1, 0);
  DWORD got = GetShortPathNameA(folder, buffer.data(), room);
  if (got == 0 || got > room) return PrepNoShortPath;
  m_strShortPath = buffer.data();
  return 0;
}

int CPrepSession::MakeFolders() {
  CString path = BlockText(m_pBlock->folder, sizeof m_pBlock->folder);
  int n = path.GetLength();
  if (n == 0 || path[n - 1] != '\\') path += '\\';
  std::vector<char> text((const char*)path, (const char*)path + path.GetLength() + 1);
  size_t i = 0;
  if (text.size() > 2 && ((text[0] | 0x20) >= 'a' && (text[0] | 0x20) <= 'z') && text[1] == ':') i = 2;
  if (text[i] == '\\') ++i;
  for (; text[i]; ++i) {
    if (text[i] != '\\') continue;
    text[i] = 0;
    SetLastError(0);
    if (!CreateDirectoryA(text.data(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
      return PrepMakeFolderFailed;
    text[i] = '\\';
  }
  return FindShortPath();
}

int CPrepSession::PrepareSite() {
  CString folder = BlockText(m_pBlock->folder, sizeof m_pBlock->folder);
  CString code = BlockText(m_pBlock->archiveCode, sizeof m_pBlock->archiveCode);
  int result = 0;
  RemoveLeftovers(folder);
  {
    CSiteScanner scanner{CPathName(folder), this};
    scanner.LoadCommittedList(WorkFile(folder, kCommitted));
    result = scanner.Walk();
    // A refused site: the failure notice names the cause before the last notice.
    if (result != 0 && !scanner.Failure().empty()) Notify(NoticeFailed, 0, result, scanner.Failure().c_str());
    if (result == 0 &&
        Notify(NoticeTotalSize, scanner.m_nFileCount, int32_t(scanner.m_nTotalBytes), "Total File Size") != 0)
      result = PrepCancelled;
    if (result == 0) {
      // The files are read ahead while this thread sends the pass's notices.
      scanner.UpdateChecksums();
      Notify(NoticeScanProgress, 100, 0, nullptr);

      CStringArray deleted;
      scanner.ListDeletedFiles(deleted);
      std::vector<char> lines;
      for (int i = 0; i < deleted.GetSize(); ++i) {
        const char* key = deleted[i];
        // A key from an older list that no line can hold names nothing this library sends.
        if (HasControlByte(key)) continue;
        lines.insert(lines.end(), key, key + strlen(key));
        lines.push_back('\n');
      }
      if (!CFileName(WorkFile(folder, kDeleted)).WriteReplacing(lines.data(), lines.size()))
        result = PrepListWriteFailed;

      if (result == 0) {
        scanner.DropDeletedFiles();
        CPathName newList = WorkFile(folder, kNewList);
        if (scanner.SaveList(newList) != 0) {
          // A list from an earlier preparation must not be committed in place of this one.
          CFileName(newList).Delete();
          result = PrepListWriteFailed;
        }
      }
      if (result == 0) {
        bool nothingChanged = true;
        scanner.m_marks.ForEachMark([&](const CString&, CFileMark* mark) {
          if (mark->m_nState == MarkNew || mark->m_nState == MarkChanged) nothingChanged = false;
        });
        int16_t count = 0;
        int32_t bytes = 0;
        scanner.CountChangedFiles(&count, &bytes);
        if (Notify(NoticeSendSize, count, bytes, "Send File Size") != 0) result = PrepCancelled;

        if (result == 0) {
          CString exclusionText;
          scanner.BuildExclusionList(exclusionText);
          CStringArray exclusions;
          exclusions.Add(exclusionText);
          CString archive = WorkFile(folder, kArchive);
          if (deleted.GetSize() > 0 && nothingChanged) {
            CStringArray none;
            CArchiveJob job(archive, none, code, m_hwndNotify, 0);
            job.m_nLevel = m_pBlock->zipLevel;
            result = job.ZipSpec(QuotedItem(folder + "\\" + kNewList));
          } else {
            CArchiveJob job(archive, exclusions, code, m_hwndNotify, 1);
            job.m_nLevel = m_pBlock->zipLevel;
            result = job.ZipSpec(QuotedItem(folder + "\\*.*"));
            if (nothingChanged) result = PrepNothingChanged;
          }
        }
      }
    }
  }
  Notify(NoticeComplete, 100, result, "File Preparation Complete!");
  return result;
}
