// Reading the engine's settings.
#include "EngineSettings.h"

#include <tw/twpath.h>
#include <windows.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "publishing.h"

namespace {

// Fills an EngineSettings from the configuration through the Windows profile functions, and writes
// single keys back to the same file. The configuration path is settled first, because the later
// reads, the application folder and WriteEngineSetting all depend on it. A missing text key reads
// as an empty string, which the netrc and known-hosts settings take as the sign to fall back to
// the home folder.
std::string ReadText(const std::string& file, const char* section, const char* key, const char* def = "") {
  char value[1024];
  GetPrivateProfileStringA(section, key, def, value, sizeof value, file.c_str());
  return value;
}

// $HOME, or the home folder of the user's entry; empty when there is neither.
std::string HomeFolder() {
  const char* home = getenv("HOME");
  if (home && *home) return home;
  const passwd* pw = getpwuid(getuid());
  return pw && pw->pw_dir ? pw->pw_dir : "";
}

}  // namespace

// An empty path stays empty, so a setting that is not given can still be told from one that is. A
// leading slash marks a path already in host form.
std::string HostPathOf(const std::string& path) {
  if (path.empty()) return path;
  if (path[0] == '/') return path;
  return TwHostPath(path.c_str());
}

EngineSettings ReadEngineSettings(const std::string& configPath) {
  EngineSettings s;
  s.configPath = configPath.empty() ? std::string(".\\") + kDefaultEngineConfigFile : configPath;
  std::string host = HostPathOf(s.configPath);
  size_t slash = host.find_last_of('/');
  // The slash is kept: `/srv/app/x.cfg` gives `/srv/app/`, so a file name can be appended
  // directly.
  s.appFolder = slash == std::string::npos ? "./" : host.substr(0, slash + 1);
  char ini[kFileNameRoom];
  ReadProfileText(kKeySharedIniFileName, ini, s.configPath.c_str());
  s.sharedIni = ini;
  s.destination = ReadText(s.configPath, kEngineSection, "Destination");
  s.logFile = HostPathOf(ReadText(s.configPath, kEngineSection, "Log File"));
  // Only the number 1 turns TLS off; a missing key or another number keeps it on.
  s.plainFtp = GetPrivateProfileIntA(kEngineSection, "Plain FTP", 0, s.configPath.c_str()) == 1;
  s.caFile = HostPathOf(ReadText(s.configPath, kEngineSection, "CA File"));
  s.user = ReadText(s.configPath, kEngineSection, "User");
  s.netrcFile = HostPathOf(ReadText(s.configPath, kEngineSection, "Netrc File"));
  // Noted before the fallback below fills netrcFile, or the default path would look like one the
  // user had set.
  s.netrcGiven = !s.netrcFile.empty();
  if (!s.netrcGiven) {
    const std::string home = HomeFolder();
    if (!home.empty()) s.netrcFile = home + "/.netrc";
  }
  s.knownHosts = HostPathOf(ReadText(s.configPath, kEngineSection, "Known Hosts"));
  if (s.knownHosts.empty() && !HomeFolder().empty()) s.knownHosts = HomeFolder() + "/.ssh/known_hosts";
  s.keyFile = HostPathOf(ReadText(s.configPath, kEngineSection, "Key File"));
  s.componentSource = HostPathOf(ReadText(s.configPath, kEngineSection, "Component Source"));
  s.componentsPending =
      GetPrivateProfileIntA(kEngineSection, "Components Pending", 0, s.configPath.c_str()) == 1;
  // Anything but a level of 0 to 9 (a word, a negative number) leaves the default.
  const std::string level = ReadText(s.configPath, kEngineSection, "Zip Level");
  // The length test refuses `10` and `-1` as well as an empty value.
  if (level.size() == 1 && level[0] >= '0' && level[0] <= '9') s.zipLevel = level[0] - '0';
  return s;
}

void WriteEngineSetting(const EngineSettings& s, const char* key, const char* value) {
  WritePrivateProfileStringA(kEngineSection, key, value, s.configPath.c_str());
}
