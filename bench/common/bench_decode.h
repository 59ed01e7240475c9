// Shared pieces of the decoding benchmarks: the file an environment variable names, an owner
// that copies each row as the store does, and the reader-alone and whole-road loops.
#pragma once

#include <benchmark/benchmark.h>

#include <MarlowImage.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "readers/MlwRasterImage.h"

namespace bench {

// The bytes of the file `variable` names, or of `fallback` when it is unset (null: no
// fallback). Empty, with a line on stderr, when there is no file to read.
inline std::vector<unsigned char> ReadFileNamedBy(const char* variable, const char* fallback = nullptr) {
  const char* env = std::getenv(variable);
  std::string path = env && *env ? env : fallback ? fallback : "";
  if (path.empty()) {
    std::fprintf(stderr, "set %s to a file\n", variable);
    return {};
  }
  std::ifstream in(path, std::ios::binary);
  std::vector<unsigned char> b((std::istreambuf_iterator<char>(in)), {});
  if (b.empty()) std::fprintf(stderr, "cannot read %s\n", path.c_str());
  return b;
}

// The reader and dispatcher only; every delivered row is copied once, as the store does.
class CopyingOwner : public MlwRasterImage {
 public:
  std::vector<unsigned char> row;
  long rows = 0;
  void HeaderReady() override {
    long long bytes = (static_cast<long long>(GetWidth()) * GetDepth() + 7) / 8;
    row.resize(static_cast<size_t>((bytes + 3) & ~3LL));
  }
  void AddRow(const unsigned char* r, const unsigned char*) override {
    if (r) CopyRow(row.data(), r, static_cast<unsigned>(row.size()));
    ++rows;
  }
};

// Calls push(bytes, count) for each `chunk`-byte piece of the `size` bytes at `data`, the
// last one shorter.
template <typename Byte, typename Push>
void InChunks(Byte* data, size_t size, size_t chunk, Push push) {
  for (size_t at = 0; at < size; at += chunk)
    push(data + at, static_cast<unsigned>(std::min(chunk, size - at)));
}

// Times the reader alone on `file`, pushed in `chunk`-byte pieces.
inline void RunReader(benchmark::State& state, const std::vector<unsigned char>& file, size_t chunk) {
  for (auto _ : state) {
    CopyingOwner owner;
    InChunks(file.data(), file.size(), chunk,
             [&](const unsigned char* p, unsigned n) { owner.ProcessData(p, n); });
    if (!owner.IsDone()) state.SkipWithError("picture not complete");
    benchmark::DoNotOptimize(owner.rows);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(file.size()));
}

// Times the whole road on `file`: picture object, dispatcher, reader and pixel store.
inline void RunPicture(benchmark::State& state, const std::vector<unsigned char>& file, size_t chunk) {
  std::vector<unsigned char> copy(file);  // ReadImage takes writable bytes
  for (auto _ : state) {
    MarlowImage picture;
    InChunks(copy.data(), copy.size(), chunk, [&](unsigned char* p, unsigned n) { picture.ReadImage(p, n); });
    if (!picture.IsDone()) state.SkipWithError("picture not complete");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(file.size()));
}

}  // namespace bench
