// Any bytes as an archive, unpacked into a fresh folder two levels down; afterwards nothing
// may exist beside that folder.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "dunzip.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fs::path base = fs::temp_directory_path() / ("zip_fuzz_" + std::to_string(getpid()));
  fs::remove_all(base);
  fs::create_directories(base / "a");
  fs::path archive = base / "in.zip";
  std::ofstream(archive, std::ios::binary).write(reinterpret_cast<const char*>(data), std::streamsize(size));
  fs::path dest = base / "a" / "dest";
  std::string a = archive.string(), d = dest.string(), items = "*.*", code = "";
  UnzipCommand cmd{};
  cmd.structSize = sizeof cmd;
  cmd.function = UnzipFunctionExtract;
  cmd.archivePath = a.c_str();
  cmd.itemList = items.c_str();
  cmd.entryIndex = -1;
  cmd.destination = d.c_str();
  cmd.overwrite = 1;
  cmd.password = code.c_str();
  dunzip(&cmd);
  for (auto& e : fs::directory_iterator(base))
    if (e.path() != archive && e.path() != base / "a") abort();
  for (auto& e : fs::directory_iterator(base / "a"))
    if (e.path() != dest) abort();
  fs::remove_all(base);
  return 0;
}
