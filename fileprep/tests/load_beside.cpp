// Loads BALERZ.DLL from the folder given on the command line and checks that the zip
// libraries it needs came from that same folder. Linked with the platform layer only.
#include <dlfcn.h>
#include <link.h>

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

namespace fs = std::filesystem;

namespace {

// Returning 0 keeps dl_iterate_phdr going through the remaining objects. The key is the file name
// as loaded, while the value has symlinks resolved, so a libdzip32.so in the folder that links to
// /b/libdzip32.so is stored with parent /b and fails main's folder check.
int Collect(dl_phdr_info* info, size_t, void* data) {
  auto* found = static_cast<std::map<std::string, fs::path>*>(data);
  // The main program is reported with an empty name, so it is skipped.
  if (info->dlpi_name && *info->dlpi_name) {
    fs::path p(info->dlpi_name);
    (*found)[p.filename().string()] = fs::weakly_canonical(p);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  // A library path could supply the zip libraries from elsewhere and skew the result. Exit code 2
  // marks a bad setup, 1 a failed check.
  if (std::getenv("LD_LIBRARY_PATH")) {
    std::fprintf(stderr, "LD_LIBRARY_PATH is set; run with nothing on the library path\n");
    return 2;
  }
  // Resolved the same way as Collect's paths, so the two compare equal; a nonexistent folder
  // throws here.
  fs::path folder = fs::canonical(argv[1]);
  std::string name = (folder / "BALERZ.DLL").string();
  HMODULE module = LoadLibraryA(name.c_str());
  if (!module) {
    std::fprintf(stderr, "LoadLibraryA(%s) failed, error %lu: %s\n", name.c_str(),
                 (unsigned long)GetLastError(), dlerror() ? dlerror() : "");
    return 1;
  }
  if (!GetProcAddress(module, "FilePrep") || !GetProcAddress(module, "UnCompressFile")) {
    std::fprintf(stderr, "the exports are missing\n");
    return 1;
  }
  std::map<std::string, fs::path> loaded;
  // Must run before FreeLibrary, while the libraries are still mapped.
  dl_iterate_phdr(Collect, &loaded);
  int failures = 0;
  for (const char* lib : {"libbalerz.so", "libdzip32.so", "libdunzip32.so"}) {
    auto it = loaded.find(lib);
    if (it == loaded.end()) {
      std::fprintf(stderr, "%s is not loaded\n", lib);
      ++failures;
    } else if (it->second.parent_path() != folder) {
      std::fprintf(stderr, "%s came from %s, not from %s\n", lib, it->second.c_str(), folder.c_str());
      ++failures;
    }
  }
  FreeLibrary(module);
  if (failures == 0) std::printf("loaded beside each other in %s\n", folder.c_str());
  return failures == 0 ? 0 : 1;
}
