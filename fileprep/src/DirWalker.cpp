#include "DirWalker.h"

#include <cstring>

#include <tw/wincrt.h>

#include "fileprep.h"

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

  int result = 0;
  WIN32_FIND_DATAA entry;
  HANDLE find = FindFirstFileA(pattern, &entry);
  if (find != INVALID_HANDLE_VALUE) {
    do {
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
