// Writing a picture as a GIF file through WriteFile. The picture is read once from
// MLW_GIFWRITE_BENCH_8BIT (an 8-bit picture) and MLW_GIFWRITE_BENCH_24BIT (a 24-bit one),
// files any reader of the library takes; the file goes to MLW_GIFWRITE_BENCH_OUT (default
// /tmp), and its size is reported as a counter.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "MarlowImageP.h"
#include "bench_decode.h"
#include "store/MlwImageData.h"

namespace {

// The picture of the file an environment variable names, read once; null without one.
MarlowImageP* Picture(const char* variable) {
  std::vector<unsigned char> data = bench::ReadFileNamedBy(variable);
  if (data.empty()) return nullptr;
  auto* p = new MarlowImageP;
  for (size_t at = 0; at < data.size() && !p->IsDone(); at += 65536)
    p->ReadImage(data.data() + at, static_cast<unsigned>(std::min<size_t>(65536, data.size() - at)));
  if (!p->GetStore() || !p->IsDone()) {
    std::fprintf(stderr, "%s: not a picture\n", variable);
    delete p;
    return nullptr;
  }
  return p;
}

std::string OutPath(const char* name) {
  const char* dir = std::getenv("MLW_GIFWRITE_BENCH_OUT");
  return std::string(dir && *dir ? dir : "/tmp") + "/" + name;
}

void Write(benchmark::State& state, const char* variable, const char* name, int interlaced) {
  static std::unique_ptr<MarlowImageP> eight(Picture("MLW_GIFWRITE_BENCH_8BIT"));
  static std::unique_ptr<MarlowImageP> truecolour(Picture("MLW_GIFWRITE_BENCH_24BIT"));
  MarlowImageP* p = std::string(variable) == "MLW_GIFWRITE_BENCH_8BIT" ? eight.get() : truecolour.get();
  if (!p) {
    state.SkipWithError("no picture: set the variable");
    return;
  }
  const std::string out = OutPath(name);
  for (auto _ : state) {
    if (!p->WriteFile(out.c_str(), MlwImageGif, interlaced)) state.SkipWithError("WriteFile failed");
  }
  struct stat st {};
  stat(out.c_str(), &st);
  state.counters["bytes"] = static_cast<double>(st.st_size);
  state.counters["pixels"] = static_cast<double>(p->GetStore()->m_width) * p->GetStore()->m_height;
}

void BM_Write8Bit(benchmark::State& state) { Write(state, "MLW_GIFWRITE_BENCH_8BIT", "bench8.gif", 0); }
void BM_Write8BitInterlaced(benchmark::State& state) {
  Write(state, "MLW_GIFWRITE_BENCH_8BIT", "bench8i.gif", 1);
}
void BM_Write24Bit(benchmark::State& state) { Write(state, "MLW_GIFWRITE_BENCH_24BIT", "bench24.gif", 0); }

BENCHMARK(BM_Write8Bit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Write8BitInterlaced)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Write24Bit)->Unit(benchmark::kMillisecond);

}  // namespace
