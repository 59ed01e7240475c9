// Decoding large TIFF files pushed in chunks of 1 MiB: the reader alone, and the whole road
// through the picture object into the pixel store. The files are rgb_none.tif,
// rgb_packbits.tif, rgb_lzw2.tif and fax_g4.tif in the folder MLW_TIFF_BENCH_DIR (the script
// beside this file makes them).
#include <benchmark/benchmark.h>

#include <MarlowImage.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "readers/MlwRasterImage.h"

namespace {

const char* const kFiles[] = {"rgb_none.tif", "rgb_packbits.tif", "rgb_lzw2.tif", "fax_g4.tif"};

const std::vector<unsigned char>& File(int i) {
  static std::map<int, std::vector<unsigned char>> files;
  auto it = files.find(i);
  if (it != files.end()) return it->second;
  const char* dir = std::getenv("MLW_TIFF_BENCH_DIR");
  std::string path = std::string(dir && *dir ? dir : ".") + "/" + kFiles[i];
  std::ifstream in(path, std::ios::binary);
  std::vector<unsigned char> b((std::istreambuf_iterator<char>(in)), {});
  if (b.empty()) std::fprintf(stderr, "cannot read %s\n", path.c_str());
  return files[i] = std::move(b);
}

constexpr size_t kChunk = 1 << 20;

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

void BM_TiffReader(benchmark::State& state) {
  const auto& f = File(static_cast<int>(state.range(0)));
  if (f.empty()) {
    state.SkipWithError("no file");
    return;
  }
  state.SetLabel(kFiles[state.range(0)]);
  for (auto _ : state) {
    CopyingOwner owner;
    for (size_t at = 0; at < f.size(); at += kChunk)
      owner.ProcessData(f.data() + at, static_cast<unsigned>(std::min(kChunk, f.size() - at)));
    if (!owner.IsDone()) state.SkipWithError("picture not complete");
    benchmark::DoNotOptimize(owner.rows);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.size()));
}
BENCHMARK(BM_TiffReader)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void BM_TiffPicture(benchmark::State& state) {
  std::vector<unsigned char> copy = File(static_cast<int>(state.range(0)));
  if (copy.empty()) {
    state.SkipWithError("no file");
    return;
  }
  state.SetLabel(kFiles[state.range(0)]);
  for (auto _ : state) {
    MarlowImage picture;
    for (size_t at = 0; at < copy.size(); at += kChunk)
      picture.ReadImage(copy.data() + at, static_cast<unsigned>(std::min(kChunk, copy.size() - at)));
    if (!picture.IsDone()) state.SkipWithError("picture not complete");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(copy.size()));
}
BENCHMARK(BM_TiffPicture)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace
