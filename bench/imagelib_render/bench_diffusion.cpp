// Error diffusion alone, per pixel: the 24-bit rows of a 4000 x 3000 picture converted for
// an 8-bit display with the default table, the cube and the optimized palette (the palette
// computed from the picture and the rows diffused onto it), and for a 4-bit display. Each
// row is copied into the scratch row first, as the rendering does. compare_diffusion.py
// times libjpeg-turbo's quantizers on the same picture beside it.
//
//   imagelib_diffusion_bench [benchmark options]
//   imagelib_diffusion_bench --write-ppm FILE   writes the picture and exits
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench_picture.h"
#include "colour/MlwFSDither.h"
#include "colour/MlwFixedPalettes.h"
#include "colour/MlwOptimizedPalette.h"
#include "display/MlwRowConvert.h"

namespace {

using bench::Channel;
using bench::kHeight;
using bench::kWidth;

// Rows in the pixel store's format: blue, green, red.
const std::vector<std::vector<unsigned char>>& Rows() {
  static const std::vector<std::vector<unsigned char>> rows = [] {
    std::vector<std::vector<unsigned char>> r(kHeight, std::vector<unsigned char>(kWidth * 3 + 4));
    for (int y = 0; y < kHeight; y++)
      for (int x = 0; x < kWidth; x++)
        for (int c = 0; c < 3; c++) r[y][3 * x + 2 - c] = Channel(x, y, c);
    return r;
  }();
  return rows;
}

MlwPixelRows PixelRows() {
  MlwPixelRows p{};
  p.width = kWidth;
  p.height = kHeight;
  p.depth = 24;
  p.firstRow = 0;
  p.rowCount = kHeight;
  p.context = const_cast<std::vector<std::vector<unsigned char>>*>(&Rows());
  p.GetRow = [](void* c, int y) -> const unsigned char* {
    return (*static_cast<std::vector<std::vector<unsigned char>>*>(c))[y].data();
  };
  return p;
}

void PerPixel(benchmark::State& state) {
  state.counters["ns_per_px"] = benchmark::Counter(
      (double)kWidth * kHeight, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// One picture's rows through a conversion, with a fresh diffusion state.
template <class Convert>
void Diffuse(MlwRowContext& c, std::vector<unsigned char>& scratch, Convert convert) {
  MlwFSDither* state = nullptr;
  c.state = &state;
  c.row = scratch.data();
  for (const auto& row : Rows()) {
    std::memcpy(scratch.data(), row.data(), (size_t)kWidth * 3);
    convert(c, kWidth, 0, kWidth);
  }
  benchmark::DoNotOptimize(scratch.data());
  delete state;
}

MlwRowContext Context(int rowBits, int dither, MlwPaletteKind kind, int background) {
  MlwRowContext c{};
  c.depth = 24;
  c.complete = 1;
  c.rowBits = rowBits;
  c.background = background;
  c.ditherType = dither;
  c.paletteKind = kind;
  return c;
}

void BM_DiffuseDefaultTable(benchmark::State& state) {
  std::vector<unsigned char> scratch(kWidth * 3 + 4);
  MlwRowContext c = Context(8, 2, MlwPaletteFixed, kMlwDefaultWhite);
  for (auto _ : state) Diffuse(c, scratch, MlwDitherRowTo8);
  PerPixel(state);
}
BENCHMARK(BM_DiffuseDefaultTable)->Unit(benchmark::kMillisecond);

void BM_DiffuseCube(benchmark::State& state) {
  std::vector<unsigned char> scratch(kWidth * 3 + 4);
  MlwRowContext c = Context(8, 3, MlwPaletteFixed, kMlwCubeWhite);
  for (auto _ : state) Diffuse(c, scratch, MlwDitherRowTo8);
  PerPixel(state);
}
BENCHMARK(BM_DiffuseCube)->Unit(benchmark::kMillisecond);

// The palette of 236 colours is computed from the picture in every iteration, as
// libjpeg's two-pass quantizer computes its own.
void BM_DiffuseOptimized(benchmark::State& state) {
  std::vector<unsigned char> scratch(kWidth * 3 + 4);
  for (auto _ : state) {
    MlwOptimizedPalette palette(PixelRows(), MlwOptimizedPalette::kDisplayColors);
    MlwRowContext c = Context(8, 1, MlwPaletteOptimized, palette.m_whiteIndex);
    c.optimized = &palette;
    Diffuse(c, scratch, MlwDitherRowTo8);
  }
  PerPixel(state);
}
BENCHMARK(BM_DiffuseOptimized)->Unit(benchmark::kMillisecond);

void BM_DiffuseVga16(benchmark::State& state) {
  std::vector<unsigned char> scratch(kWidth * 3 + 4);
  MlwRowContext c = Context(4, 2, MlwPaletteFixed, kMlwVga16White);
  for (auto _ : state) Diffuse(c, scratch, MlwDitherRowTo4);
  PerPixel(state);
}
BENCHMARK(BM_DiffuseVga16)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (int written = bench::WritePpmIfAsked(argc, argv); written >= 0) return written;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Rows();  // the picture is made before any timing
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
