// Decoding a JPEG file pushed in chunks: the reader alone (each row copied once, as the store
// copies it) and the whole road into the pixel store, in 1 MiB chunks (as mlwrender --chunk
// 1048576 pushes a file) and in 4096-byte chunks (as ImgOpenSolo pushes one). The file is
// MLW_JPEG_BENCH_FILE, or the public test picture testorig.jpg.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_decode.h"

namespace {

const std::vector<unsigned char>& File() {
  static const std::vector<unsigned char> bytes =
      bench::ReadFileNamedBy("MLW_JPEG_BENCH_FILE", JPEG_BENCH_DEFAULT_FILE);
  return bytes;
}

void BM_JpegReader(benchmark::State& state) {
  if (File().empty()) return state.SkipWithError("no JPEG file");
  bench::RunReader(state, File(), static_cast<size_t>(state.range(0)));
}
BENCHMARK(BM_JpegReader)->Arg(1 << 20)->Arg(4096)->Unit(benchmark::kMillisecond);

// Picture object, dispatcher, reader and pixel store (with its swap file).
void BM_JpegPicture(benchmark::State& state) {
  if (File().empty()) return state.SkipWithError("no JPEG file");
  bench::RunPicture(state, File(), static_cast<size_t>(state.range(0)));
}
BENCHMARK(BM_JpegPicture)->Arg(1 << 20)->Arg(4096)->Unit(benchmark::kMillisecond);

}  // namespace
