// The launcher's module-wide state and the checked join of paths.
#include "Launcher.h"

#include <iterator>

namespace {
// The name of the bridge's export that sends request `index` (publishing.h lists them).
constexpr const char* ExportSending(uint16_t index) {
  for (const PloverExport& e : kPloverExports)
    if (e.index == index) return e.name;
  return nullptr;
}
}  // namespace

constexpr const char* kEngineEntryNames[EngineEntryCount] = {
    ExportSending(RequestPublishSite),
    ExportSending(RequestUpdateSite),
    ExportSending(RequestUpdateAccount),
    ExportSending(RequestCloseAccount),
    ExportSending(RequestTrialPublish),
    ExportSending(RequestTestSocket),
    ExportSending(0),  // GetSiteEditorInfo: the editor-information request
};

namespace {
constexpr bool AllNamed() {
  for (const char* name : kEngineEntryNames)
    if (!name) return false;
  return true;
}
static_assert(AllNamed() && std::size(kPloverExports) == EngineEntryCount,
              "the launcher binds each of the bridge's exports once");
}  // namespace

LauncherState& Launcher() {
  static LauncherState state;
  return state;
}

bool JoinPath(const std::string& folder, const std::string& name, std::string& out) {
  if (folder.size() + name.size() > kMaxPathChars) return false;
  out = folder + name;
  return true;
}
