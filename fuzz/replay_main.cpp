// Replays files through a fuzz target in the ordinary build: every argument is a file or a
// folder whose files (recursively) are fed one by one. A folder named before "--optional"
// that is missing is skipped with a note, and fails the replay when CI=true (a corpus that
// was renamed must not pass on no input); those after it may be absent.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

static void RunFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
}

int main(int argc, char** argv) {
  const char* ci = std::getenv("CI");
  const bool inCI = ci && std::strcmp(ci, "true") == 0;
  size_t count = 0;
  bool optional = false, missing = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--optional") == 0) {
      optional = true;
      continue;
    }
    std::filesystem::path arg(argv[i]);
    std::error_code ec;
    if (std::filesystem::is_regular_file(arg, ec)) {
      RunFile(arg);
      ++count;
    } else if (std::filesystem::is_directory(arg, ec)) {
      for (auto& e : std::filesystem::recursive_directory_iterator(arg, ec))
        if (e.is_regular_file()) {
          RunFile(e.path());
          ++count;
        }
    } else if (!optional) {
      std::printf("corpus folder missing: %s\n", argv[i]);
      missing = true;
    }
  }
  std::printf("replayed %zu inputs\n", count);
  return missing && inCI ? 1 : 0;
}
