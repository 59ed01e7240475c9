// Decoding a JPEG file pushed in chunks: the reader alone (each row copied once, as the store
// copies it) and the whole road into the pixel store, in 1 MiB chunks (as mlwrender --chunk
// 1048576 pushes a file) and in 4096-byte chunks (as ImgOpenSolo pushes one). The file is
// MLW_JPEG_BENCH_FILE, or the public test picture testorig.jpg.
#include <benchmark/benchmark.h>

#include <MarlowImage.h>

#include <algorithm>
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
    const char* env = std::getenv("MLW_JPEG_BENCH_FILE");
    std::string path = env && *env ? env : JPEG_BENCH_DEFAULT_FILE;
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> b((std::istreambuf_iterator<char>(in)), {});
    if (b.empty()) std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return b;
  }();
  return bytes;
}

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

void BM_JpegReader(benchmark::State& state) {
  const auto& f = File();
  const size_t chunk = static_cast<size_t>(state.range(0));
  if (f.empty()) {
    state.SkipWithError("no JPEG file");
    return;
  }
  for (auto _ : state) {
    CopyingOwner owner;
    for (size_t at = 0; at < f.size(); at += chunk)
      owner.ProcessData(f.data() + at, static_cast<unsigned>(std::min(chunk, f.size() - at)));
    if (!owner.IsDone()) state.SkipWithError("picture not complete");
    benchmark::DoNotOptimize(owner.rows);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.size()));
}
BENCHMARK(BM_JpegReader)->Arg(1 << 20)->Arg(4096)->Unit(benchmark::kMillisecond);

// Picture object, dispatcher, reader and pixel store (with its swap file).
void BM_JpegPicture(benchmark::State& state) {
  const auto& f = File();
  const size_t chunk = static_cast<size_t>(state.range(0));
  if (f.empty()) {
    state.SkipWithError("no JPEG file");
    return;
  }
  std::vector<unsigned char> copy(f);
  for (auto _ : state) {
    MarlowImage picture;
    for (size_t at = 0; at < copy.size(); at += chunk)
      picture.ReadImage(copy.data() + at, static_cast<unsigned>(std::min(chunk, copy.size() - at)));
    if (!picture.IsDone()) state.SkipWithError("picture not complete");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.size()));
}
BENCHMARK(BM_JpegPicture)->Arg(1 << 20)->Arg(4096)->Unit(benchmark::kMillisecond);

}  // namespace
