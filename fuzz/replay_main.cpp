// Replays files through a fuzz target in the ordinary build: every argument is a file or a
// folder whose files (recursively) are fed one by one. Missing folders are skipped.
#include <cstddef>
#include <cstdint>
#include <cstdio>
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
  size_t count = 0;
  for (int i = 1; i < argc; ++i) {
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
    }
  }
  std::printf("replayed %zu inputs\n", count);
  return 0;
}
