// A picture larger than the frame pool (64 MB, as mlwrender sets it), pushed in 4096-byte
// chunks with a rendering for a 24-bit display after each chunk, as a host shows it while it
// arrives: an uncompressed TIFF with its directory at the end (every file byte is kept until
// the directory comes) and a top-down BMP. Counters: the swap file's bytes read and written
// as multiples of the picture's pixel bytes, and nanoseconds per pixel; 12 and 48 megapixels
// side by side show whether the time grows with the pixels alone.
//
//   imagelib_store_bench [benchmark options]
#include <benchmark/benchmark.h>

#include <MarlowImage.h>
#include <tw/twgdi.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "store/MlwMemoryManager.h"

namespace {

unsigned char Channel(int x, int y, int c) {
  return (unsigned char)((x * (c + 1) + y * (3 - c)) ^ (x >> 5) ^ (y >> 3));
}

void Put16(std::vector<unsigned char>& v, size_t at, uint32_t x) {
  v[at] = (unsigned char)x;
  v[at + 1] = (unsigned char)(x >> 8);
}
void Put32(std::vector<unsigned char>& v, size_t at, uint32_t x) {
  for (int i = 0; i < 4; i++) v[at + i] = (unsigned char)(x >> (8 * i));
}

// Strips of 32 rows first, then the directory, as libtiff writes a file.
std::vector<unsigned char> Tiff(int width, int height) {
  const size_t rowBytes = size_t(width) * 3, pixels = rowBytes * height;
  const int rowsPerStrip = 32, strips = (height + rowsPerStrip - 1) / rowsPerStrip;
  const size_t arrays = 8 + pixels, dir = arrays + 8 * size_t(strips) + 6;
  std::vector<unsigned char> v(dir + 2 + 10 * 12 + 4, 0);
  v[0] = v[1] = 'I';
  v[2] = 42;
  Put32(v, 4, (uint32_t)dir);
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++)
      for (int c = 0; c < 3; c++) v[8 + y * rowBytes + 3 * x + c] = Channel(x, y, c);
  for (int s = 0; s < strips; s++) {
    const int rows = s + 1 < strips ? rowsPerStrip : height - s * rowsPerStrip;
    Put32(v, arrays + 4 * s, (uint32_t)(8 + s * rowsPerStrip * rowBytes));
    Put32(v, arrays + 4 * (strips + s), (uint32_t)(rows * rowBytes));
  }
  const size_t bits = arrays + 8 * size_t(strips);
  for (int c = 0; c < 3; c++) Put16(v, bits + 2 * c, 8);
  struct Entry {
    uint16_t tag, type;
    uint32_t count, value;
  };
  const Entry entries[] = {{256, 4, 1, (uint32_t)width},
                           {257, 4, 1, (uint32_t)height},
                           {258, 3, 3, (uint32_t)bits},
                           {259, 3, 1, 1},
                           {262, 3, 1, 2},
                           {273, 4, (uint32_t)strips, (uint32_t)arrays},
                           {277, 3, 1, 3},
                           {278, 4, 1, (uint32_t)rowsPerStrip},
                           {279, 4, (uint32_t)strips, (uint32_t)(arrays + 4 * strips)},
                           {284, 3, 1, 1}};
  Put16(v, dir, 10);
  for (int i = 0; i < 10; i++) {
    const size_t e = dir + 2 + 12 * i;
    Put16(v, e, entries[i].tag);
    Put16(v, e + 2, entries[i].type);
    Put32(v, e + 4, entries[i].count);
    if (entries[i].type == 3 && entries[i].count == 1)
      Put16(v, e + 8, entries[i].value);
    else
      Put32(v, e + 8, entries[i].value);
  }
  return v;
}

std::vector<unsigned char> Bmp(int width, int height) {
  const size_t rowBytes = (size_t(width) * 3 + 3) & ~size_t(3);
  std::vector<unsigned char> v(54 + rowBytes * height, 0);
  v[0] = 'B';
  v[1] = 'M';
  Put32(v, 2, (uint32_t)v.size());
  Put32(v, 10, 54);
  Put32(v, 14, 40);
  Put32(v, 18, (uint32_t)width);
  Put32(v, 22, (uint32_t)-height);  // top-down
  v[26] = 1;
  v[28] = 24;
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++)
      for (int c = 0; c < 3; c++) v[54 + y * rowBytes + 3 * x + c] = Channel(x, y, 2 - c);
  return v;
}

// args: megapixels (12 or 48, at 4:3), format (0 TIFF, 1 BMP).
void BM_LargerThanPool(benchmark::State& state) {
  const int width = state.range(0) == 48 ? 8000 : 4000, height = width * 3 / 4;
  std::vector<unsigned char> file = state.range(1) == 0 ? Tiff(width, height) : Bmp(width, height);
  state.SetLabel(state.range(1) == 0 ? "TIFF, directory last" : "BMP, top-down");
  TwSetDisplayFormat(24, 1);
  HDC screen = GetDC(nullptr);
  MlwMemoryManager::Restart();  // no store exists here: a fresh pool and swap file
  MlwMemoryManager::Get().SetMaxMemory(64 * 1024);
  const MlwMemoryManager& m = MlwMemoryManager::Get();
  uint64_t read = 0, written = 0;
  constexpr size_t kChunk = 4096;
  for (auto _ : state) {
    const uint64_t read0 = m.SwapBytesRead(), written0 = m.SwapBytesWritten();
    MarlowImage picture;
    for (size_t at = 0; at < file.size() && !picture.IsDone(); at += kChunk) {
      picture.ReadImage(file.data() + at, (unsigned)std::min(kChunk, file.size() - at));
      if (picture.IsInfoValid()) benchmark::DoNotOptimize(picture.GetBitmap(MlwDisplay{screen}));
    }
    if (!picture.IsDone()) state.SkipWithError("picture not complete");
    read = m.SwapBytesRead() - read0;
    written = m.SwapBytesWritten() - written0;
  }
  ReleaseDC(nullptr, screen);
  const double pixelBytes = 3.0 * width * height;
  state.counters["swap_read_x"] = double(read) / pixelBytes;
  state.counters["swap_written_x"] = double(written) / pixelBytes;
  state.counters["ns_per_px"] = benchmark::Counter(
      double(width) * height, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_LargerThanPool)->ArgsProduct({{12, 48}, {0, 1}})->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
