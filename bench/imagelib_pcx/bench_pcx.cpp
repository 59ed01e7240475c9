// Decoding a large PCX file (MLW_PCX_BENCH_FILE) pushed in chunks of 1 MiB: the reader alone,
// and the whole road into the pixel store.
#include <benchmark/benchmark.h>

#include <MarlowImage.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "readers/MlwRasterImage.h"

namespace {

const std::vector<unsigned char>& File() {
  static const std::vector<unsigned char> bytes = [] {
    const char* path = std::getenv("MLW_PCX_BENCH_FILE");
    std::vector<unsigned char> b;
    if (path && *path) {
      std::ifstream in(path, std::ios::binary);
      b.assign(std::istreambuf_iterator<char>(in), {});
    }
    if (b.empty()) std::fprintf(stderr, "set MLW_PCX_BENCH_FILE to a PCX file\n");
    return b;
  }();
  return bytes;
}

constexpr size_t kChunk = 1 << 20;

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

void BM_PcxReader(benchmark::State& state) {
  const auto& f = File();
  if (f.empty()) return state.SkipWithError("no PCX file");
  for (auto _ : state) {
    CopyingOwner owner;
    for (size_t at = 0; at < f.size(); at += kChunk)
      owner.ProcessData(f.data() + at, static_cast<unsigned>(std::min(kChunk, f.size() - at)));
    if (!owner.IsDone()) state.SkipWithError("picture not complete");
    benchmark::DoNotOptimize(owner.rows);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.size()));
}
BENCHMARK(BM_PcxReader)->Unit(benchmark::kMillisecond);

void BM_PcxPicture(benchmark::State& state) {
  const auto& f = File();
  if (f.empty()) return state.SkipWithError("no PCX file");
  std::vector<unsigned char> copy(f);
  for (auto _ : state) {
    MarlowImage picture;
    for (size_t at = 0; at < copy.size(); at += kChunk)
      picture.ReadImage(copy.data() + at, static_cast<unsigned>(std::min(kChunk, copy.size() - at)));
    if (!picture.IsDone()) state.SkipWithError("picture not complete");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.size()));
}
BENCHMARK(BM_PcxPicture)->Unit(benchmark::kMillisecond);

}  // namespace
