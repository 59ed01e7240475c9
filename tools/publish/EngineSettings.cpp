// The publishing engine's settings, in a section of its own in the engine configuration.
#include "EngineSettings.h"

#include <tw/twpath.h>
#include <windows.h>

namespace {
// Keeps the destination and log path in one section of an INI file through the Windows profile
// calls. Paths are stored in Windows form, and EngineLogFile turns the log path back into a host
// path.
constexpr char kSection[] = "Engine";
constexpr char kLogName[] = "engine.log";
}  // namespace

void WriteEngineSettings(const std::filesystem::path& cfg, const std::filesystem::path& app,
                         const std::string& destination) {
  const std::string file = TwWindowsPath(cfg.c_str());
  WritePrivateProfileStringA(kSection, "Destination", destination.c_str(), file.c_str());
  WritePrivateProfileStringA(kSection, "Log File", TwWindowsPath((app / kLogName).c_str()).c_str(),
                             file.c_str());
}

std::filesystem::path EngineLogFile(const std::filesystem::path& cfg, const std::filesystem::path& app) {
  char value[MAX_PATH] = "";
  GetPrivateProfileStringA(kSection, "Log File", "", value, sizeof value, TwWindowsPath(cfg.c_str()).c_str());
  // A missing or blank entry gives an empty path, so callers must check for that.
  return value[0] ? std::filesystem::path(TwHostPath(value)) : std::filesystem::path();
}
