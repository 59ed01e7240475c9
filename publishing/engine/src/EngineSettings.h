// The engine's own settings, in the section "Engine" of the engine configuration, and the
// paths it derives from the configuration.
#pragma once

#include <string>

struct EngineSettings {
  std::string configPath;          // the engine configuration (a Windows path)
  std::string appFolder;           // its folder, host form, ending in '/'
  std::string sharedIni;           // the shared INI file name, as the profile functions take it
  std::string destination;         // "Destination": a folder, file://, ftp:// or sftp:// URL
  std::string logFile;             // "Log File", host form; empty: no log
  bool plainFtp = false;           // "Plain FTP" = 1: FTP without TLS, on purpose
  std::string caFile;              // "CA File": certificates to trust for TLS, host form
  std::string user;                // "User": the login name; the password comes from netrc
  std::string netrcFile;           // "Netrc File", host form, or else ~/.netrc (empty: no home)
  bool netrcGiven = false;         // "Netrc File" is set: the file must be there
  std::string knownHosts;          // "Known Hosts": SFTP server keys, host form; empty: ~/.ssh/known_hosts
  std::string keyFile;             // "Key File": the SFTP private key, host form; empty: the netrc password
  std::string componentSource;     // "Component Source": a folder of new components to hand over
  bool componentsPending = false;  // "Components Pending" = 1: handed over, not yet confirmed
  // "Zip Level" 0-9: the deflate level of the site archive. The archive only carries the
  // changed files from the site folder to this engine, which unpacks it on the same machine
  // and deletes it, so by default the files are stored, neither deflated nor inflated.
  int zipLevel = kDefaultZipLevel;
  static constexpr int kDefaultZipLevel = 0;
};

inline constexpr char kEngineSection[] = "Engine";

// Reads the settings of the configuration file (a Windows path; empty: "ploverz.cfg" in
// the current folder).
EngineSettings ReadEngineSettings(const std::string& configPath);

// Writes one key of the section (NULL value: removes it).
void WriteEngineSetting(const EngineSettings& s, const char* key, const char* value);

// A host path from a Windows or host path.
std::string HostPathOf(const std::string& path);
