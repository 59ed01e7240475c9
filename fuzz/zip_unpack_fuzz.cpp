// Any bytes as an archive, unpacked into a fresh folder two levels down; afterwards nothing
// may exist beside that folder, no temporary file of this unpack may be left in it (a file
// an entry of the archive is named like one is the entry's), what it holds stays within the
// unpacking bound, and no descriptor stays open.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "dunzip.h"

namespace fs = std::filesystem;

namespace {

constexpr uintmax_t kLimit = 64u << 20;

int OpenDescriptors() {
  int n = 0;
  for (auto& e : fs::directory_iterator("/proc/self/fd")) n += e.path().filename() != "." ? 1 : 0;
  return n;
}

// The last part of each entry name the unpacker reports as begun.
int NoteEntry(const char* name, int, void* context) {
  std::string n = name ? name : "";
  size_t slash = n.find_last_of("/\\");
  static_cast<std::set<std::string>*>(context)->insert(slash == std::string::npos ? n : n.substr(slash + 1));
  return 0;
}

// The unpacker writes under ".~unz.<process>.<number>" and renames into place.
bool IsOwnTemporary(const std::string& name) {
  const std::string prefix = ".~unz." + std::to_string(getpid()) + ".";
  return name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
         name.find_first_not_of("0123456789", prefix.size()) == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A bound far below the default, so that a small input cannot fill the disk.
  static const bool limited = setenv("TIDEWELL_UNZIP_LIMIT", std::to_string(kLimit).c_str(), 1) == 0;
  (void)limited;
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
  std::set<std::string> entries;
  cmd.progressA = NoteEntry;
  cmd.progressAContext = &entries;
  int before = OpenDescriptors();
  dunzip(&cmd);
  if (OpenDescriptors() != before) abort();
  uintmax_t written = 0;
  if (fs::exists(dest))
    for (auto& e : fs::recursive_directory_iterator(dest)) {
      const std::string name = e.path().filename().string();
      if (IsOwnTemporary(name) && !entries.count(name)) abort();
      if (e.is_regular_file()) written += e.file_size();
    }
  if (written > kLimit) abort();
  for (auto& e : fs::directory_iterator(base))
    if (e.path() != archive && e.path() != base / "a") abort();
  for (auto& e : fs::directory_iterator(base / "a"))
    if (e.path() != dest) abort();
  fs::remove_all(base);
  return 0;
}
