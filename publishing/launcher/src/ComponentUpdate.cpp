// The component update: new files from "newdll" are installed with a numbered backup of the
// files they replace, and an interrupted or unconfirmed installation is rolled back. Its
// state lives in [Update DLL] of the shared INI file.
#include <string>
#include <vector>

#include "Launcher.h"

namespace {

const char* SharedIni() { return Launcher().sharedIniFile.c_str(); }

void WriteUpdateKey(const ProfileIntKey& key, const char* value) {
  ::WritePrivateProfileStringA(key.section, key.key, value, SharedIni());
}

std::string BackupFolder(int number) { return Launcher().appDirectory + std::to_string(number); }

// Every entry of "newdll" is a regular file with a plain name whose paths in the three
// folders fit, and its current version, if any, is a regular file too.
bool NewFilesAreInstallable(const std::vector<std::string>& names, const std::string& newFolder,
                            const std::string& backup) {
  const std::string& app = Launcher().appDirectory;
  for (const std::string& name : names) {
    if (name == "." || name == "..") continue;
    std::string source, current, saved;
    if (!IsPlainComponentName(name) || !JoinPath(newFolder, name, source) || !JoinPath(app, name, current) ||
        !JoinPath(backup, name, saved) || !IsRegularFile(source) ||
        (FileExists(current) && !IsRegularFile(current)))
      return false;
  }
  return true;
}

// Lists a folder (given with its backslash). A link in its place counts as no folder: the
// moves would take files from outside the application folder.
int ListFilesOfRealFolder(const std::string& folder, std::vector<std::string>& names) {
  if (!IsRealFolder(folder.substr(0, folder.size() - 1))) {
    ShowErrorBox(kNoNewFilesMessage);
    return 0;
  }
  return ListFiles(folder + "*.*", names);
}

}  // namespace

int InstallNewComponents() {
  const std::string& app = Launcher().appDirectory;
  // Taken and written first, so that a failed attempt uses up its number too.
  const long long stored = ReadProfileInt(kKeyUpdateNumber, SharedIni());
  const int number =
      static_cast<int>(((stored + 1) % kUpdateNumberModulus + kUpdateNumberModulus) % kUpdateNumberModulus);
  WriteUpdateKey(kKeyUpdateNumber, std::to_string(number).c_str());

  const std::string backup = BackupFolder(number);
  if (!CreateDirectoryPath(backup)) return 0;
  if (!DeleteFilesInDirectory(backup)) {
    ReportAppError("delete files in back up directory", 2013, 0);
    return 0;
  }
  const std::string newFolder = app + kNewComponentsFolder + "\\";
  std::vector<std::string> names;
  if (!ListFilesOfRealFolder(newFolder, names)) return 0;

  WriteUpdateKey(kKeyMoveFilesStatus, "1");
  WriteUpdateKey(kKeyNewDllVerify, "1");
  // Checked before anything moves; the next call's rollback then finds nothing to undo.
  const std::string backupPrefix = backup + "\\";
  if (!NewFilesAreInstallable(names, newFolder, backupPrefix)) {
    ReportAppError("move files", 2018, 0);
    return 0;
  }
  for (const std::string& name : names)
    if (!MoveFileReplacing(name, app, backupPrefix)) return 0;
  for (const std::string& name : names)
    if (!MoveFileReplacing(name, newFolder, app)) return 0;

  // Old backups go from number - 5 downward until a folder is missing or cannot go.
  for (int k = (number - kBackupsKept + kUpdateNumberModulus) % kUpdateNumberModulus; k != number;
       k = (k - 1 + kUpdateNumberModulus) % kUpdateNumberModulus) {
    if (!RemoveDirectoryTree(BackupFolder(k))) break;
  }
  WriteUpdateKey(kKeyMoveFilesStatus, "0");
  return 1;
}

int RestoreComponentsFromBackup() {
  const int number = ReadProfileInt(kKeyUpdateNumber, SharedIni());
  const std::string backup = BackupFolder(number) + "\\";
  std::vector<std::string> names;
  if (!ListFilesOfRealFolder(backup, names)) return 0;
  for (const std::string& name : names)
    if (!MoveFileReplacing(name, backup, Launcher().appDirectory)) return 0;
  return 1;
}

int VerifyComponentUpdate() {
  if (ReadProfileInt(kKeyMoveFilesStatus, SharedIni()) != 0) {
    if (!RestoreComponentsFromBackup()) return 0;
    WriteUpdateKey(kKeyMoveFilesStatus, "0");
    return 1;
  }
  const int verify = ReadProfileInt(kKeyNewDllVerify, SharedIni());
  if (verify == 1) {
    WriteUpdateKey(kKeyNewDllVerify, "2");
    return 1;
  }
  if (verify >= 2) {
    if (!RestoreComponentsFromBackup()) return 0;
    WriteUpdateKey(kKeyNewDllVerify, "0");
    return 1;
  }
  return 1;
}
