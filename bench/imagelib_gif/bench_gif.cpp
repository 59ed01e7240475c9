// Decoding a large GIF pushed in 4096-byte chunks, as ImgOpenSolo pushes a file. The file is
// MLW_GIF_BENCH_FILE, or the public test picture harvesters.gif.
#include <benchmark/benchmark.h>

#include <MarlowImage.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "readers/MlwRasterBase.h"
#include "readers/MlwRasterImage.h"

namespace {

const std::vector<unsigned char>& File() {
  static const std::vector<unsigned char> bytes = [] {
    const char* env = std::getenv("MLW_GIF_BENCH_FILE");
    std::string path = env && *env ? env : GIF_BENCH_DEFAULT_FILE;
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> b((std::istreambuf_iterator<char>(in)), {});
    if (b.empty()) std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return b;
  }();
  return bytes;
}

constexpr size_t kChunk = 4096;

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

void BM_GifReader4096(benchmark::State& state) {
  const auto& f = File();
  if (f.empty()) {
    state.SkipWithError("no GIF file");
    return;
  }
  for (auto _ : state) {
    CopyingOwner owner;
    for (size_t at = 0; at < f.size(); at += kChunk)
      owner.ProcessData(f.data() + at, static_cast<unsigned>(std::min(kChunk, f.size() - at)));
    if (!owner.IsDone()) state.SkipWithError("picture not complete");
    benchmark::DoNotOptimize(owner.rows);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.size()));
}
BENCHMARK(BM_GifReader4096)->Unit(benchmark::kMillisecond);

// The whole road: picture object, dispatcher, reader and pixel store.
void BM_GifPicture4096(benchmark::State& state) {
  const auto& f = File();
  if (f.empty()) {
    state.SkipWithError("no GIF file");
    return;
  }
  std::vector<unsigned char> copy(f);
  for (auto _ : state) {
    MarlowImage picture;
    for (size_t at = 0; at < copy.size(); at += kChunk)
      picture.ReadImage(copy.data() + at, static_cast<unsigned>(std::min(kChunk, copy.size() - at)));
    if (!picture.IsDone()) state.SkipWithError("picture not complete");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.size()));
}
BENCHMARK(BM_GifPicture4096)->Unit(benchmark::kMillisecond);

}  // namespace
