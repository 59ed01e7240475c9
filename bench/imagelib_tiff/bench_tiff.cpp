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

#include "bench_decode.h"
#include "codecs/MlwLzw.h"
#include "store/MlwMemoryManager.h"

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

void BM_TiffReader(benchmark::State& state) {
  const auto& f = File(static_cast<int>(state.range(0)));
  if (f.empty()) {
    state.SkipWithError("no file");
    return;
  }
  state.SetLabel(kFiles[state.range(0)]);
  bench::RunReader(state, f, kChunk);
}
BENCHMARK(BM_TiffReader)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// Second argument: the frame pool in KiB (1024 is the library's default, 65536 what
// mlwrender sets). The counters give the memory the load took: frames in the pool and the
// swap file's high-water mark, both in MB.
void BM_TiffPicture(benchmark::State& state) {
  const auto& f = File(static_cast<int>(state.range(0)));
  if (f.empty()) {
    state.SkipWithError("no file");
    return;
  }
  state.SetLabel(kFiles[state.range(0)]);
  MlwMemoryManager::Restart();  // no store exists here: a fresh pool and swap file
  MlwMemoryManager::Get().SetMaxMemory(static_cast<int>(state.range(1)));
  bench::RunPicture(state, f, kChunk);
  const MlwMemoryManager& m = MlwMemoryManager::Get();
  state.counters["pool_MB"] = m.FramesInPool() * double(MlwMemoryManager::kFrameBytes) / 1e6;
  state.counters["swap_MB"] = m.SwapSlotsUsed() * double(1 << MlwMemoryManager::kSlotShift) / 1e6;
}
BENCHMARK(BM_TiffPicture)->ArgsProduct({{0, 1, 2, 3}, {1024, 65536}})->Unit(benchmark::kMillisecond);

// The LZW decoder alone on the strips of rgb_lzw2.tif, rows thrown away.
class DroppingLzw : public MlwLzw {
 public:
  using MlwLzw::MlwLzw;
  long rows = 0;
  void OutputRow(unsigned char*) override { ++rows; }
};

uint32_t Get(const std::vector<unsigned char>& b, size_t at, int n) {
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | (at + size_t(i) < b.size() ? b[at + size_t(i)] : 0);
  return v;
}

// (offset, size) of each strip of a little-endian file whose arrays are LONG values.
std::vector<std::pair<uint32_t, uint32_t>> Strips(const std::vector<unsigned char>& b) {
  std::vector<uint32_t> offsets, counts;
  const uint32_t dir = Get(b, 4, 4);
  const uint32_t n = Get(b, dir, 2);
  uint32_t width = 0, samples = 1;
  for (uint32_t i = 0; i < n; ++i) {
    const size_t e = dir + 2 + 12 * size_t(i);
    const uint32_t tag = Get(b, e, 2), type = Get(b, e + 2, 2), count = Get(b, e + 4, 4);
    if (tag == 256) width = Get(b, e + 8, type == 3 ? 2 : 4);
    if (tag == 277) samples = Get(b, e + 8, 2);
    if ((tag != 273 && tag != 279) || type != 4) continue;
    const uint32_t at = count == 1 ? uint32_t(e + 8) : Get(b, e + 8, 4);
    for (uint32_t k = 0; k < count; ++k) (tag == 273 ? offsets : counts).push_back(Get(b, at + 4 * k, 4));
  }
  std::vector<std::pair<uint32_t, uint32_t>> strips;
  for (size_t i = 0; i < offsets.size() && i < counts.size(); ++i) strips.push_back({offsets[i], counts[i]});
  strips.push_back({width * samples, 0});  // the row length, last
  return strips;
}

void BM_LzwDecoder(benchmark::State& state) {
  const auto& f = File(2);
  if (f.empty()) {
    state.SkipWithError("no file");
    return;
  }
  auto strips = Strips(f);
  const int rowLength = static_cast<int>(strips.back().first);
  strips.pop_back();
  size_t out = 0;
  for (auto _ : state) {
    out = 0;
    for (auto [offset, size] : strips) {
      if (uint64_t(offset) + size > f.size()) continue;
      DroppingLzw d(rowLength, MlwLzw::kTiff, 8);
      d.Decompress(f.data() + offset, size);
      out += size_t(d.rows) * size_t(rowLength);
    }
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(out));
}
BENCHMARK(BM_LzwDecoder)->Unit(benchmark::kMillisecond);

}  // namespace
