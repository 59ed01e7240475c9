// The file and folder operations of the component update. Paths are Windows paths; folder
// arguments of MoveFileReplacing end in a backslash, the others take a folder without one.
#include <tw/twpath.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "Launcher.h"

namespace {

// Moves, deletes and creates the files and folders that an installation or rollback works on.
// MoveFileReplacing brings most helpers together: it checks the name, both joined paths and the
// source, then clears hidden attributes, deletes the target and moves. The lstat checks tell a
// real file or folder from a link, while FileExists and DirectoryExists only ask whether a search
// finds something. Some failures return 0 without a dialog, so a caller must test each result.
bool IsDotEntry(const char* name) { return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0; }

std::string SearchPattern(const std::string& folder) {
  return folder + (!folder.empty() && folder.back() == '\\' ? "*.*" : "\\*.*");
}

bool LstatOf(const std::string& path, struct stat& st) {
  const std::string host = TwHostPath(path.c_str());
  return !host.empty() && lstat(host.c_str(), &st) == 0;
}

}  // namespace

bool IsPlainComponentName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The unsigned type matters: as a negative char, a byte above 0x7F would count as less than 0x20
  // and be refused.
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7F || c == '\\' || c == '/' || c == ':' || c == '*' || c == '?') return false;
  return true;
}

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return LstatOf(path, st) && S_ISREG(st.st_mode);
}

bool IsRealFolder(const std::string& path) {
  struct stat st;
  return LstatOf(path, st) && S_ISDIR(st.st_mode);
}

int CreateOneDirectory(const std::string& path) {
  if (::CreateDirectoryA(path.c_str(), nullptr)) return 1;
  if (::GetLastError() == ERROR_PATH_NOT_FOUND) {
    ReportAppError("create directory", 2014, 0);
    return 0;
  }
  return 1;  // an existing folder among the other failures
}

int CreateDirectoryPath(const std::string& path) {
  for (size_t i = 0; i < path.size(); ++i) {
    // For "C:\app\1" the loop checks "C:" and "C:\app"; the last part has no backslash after it
    // and is made below.
    if (path[i] != '\\') continue;
    const std::string above = path.substr(0, i);
    if (above.empty() || DirectoryExists(above)) continue;
    if (!CreateOneDirectory(above)) return 0;
  }
  return CreateOneDirectory(path);
}

int DirectoryExists(const std::string& path) {
  WIN32_FIND_DATAA data;
  HANDLE find = ::FindFirstFileA(SearchPattern(path).c_str(), &data);
  // Only a missing path means no folder; a search that fails for another reason still counts as
  // one.
  if (find == INVALID_HANDLE_VALUE) return ::GetLastError() == ERROR_PATH_NOT_FOUND ? 0 : 1;
  ::FindClose(find);
  return 1;
}

int DeleteFilesInDirectory(const std::string& path) {
  // A link would lead the deletions out of the application folder.
  if (!IsRealFolder(path)) return 0;
  WIN32_FIND_DATAA data;
  HANDLE find = ::FindFirstFileA(SearchPattern(path).c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return 0;  // also when the search cannot start: nothing deleted
  int result = 1;
  do {
    if (IsDotEntry(data.cFileName)) continue;
    std::string entry;
    if (!IsPlainComponentName(data.cFileName) || !JoinPath(path + "\\", data.cFileName, entry) ||
        !::DeleteFileA(entry.c_str())) {
      // Files deleted before this entry stay deleted. A subfolder ends up here too, since
      // DeleteFileA does not remove folders.
      result = 0;
      break;
    }
  } while (::FindNextFileA(find, &data));
  ::FindClose(find);
  return result;
}

int RemoveDirectoryTree(const std::string& path) {
  if (!DirectoryExists(path) || !DeleteFilesInDirectory(path)) return 0;
  // Succeeds only on an empty folder, hence the deletions first.
  if (!::RemoveDirectoryA(path.c_str())) {
    char text[500];
    std::snprintf(text, sizeof text, "Unable to delete directory %s", path.c_str());
    ShowErrorBox(text);
    return 0;
  }
  return 1;
}

int DeleteFileIfExists(const std::string& name) {
  if (name.empty()) return 0;
  if (FileExists(name) && !::DeleteFileA(name.c_str())) return 0;
  return 1;
}

// Folders and wildcard matches count as well, so MoveFileReplacing checks the name before and the
// file type after.
int FileExists(const std::string& name) {
  if (name.empty()) return 0;
  WIN32_FIND_DATAA data;
  HANDLE find = ::FindFirstFileA(name.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return 0;
  ::FindClose(find);
  return 1;
}

int ListFiles(const std::string& pattern, std::vector<std::string>& list) {
  WIN32_FIND_DATAA data;
  HANDLE find = ::FindFirstFileA(pattern.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) {
    ShowErrorBox(kNoNewFilesMessage);
    return 0;
  }
  // Appends "." and ".." too; users of the list must pass over them.
  do list.emplace_back(data.cFileName);
  while (::FindNextFileA(find, &data));
  ::FindClose(find);
  return 1;
}

int ClearHiddenAttribute(const std::string& name) {
  if (name.empty()) return 0;
  const DWORD attributes = ::GetFileAttributesA(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return 0;
  if (!(attributes & FILE_ATTRIBUTE_HIDDEN)) return 1;
  // NORMAL is valid only alone: hidden with read-only (3) becomes 1, while hidden alone (2) leaves
  // 0 and needs NORMAL.
  DWORD kept = attributes & ~DWORD(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_NORMAL);
  if (kept == 0) kept = FILE_ATTRIBUTE_NORMAL;
  return ::SetFileAttributesA(name.c_str(), kept) ? 1 : 0;
}

int MoveFileReplacing(const std::string& name, const std::string& fromFolder, const std::string& toFolder) {
  if (name == "." || name == "..") return 1;
  std::string source, target;
  // A name that would lead out of its folder, or a path past the limit, is not moved.
  if (!IsPlainComponentName(name) || !JoinPath(fromFolder, name, source) ||
      !JoinPath(toFolder, name, target)) {
    ReportAppError("move files", 2018, 0);
    return 0;
  }
  // A missing source is a success: a new component has no old version to back up.
  if (!FileExists(source)) return 1;
  // Components are regular files: a link or a folder is not moved.
  if (!IsRegularFile(source)) {
    ReportAppError("move files", 2018, 0);
    return 0;
  }
  if (!ClearHiddenAttribute(source)) return 0;
  // MoveFileA does not overwrite, so the old target goes first; a read-only one fails here without
  // a report.
  if (FileExists(target) && (!ClearHiddenAttribute(target) || !DeleteFileIfExists(target))) return 0;
  if (!::MoveFileA(source.c_str(), target.c_str())) {
    ReportAppError("move files", 2018, 0);
    return 0;
  }
  return 1;
}
