// Windows paths and listing patterns of any content through the path functions. Nothing
// is created or changed but the fuzzer's own folder.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <string>

#include <tw/twpath.h>
#include <windows.h>

// Hands the input text to the Windows path calls twice: as it stands, with three buffer sizes, and
// then appended to a folder with a fixed set of names, so that lookups and patterns have something
// to match. Folder builds that directory on its first call and afterwards returns the stored
// Windows form. Results are not compared, so a run fails only by crashing or tripping a sanitizer.
static std::string Folder() {
  static std::string dir = [] {
    // Static, so the exit handler can name it without a capture; built before atexit is called, so
    // it is destroyed only after the handler has run.
    static std::string host =
        std::filesystem::temp_directory_path().string() + "/tw-kernel-paths-fuzz-" + std::to_string(getpid());
    std::atexit([] { std::filesystem::remove_all(host); });
    const std::string& d = host;
    CreateDirectoryA(TwWindowsPath(d.c_str()).c_str(), nullptr);
    for (const char* name : {"index.htm", "Long File Name.html", "noext", "a.b.c", "UPPER.TXT", ".dot"})
      std::ofstream(d + "/" + name) << "x";
    CreateDirectoryA(TwWindowsPath((d + "/Sub Folder").c_str()).c_str(), nullptr);
    return TwWindowsPath(d.c_str());
  }();
  return dir;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data),
                   strnlen(reinterpret_cast<const char*>(data), std::min<size_t>(size, 1024)));
  const std::string folder = Folder();
  static char buf[MAX_PATH * 4];
  // No buffer at all, one too small for most results, and one of the usual size.
  for (DWORD room : {0u, 5u, DWORD(MAX_PATH)}) {
    char* part = nullptr;
    GetFullPathNameA(text.c_str(), room, room ? buf : nullptr, &part);
    GetShortPathNameA(text.c_str(), room ? buf : nullptr, room);
    GetLongPathNameA(text.c_str(), room ? buf : nullptr, room);
  }
  TwHostPath(text.c_str());
  TwWindowsPath(text.c_str());
  GetFileAttributesA(text.c_str());
  char drive[_MAX_DRIVE], dir[_MAX_DIR], fname[_MAX_FNAME], ext[_MAX_EXT];
  _splitpath(text.c_str(), drive, dir, fname, ext);
  // Inside the fuzzer's folder: lookups, aliases and patterns.
  std::string inside = folder + "\\" + text;
  GetFileAttributesA(inside.c_str());
  GetShortPathNameA(inside.c_str(), buf, sizeof buf);
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA(inside.c_str(), &fd);
  if (h != INVALID_HANDLE_VALUE) {
    // The cap bounds the work of a pattern that matches a large folder.
    for (int i = 0; i < 64 && FindNextFileA(h, &fd); ++i) {
    }
    FindClose(h);
  }
  return 0;
}
