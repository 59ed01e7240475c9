// The sequence every export runs: configuration, the check of the last component update, the
// application folder, the component files, the bridge loaded and bound by name, the call,
// an update of the components when the engine asks for one, and the way back.
#include <cctype>
#include <cstdio>

#include "Launcher.h"

namespace {

int CallEngine(EngineEntry entry, HWND window, const char* text, const char* text2, HINSTANCE instance) {
  const LauncherState& s = Launcher();
  return s.entryPoints[entry](window, text, text2, 0, 0, instance, s.engineConfigPath.c_str());
}

std::string CurrentFolder() {
  std::string folder(MAX_PATH, '\0');
  for (;;) {
    const DWORD n = ::GetCurrentDirectoryA(static_cast<DWORD>(folder.size()), folder.data());
    if (n == 0) return std::string();
    if (n < folder.size()) {
      folder.resize(n);
      return folder;
    }
    folder.resize(n);  // the room needed, NUL included
  }
}

}  // namespace

int EnterAppDirectory() {
  LauncherState& s = Launcher();
  if (!s.enteredAppDirectory) {
    s.savedDrive = _getdrive();
    s.savedFolder = CurrentFolder();
  }
  const std::string& app = s.appDirectory;
  bool ok = app.size() >= 2 && app[1] == ':' && std::isalpha(static_cast<unsigned char>(app[0]));
  if (ok) ok = _chdrive(std::toupper(static_cast<unsigned char>(app[0])) - 'A' + 1) == 0;
  if (ok) {
    std::string folder = app;
    if (!folder.empty() && folder.back() == '\\') folder.pop_back();
    ok = ::SetCurrentDirectoryA(folder.c_str()) != 0;
  }
  if (!ok) {
    ReportAppError("change to application directory", 2009, 0);
    return 0;
  }
  s.enteredAppDirectory = true;
  return 1;
}

int LeaveAppDirectory() {
  LauncherState& s = Launcher();
  if (!s.enteredAppDirectory) return 1;
  if (_chdrive(s.savedDrive) != 0 || s.savedFolder.empty() ||
      !::SetCurrentDirectoryA(s.savedFolder.c_str())) {
    ReportAppError("change back to previous directory", 2010, 0);
    return 0;
  }
  return 1;
}

int LoadEngine() {
  LauncherState& s = Launcher();
  if (!EnterAppDirectory()) return 0;
  const char* config = s.engineConfigPath.c_str();
  const int count = ReadProfileInt(kKeyNumberFiles, config);
  for (int i = 0; i < count; ++i) {
    char key[32];
    std::snprintf(key, sizeof key, kKeyFileN.format, i);
    char value[kFileNameRoom] = "";
    ::GetPrivateProfileStringA(kKeyFileN.section, key, kKeyFileN.defaultValue, value, kKeyFileN.room, config);
    // A name past the path limit would be looked up as another, cut, file.
    std::string path;
    if (!JoinPath(s.appDirectory, value, path) || !FileExists(path)) {
      ReportAppError("find all wizard components", 2003, i);
      return 0;
    }
  }
  char bridge[kFileNameRoom] = "";
  ReadProfileText(kKeyBridgeModule, bridge, config);
  s.bridge = ::LoadLibraryA(bridge);
  return s.bridge ? 1 : 0;
}

int BindEngineEntryPoints() {
  LauncherState& s = Launcher();
  for (int i = 0; i < EngineEntryCount; ++i) {
    s.entryPoints[i] = reinterpret_cast<PloverEntryPoint>(
        reinterpret_cast<void (*)()>(::GetProcAddress(s.bridge, kEngineEntryNames[i])));
    if (!s.entryPoints[i]) {
      ReportAppError("run wizard", 2004, i + 3);
      return 0;
    }
  }
  return 1;
}

int UnloadEngine() {
  LauncherState& s = Launcher();
  const BOOL freed = ::FreeLibrary(s.bridge);
  s.bridge = nullptr;
  for (auto& entryPoint : s.entryPoints) entryPoint = nullptr;
  if (!freed) {
    ReportAppError("clean up wizard", 2012, 0);
    return 0;
  }
  return 1;
}

int RunEngineOperation(EngineEntry entry, HWND window, const char* text, const char* text2,
                       HINSTANCE instance) {
  LauncherState& s = Launcher();
  // The bridge pumps the host's messages while it waits for the engine: a call made from
  // one of them would tear the running call's state, so it is refused with no change.
  if (s.running) return 0;
  s.running = true;
  s.enteredAppDirectory = false;

  int result = 0;
  if (!window) {
    ReportAppError("run wizard", 2006, 0);
  } else {
    s.owner = window;
    if (ReadLauncherConfig() && VerifyComponentUpdate() && LoadEngine()) {
      if (!BindEngineEntryPoints()) {
        UnloadEngine();
      } else {
        result = CallEngine(entry, window, text, text2, instance);
        bool loaded = true;
        if (result == StatusUpdateComponents) {
          result = 0;
          loaded = false;
          if (UnloadEngine() && InstallNewComponents() && VerifyComponentUpdate() && LoadEngine()) {
            loaded = true;
            if (!BindEngineEntryPoints()) {
              UnloadEngine();
              loaded = false;
            } else {
              result = CallEngine(entry, window, text, text2, instance);
              if (result == StatusUpdateComponents) result = 0;  // no second update
            }
          }
        }
        if (loaded && !UnloadEngine()) result = 0;
      }
    }
  }
  LeaveAppDirectory();
  s.running = false;
  return result;
}
