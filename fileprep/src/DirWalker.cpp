// The recursive folder walk: each level entered, listed, reported and left again.
#include "DirWalker.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <tw/twpath.h>
#include <tw/wincrt.h>

#include "fileprep.h"

namespace {

// A file or a folder, not a link to one, nor a pipe, socket or device. "." and ".." pass.
bool IsPlainEntry(const std::string& hostFolder, const FolderEntry& entry) {
  if (strcmp(entry.cFileName, ".") == 0 || strcmp(entry.cFileName, "..") == 0) return true;
  if (hostFolder.empty()) return false;
  std::string host = hostFolder == "/" ? "/" : hostFolder + "/";
  host += entry.cFileName;
  struct stat st;
  if (lstat(host.c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode) || S_ISDIR(st.st_mode);
}

}  // namespace

CDirWalker::~CDirWalker() {}

int CDirWalker::Walk(CPathName folder, BOOL recurse, CPathName pattern) {
  int savedDrive = _getdrive();
  char savedFolder[MAX_PATH + 1] = "";
  if (!_getcwd(savedFolder, MAX_PATH)) savedFolder[0] = 0;
  auto restore = [&]() {
    _chdrive(savedDrive);
    if (savedFolder[0]) _chdir(savedFolder);
  };

  int drive = folder.GetDriveNumber();
  if (drive < 1 || _chdrive(drive) != 0 || _chdir(folder) != 0) {
    restore();
    return PrepFolderNotEntered;
  }

  // A folder that may be entered but not listed would look empty, and its files would go
  // unsent with a success: it counts as not entered.
  std::string hostFolder = TwHostPath(folder);
  if (hostFolder.empty() || access(hostFolder.c_str(), R_OK | X_OK) != 0) {
    restore();
    return PrepFolderNotEntered;
  }
  int result = 0;
  WIN32_FIND_DATAA entry;
  HANDLE find = FindFirstFileA(pattern, &entry);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      if (!IsPlainEntry(hostFolder, entry)) continue;
      result = OnEntry(folder, entry);
      if (result != 0) break;
      if (recurse && (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
          strcmp(entry.cFileName, ".") != 0 && strcmp(entry.cFileName, "..") != 0) {
        CPathName sub(folder);
        sub.AppendName(entry.cFileName);
        result = Walk(sub, recurse, pattern);
        if (result != 0) break;
      }
    } while (FindNextFileA(find, &entry));
    FindClose(find);
  }
  restore();
  return result;
}
