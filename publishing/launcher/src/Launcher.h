// The launcher's module-wide state and its operations: configuration, the component update
// with its file and folder operations, the error reports and the engine operation sequence.
// Every operation that returns an int gives 1 for success and 0 for failure.
#pragma once

#include <windows.h>

#include <publishing.h>

#include <string>
#include <vector>

// The Windows path limit: a joined path longer than this is refused, never cut.
inline constexpr size_t kMaxPathChars = MAX_PATH - 1;
// The room GetAppDirectory reads the host program's path with, NUL included.
inline constexpr DWORD kHostPathRoom = 199;
// The numbered backup folders run from 0 to kUpdateNumberModulus - 1.
inline constexpr int kUpdateNumberModulus = 32766;
// How many of the newest backup folders an installation keeps.
inline constexpr int kBackupsKept = 5;
inline constexpr DWORD kHelpContext = 31000;
inline constexpr char kHelpFile[] = "plover.hlp";

// The seven entry points of the bridge, in the order they are bound.
enum EngineEntry {
  EntryPublishSite,
  EntryUpdateSite,
  EntryUpdateAccount,
  EntryCloseAccount,
  EntryTrialPublish,
  EntryTestSocket,
  EntryGetSiteEditorInfo,
  EngineEntryCount
};
extern const char* const kEngineEntryNames[EngineEntryCount];

struct LauncherState {
  HWND owner = nullptr;  // the window of the latest call that passed one
  std::string appDirectory;
  std::string engineConfigPath;
  std::string sharedIniFile;
  std::string appName;
  HMODULE bridge = nullptr;
  PloverEntryPoint entryPoints[EngineEntryCount] = {};
  // The folder to return to, saved when the running call first entered the application
  // folder. Kept whole: a folder that does not fit a Windows path is not cut.
  int savedDrive = 0;
  std::string savedFolder;
  bool enteredAppDirectory = false;
  bool running = false;  // an export call is under way (guards against re-entry)
};
LauncherState& Launcher();

// Joins a folder and a name; false when the result would exceed the path limit.
bool JoinPath(const std::string& folder, const std::string& name, std::string& out);

// Configuration.
std::string GetAppDirectory();
int ReadLauncherConfig();

// Error reports: the dialog with its Help button, and the plain message box.
void ReportAppError(const char* action, int code, int detail);
std::string FormatAppError(const char* action, int code, int detail);
void ShowErrorBox(const char* text);
inline constexpr char kNoNewFilesMessage[] = "Unable to find new dll files.";

// File and folder operations of the component update.
int CreateOneDirectory(const std::string& path);
int CreateDirectoryPath(const std::string& path);
int DirectoryExists(const std::string& path);
int DeleteFilesInDirectory(const std::string& path);
int RemoveDirectoryTree(const std::string& path);
int DeleteFileIfExists(const std::string& name);
int FileExists(const std::string& name);
int ListFiles(const std::string& pattern, std::vector<std::string>& list);
int ClearHiddenAttribute(const std::string& name);
int MoveFileReplacing(const std::string& name, const std::string& fromFolder, const std::string& toFolder);
// A name a component may have: no path separator, wildcard, drive colon or control byte.
bool IsPlainComponentName(const std::string& name);
// The path names a regular file itself, not a link, folder or anything else.
bool IsRegularFile(const std::string& path);
// The path names a folder itself, not a link to one.
bool IsRealFolder(const std::string& path);

// The component update.
int InstallNewComponents();
int RestoreComponentsFromBackup();
int VerifyComponentUpdate();

// The operation sequence.
int RunEngineOperation(EngineEntry entry, HWND window, const char* text, const char* text2,
                       HINSTANCE instance);
int EnterAppDirectory();
int LeaveAppDirectory();
int LoadEngine();
int BindEngineEntryPoints();
int UnloadEngine();
