// The application folder and the launcher's reads of its configuration files.
#include <afxwin.h>

#include "Launcher.h"

std::string GetAppDirectory() {
  char path[kHostPathRoom] = "";
  const DWORD n = ::GetModuleFileNameA(nullptr, path, kHostPathRoom);
  // A path that did not fit comes back cut: it would name another folder, so it counts as
  // a failed read.
  if (n == 0 || n >= kHostPathRoom) {
    ReportAppError("get application path", 2016, 0);
    return std::string();
  }
  char drive[_MAX_DRIVE] = "", dir[_MAX_DIR] = "", name[_MAX_FNAME] = "", ext[_MAX_EXT] = "";
  _splitpath(path, drive, dir, name, ext);
  std::string folder = std::string(drive) + dir;
  if (folder.empty() || folder.back() != '\\') folder += '\\';
  return folder;
}

int ReadLauncherConfig() {
  LauncherState& s = Launcher();
  s.appDirectory = GetAppDirectory();
  if (s.appDirectory.empty()) return 0;

  std::string launcherConfig;
  JoinPath(s.appDirectory, kLauncherConfigFile, launcherConfig);  // fits: the folder is short
  char value[kFileNameRoom] = "";
  ReadProfileText(kKeyPloverConfig, value, launcherConfig.c_str());
  // An engine configuration path past the path limit would name another file once cut.
  if (!JoinPath(s.appDirectory, value, s.engineConfigPath)) {
    s.engineConfigPath.clear();
    ReportAppError("get application path", 2016, 0);
    return 0;
  }

  char sharedIni[kFileNameRoom] = "";
  ReadProfileText(kKeySharedIniFileName, sharedIni, s.engineConfigPath.c_str());
  s.sharedIniFile = sharedIni;

  char appName[kAppNameRoom] = "";
  ReadProfileText(kKeyAppName, appName, s.engineConfigPath.c_str());
  s.appName = appName;
  if (CWinApp* app = AfxGetApp()) app->m_pszAppName = s.appName.c_str();
  return 1;
}
