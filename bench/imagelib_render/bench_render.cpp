// Rendering a 4000 x 3000 24-bit picture for displays of 8 (fixed and optimized palettes),
// 4, 1 and 32 bits at zooms 1, 0.5 and 0.48; rendering while the picture arrives in
// 4096-byte chunks; a 10-pixel pan of a 1920 x 1080 window. Each benchmark reports
// ns_per_px: nanoseconds per window pixel rendered (per picture pixel for the progressive
// load, which decodes and renders every pixel once).
//
//   imagelib_render_bench [benchmark options]
//   imagelib_render_bench --write-ppm FILE   writes the picture for compare.py and exits
#include <benchmark/benchmark.h>

#include <MarlowImage.h>
#include <tw/twgdi.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_picture.h"

namespace {

using bench::Channel;
using bench::kHeight;
using bench::kWidth;

const std::vector<unsigned char>& PictureFile() {
  static std::vector<unsigned char> file = [] {
    const int rowBytes = (kWidth * 3 + 3) & ~3;
    std::vector<unsigned char> v(54 + (size_t)rowBytes * kHeight, 0);
    auto put32 = [&](size_t at, uint32_t x) {
      for (int i = 0; i < 4; i++) v[at + i] = (unsigned char)(x >> (8 * i));
    };
    v[0] = 'B';
    v[1] = 'M';
    put32(2, (uint32_t)v.size());
    put32(10, 54);
    put32(14, 40);
    put32(18, kWidth);
    put32(22, (uint32_t)-kHeight);  // top-down
    v[26] = 1;
    v[28] = 24;
    for (int y = 0; y < kHeight; y++) {
      unsigned char* row = v.data() + 54 + (size_t)y * rowBytes;
      for (int x = 0; x < kWidth; x++) {
        row[3 * x] = Channel(x, y, 2);
        row[3 * x + 1] = Channel(x, y, 1);
        row[3 * x + 2] = Channel(x, y, 0);
      }
    }
    return v;
  }();
  return file;
}

struct Screen {
  HDC dc;
  explicit Screen(int bpp) {
    TwSetDisplayFormat(bpp, 1);
    dc = GetDC(nullptr);
  }
  ~Screen() { ReleaseDC(nullptr, dc); }
};

// A decoded picture; frames enough to hold it, so that the swap file is not measured.
void Load(MarlowImage& picture, size_t chunk = 1 << 30) {
  picture.SetMaxMemory(64 * 700);
  const auto& file = PictureFile();
  for (size_t at = 0; at < file.size() && !picture.IsDone(); at += chunk)
    picture.ReadImage(const_cast<unsigned char*>(file.data() + at),
                      (unsigned)std::min(chunk, file.size() - at));
}

void PerPixel(benchmark::State& state, double pixels) {
  state.counters["ns_per_px"] =
      benchmark::Counter(pixels, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// args: display bits, dither type, zoom x 100
void BM_Render(benchmark::State& state) {
  const int bpp = (int)state.range(0);
  const MlwDitherType dither = (MlwDitherType)state.range(1);
  const double zoom = state.range(2) / 100.0;
  Screen screen(bpp);
  MarlowImage picture;
  Load(picture);
  picture.SetDither(dither);
  picture.SetZoom(zoom);
  const int w = (int)(kWidth * zoom + 0.5), h = (int)(kHeight * zoom + 0.5);
  picture.SetWindow(w, h);
  picture.GetBitmap(MlwDisplay{screen.dc});
  for (auto _ : state) {
    if (dither == MlwDitherOptimized) {
      // The palette is computed afresh each time, as a change of dither does.
      picture.SetDither(MlwDitherFixed);
      picture.SetDither(MlwDitherOptimized);
    } else {
      picture.RebuildImage();
    }
    benchmark::DoNotOptimize(picture.GetBitmap(MlwDisplay{screen.dc}));
  }
  PerPixel(state, (double)w * h);
}

void RenderArgs(benchmark::internal::Benchmark* b) {
  for (int zoom : {100, 50, 48}) {
    b->Args({8, MlwDitherFixed, zoom});
    b->Args({8, MlwDitherOptimized, zoom});
    b->Args({4, MlwDitherFixed, zoom});
    b->Args({1, MlwDitherFixed, zoom});
    b->Args({32, MlwDitherFixed, zoom});
  }
  b->ArgNames({"bpp", "dither", "zoom%"});
}
BENCHMARK(BM_Render)->Apply(RenderArgs)->Unit(benchmark::kMillisecond)->Iterations(3);

// The picture arrives in 4096-byte chunks; the display is brought up to date after each.
void BM_Progressive(benchmark::State& state) {
  Screen screen((int)state.range(0));
  for (auto _ : state) {
    MarlowImage picture;
    picture.SetMaxMemory(64 * 700);
    const auto& file = PictureFile();
    for (size_t at = 0; at < file.size() && !picture.IsDone(); at += 4096) {
      picture.ReadImage(const_cast<unsigned char*>(file.data() + at),
                        (unsigned)std::min<size_t>(4096, file.size() - at));
      if (picture.IsInfoValid()) benchmark::DoNotOptimize(picture.GetBitmap(MlwDisplay{screen.dc}));
    }
  }
  PerPixel(state, (double)kWidth * kHeight);
}
BENCHMARK(BM_Progressive)->Arg(8)->Arg(32)->ArgName("bpp")->Unit(benchmark::kMillisecond)->Iterations(3);

// Decoding alone, for subtracting from the progressive figure.
void BM_DecodeOnly(benchmark::State& state) {
  for (auto _ : state) {
    MarlowImage picture;
    picture.SetMaxMemory(64 * 700);
    const auto& file = PictureFile();
    for (size_t at = 0; at < file.size() && !picture.IsDone(); at += 4096)
      picture.ReadImage(const_cast<unsigned char*>(file.data() + at),
                        (unsigned)std::min<size_t>(4096, file.size() - at));
  }
  PerPixel(state, (double)kWidth * kHeight);
}
BENCHMARK(BM_DecodeOnly)->Unit(benchmark::kMillisecond)->Iterations(3);

// A 1920 x 1080 window panned by 10 pixels: one scroll and a 10-column strip. Compared
// with rendering the same window in full.
void BM_Pan(benchmark::State& state) {
  const bool full = state.range(1) != 0;
  Screen screen((int)state.range(0));
  MarlowImage picture;
  Load(picture);
  picture.SetWindow(1920, 1080);
  picture.SetPan(500, 500);
  picture.GetBitmap(MlwDisplay{screen.dc});
  picture.GetBitmap(MlwDisplay{screen.dc});
  int step = 0;
  for (auto _ : state) {
    step ^= 1;
    picture.SetPan(500 + 10 * step, 500);
    if (full) picture.RebuildImage();
    benchmark::DoNotOptimize(picture.GetBitmap(MlwDisplay{screen.dc}));
  }
  PerPixel(state, 1920.0 * 1080);
}
BENCHMARK(BM_Pan)
    ->Args({8, 0})
    ->Args({8, 1})
    ->Args({32, 0})
    ->Args({32, 1})
    ->ArgNames({"bpp", "full"})
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (int written = bench::WritePpmIfAsked(argc, argv); written >= 0) return written;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
