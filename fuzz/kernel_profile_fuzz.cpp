// Profile files of any content through the reading and writing functions.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <cstdio>
#include <string>
#include <vector>

#include <tw/twpath.h>
#include <windows.h>

// Stores the input as an ini file, lists its sections and their keys, and reads the values back
// into buffers of several sizes. Split turns the zero-separated lists the API returns into
// strings, and at most 16 names of each list are followed. Edits come last, after the reads, and
// the file is recreated on the next run, so they do not reach the next input.
static std::string Folder() {
  static std::string dir = [] {
    static std::string host = std::filesystem::temp_directory_path().string() + "/tw-kernel-profile-fuzz-" +
                              std::to_string(getpid());
    std::atexit([] { std::filesystem::remove_all(host); });
    const std::string& d = host;
    CreateDirectoryA(TwWindowsPath(d.c_str()).c_str(), nullptr);
    return TwWindowsPath(d.c_str());
  }();
  return dir;
}

static std::vector<std::string> Split(const char* list, DWORD n) {
  std::vector<std::string> out;
  for (DWORD i = 0; i < n;) {
    std::string s(list + i);
    out.push_back(s);
    // Steps over the name and its closing zero: for "a", "bc" and n = 5, i goes 0, 2, 5.
    i += DWORD(s.size()) + 1;
  }
  return out;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string ini = Folder() + "\\f.ini";
  HANDLE h = CreateFileA(ini.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 0;
  DWORD put;
  WriteFile(h, data, DWORD(size), &put, nullptr);
  CloseHandle(h);

  static char buf[4096];
  DWORD n = GetPrivateProfileStringA(nullptr, nullptr, "", buf, sizeof buf, ini.c_str());
  std::vector<std::string> sections = Split(buf, n);
  if (sections.size() > 16) sections.resize(16);
  for (auto& s : sections) {
    n = GetPrivateProfileStringA(s.c_str(), nullptr, "", buf, sizeof buf, ini.c_str());
    std::vector<std::string> keys = Split(buf, n);
    if (keys.size() > 16) keys.resize(16);
    for (auto& k : keys) {
      // One byte leaves room for the terminator alone, so values have to be cut at the small
      // sizes.
      for (DWORD room : {1u, 2u, 7u, 256u})
        GetPrivateProfileStringA(s.c_str(), k.c_str(), "d ", buf, room, ini.c_str());
      GetPrivateProfileIntA(s.c_str(), k.c_str(), -1, ini.c_str());
    }
    // A list ends in two zeros, so three bytes leave room for a single character.
    GetPrivateProfileStringA(s.c_str(), nullptr, "", buf, 3, ini.c_str());
  }
  if (!sections.empty()) {
    WritePrivateProfileStringA(sections[0].c_str(), "fuzz", "value", ini.c_str());
    // A null value deletes the key just written; a null key, in the next call, deletes the whole
    // section.
    WritePrivateProfileStringA(sections[0].c_str(), "fuzz", nullptr, ini.c_str());
    WritePrivateProfileStringA(sections.back().c_str(), nullptr, nullptr, ini.c_str());
  }
  WritePrivateProfileStringA("New", "k", "v", ini.c_str());
  return 0;
}
