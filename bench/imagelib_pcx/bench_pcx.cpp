// Decoding a large PCX file (MLW_PCX_BENCH_FILE) pushed in chunks of 1 MiB: the reader alone,
// and the whole road into the pixel store.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_decode.h"

namespace {

const std::vector<unsigned char>& File() {
  static const std::vector<unsigned char> bytes = bench::ReadFileNamedBy("MLW_PCX_BENCH_FILE");
  return bytes;
}

constexpr size_t kChunk = 1 << 20;

void BM_PcxReader(benchmark::State& state) {
  if (File().empty()) return state.SkipWithError("no PCX file");
  bench::RunReader(state, File(), kChunk);
}
BENCHMARK(BM_PcxReader)->Unit(benchmark::kMillisecond);

void BM_PcxPicture(benchmark::State& state) {
  if (File().empty()) return state.SkipWithError("no PCX file");
  bench::RunPicture(state, File(), kChunk);
}
BENCHMARK(BM_PcxPicture)->Unit(benchmark::kMillisecond);

}  // namespace
