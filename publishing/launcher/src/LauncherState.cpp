// The launcher's module-wide state and the checked join of paths.
#include "Launcher.h"

const char* const kEngineEntryNames[EngineEntryCount] = {
    "PublishSite",  "UpdateSite", "UpdateAccount",     "CloseAccount",
    "TrialPublish", "TestSocket", "GetSiteEditorInfo",
};

LauncherState& Launcher() {
  static LauncherState state;
  return state;
}

bool JoinPath(const std::string& folder, const std::string& name, std::string& out) {
  if (folder.size() + name.size() > kMaxPathChars) return false;
  out = folder + name;
  return true;
}
