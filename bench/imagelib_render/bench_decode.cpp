// Decoding alone: a picture file pushed into a MarlowImage (reader, dispatcher and pixel
// store with the library's default frame pool, as a host has it) in chunks of 4096 bytes,
// as ImgOpenSolo pushes a file, and of 1 MiB. The file is MLW_DECODE_FILE; compare_decode.sh
// makes BMP and GIF files and times bmptopnm and giftopnm beside it.
#include <benchmark/benchmark.h>

#include <MarlowImage.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

const std::vector<unsigned char>& File() {
  static const std::vector<unsigned char> bytes = [] {
    const char* path = std::getenv("MLW_DECODE_FILE");
    std::vector<unsigned char> b;
    if (path && *path) {
      std::ifstream in(path, std::ios::binary);
      b.assign(std::istreambuf_iterator<char>(in), {});
    }
    return b;
  }();
  return bytes;
}

// args: chunk bytes
void BM_DecodeFile(benchmark::State& state) {
  std::vector<unsigned char> file = File();
  if (file.empty()) {
    state.SkipWithError("MLW_DECODE_FILE names no readable file");
    return;
  }
  const size_t chunk = (size_t)state.range(0);
  long long pixels = 0;
  for (auto _ : state) {
    MarlowImage picture;
    for (size_t at = 0; at < file.size() && !picture.IsDone(); at += chunk)
      picture.ReadImage(file.data() + at, (unsigned)std::min(chunk, file.size() - at));
    if (!picture.IsDone() || !picture.IsValid()) state.SkipWithError("picture not complete");
    pixels = (long long)picture.GetWidth() * picture.GetHeight();
  }
  state.counters["ns_per_px"] = benchmark::Counter(
      (double)pixels, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DecodeFile)->Arg(4096)->Arg(1 << 20)->ArgName("chunk")->Unit(benchmark::kMillisecond);

}  // namespace
