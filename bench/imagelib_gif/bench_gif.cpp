// Decoding a large GIF pushed in 4096-byte chunks, as ImgOpenSolo pushes a file. The file is
// MLW_GIF_BENCH_FILE, or the public test picture harvesters.gif.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_decode.h"

namespace {

const std::vector<unsigned char>& File() {
  static const std::vector<unsigned char> bytes =
      bench::ReadFileNamedBy("MLW_GIF_BENCH_FILE", GIF_BENCH_DEFAULT_FILE);
  return bytes;
}

constexpr size_t kChunk = 4096;

void BM_GifReader4096(benchmark::State& state) {
  if (File().empty()) return state.SkipWithError("no GIF file");
  bench::RunReader(state, File(), kChunk);
}
BENCHMARK(BM_GifReader4096)->Unit(benchmark::kMillisecond);

void BM_GifPicture4096(benchmark::State& state) {
  if (File().empty()) return state.SkipWithError("no GIF file");
  bench::RunPicture(state, File(), kChunk);
}
BENCHMARK(BM_GifPicture4096)->Unit(benchmark::kMillisecond);

}  // namespace
