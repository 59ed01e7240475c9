// A picture drawn into its bitmap one row at a time with SetDIBits, the way a picture is
// rendered while it is read: the time per row must not grow with the picture's height.
#include <benchmark/benchmark.h>
#include <tw/twgdi.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// An 8-bit DIB of width x height with a two-colour table, as a GIF's rows arrive.
struct TallDib {
  std::vector<unsigned char> header;
  std::vector<unsigned char> row;
  TallDib(int width, int height) {
    header.assign(sizeof(BITMAPINFOHEADER) + 2 * sizeof(RGBQUAD), 0);
    auto* bi = reinterpret_cast<BITMAPINFO*>(header.data());
    bi->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi->bmiHeader.biWidth = width;
    bi->bmiHeader.biHeight = height;
    bi->bmiHeader.biPlanes = 1;
    bi->bmiHeader.biBitCount = 8;
    bi->bmiHeader.biCompression = BI_RGB;
    bi->bmiHeader.biClrUsed = 2;
    bi->bmiColors[1] = RGBQUAD{255, 255, 255, 0};
    row.assign((size_t(width) + 3) & ~size_t(3), 1);
  }
  const BITMAPINFO* info() const { return reinterpret_cast<const BITMAPINFO*>(header.data()); }
};

void BM_SetDIBitsRowByRow(benchmark::State& state) {
  const int width = int(state.range(0)), height = int(state.range(1));
  TallDib dib(width, height);
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  HBITMAP bm = CreateCompatibleBitmap(screen, width, height);
  ReleaseDC(nullptr, screen);
  if (!bm) return state.SkipWithError("no bitmap");
  for (auto _ : state) {
    for (int y = 0; y < height; ++y)
      if (SetDIBits(dc, bm, UINT(height - 1 - y), 1, dib.row.data(), dib.info(), DIB_RGB_COLORS) != 1)
        return state.SkipWithError("SetDIBits failed");
  }
  state.SetItemsProcessed(state.iterations() * height);  // rows: the rate must stay flat
  DeleteObject(bm);
  DeleteDC(dc);
}
BENCHMARK(BM_SetDIBitsRowByRow)
    ->ArgsProduct({{1, 640}, {1024, 8192, 32768}})
    ->ArgNames({"width", "height"})
    ->Unit(benchmark::kMillisecond);

// A 24-bit picture of 4000 x 3000 into a bitmap of the (24-bit) display, row by row, as the
// display rendering of a true-colour picture does it.
void BM_SetDIBitsTrueColourRowByRow(benchmark::State& state) {
  const int width = int(state.range(0)), height = int(state.range(1));
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = width;
  bi.bmiHeader.biHeight = height;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 24;
  bi.bmiHeader.biCompression = BI_RGB;
  std::vector<unsigned char> row((size_t(width) * 3 + 3) & ~size_t(3));
  for (size_t i = 0; i < row.size(); ++i) row[i] = (unsigned char)(i * 7);
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  HBITMAP bm = CreateCompatibleBitmap(screen, width, height);
  ReleaseDC(nullptr, screen);
  if (!bm) return state.SkipWithError("no bitmap");
  for (auto _ : state) {
    for (int y = 0; y < height; ++y)
      if (SetDIBits(dc, bm, UINT(height - 1 - y), 1, row.data(), &bi, DIB_RGB_COLORS) != 1)
        return state.SkipWithError("SetDIBits failed");
  }
  state.SetItemsProcessed(state.iterations() * height);
  DeleteObject(bm);
  DeleteDC(dc);
}
BENCHMARK(BM_SetDIBitsTrueColourRowByRow)
    ->Args({4000, 3000})
    ->ArgNames({"width", "height"})
    ->Unit(benchmark::kMillisecond);

// A part of each row (from column 1) drawn with StretchDIBits from a one-row DIB, as the
// display rendering draws rows that do not start at the left edge.
void BM_StretchDIBitsPartRows(benchmark::State& state) {
  const int width = int(state.range(0)), height = int(state.range(1));
  TallDib dib(width - 1, 1);
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  HBITMAP bm = CreateCompatibleBitmap(screen, width, height);
  ReleaseDC(nullptr, screen);
  if (!bm) return state.SkipWithError("no bitmap");
  HGDIOBJ old = SelectObject(dc, bm);
  for (auto _ : state) {
    for (int y = 0; y < height; ++y)
      if (StretchDIBits(dc, 1, y, width - 1, 1, 0, 0, width - 1, 1, dib.row.data(), dib.info(),
                        DIB_RGB_COLORS, SRCCOPY) != 1)
        return state.SkipWithError("StretchDIBits failed");
  }
  state.SetItemsProcessed(state.iterations() * height);
  SelectObject(dc, old);
  DeleteObject(bm);
  DeleteDC(dc);
}
BENCHMARK(BM_StretchDIBitsPartRows)
    ->Args({640, 8192})
    ->ArgNames({"width", "height"})
    ->Unit(benchmark::kMillisecond);

// A 4000 x 3000 bitmap of the display's depth written as a BMP file, as a rendering is saved.
void BM_WriteBitmapFile(benchmark::State& state) {
  HDC screen = GetDC(nullptr);
  HBITMAP bm = CreateCompatibleBitmap(screen, 4000, 3000);
  ReleaseDC(nullptr, screen);
  if (!bm) return state.SkipWithError("no bitmap");
  std::string path =
      std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/tw-bench-write.bmp";
  for (auto _ : state)
    if (!TwWriteBitmapFile(bm, path.c_str())) return state.SkipWithError("write failed");
  std::remove(path.c_str());
  DeleteObject(bm);
}
BENCHMARK(BM_WriteBitmapFile)->Unit(benchmark::kMillisecond);

// The same through SetDIBitsToDevice, the picture's whole rectangle given with each line.
void BM_SetDIBitsToDeviceRowByRow(benchmark::State& state) {
  const int width = int(state.range(0)), height = int(state.range(1));
  TallDib dib(width, height);
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  HBITMAP bm = CreateCompatibleBitmap(screen, width, height);
  ReleaseDC(nullptr, screen);
  if (!bm) return state.SkipWithError("no bitmap");
  HGDIOBJ old = SelectObject(dc, bm);
  for (auto _ : state) {
    for (int y = 0; y < height; ++y)
      if (SetDIBitsToDevice(dc, 0, 0, DWORD(width), DWORD(height), 0, 0, UINT(height - 1 - y), 1,
                            dib.row.data(), dib.info(), DIB_RGB_COLORS) != 1)
        return state.SkipWithError("SetDIBitsToDevice failed");
  }
  state.SetItemsProcessed(state.iterations() * height);
  SelectObject(dc, old);
  DeleteObject(bm);
  DeleteDC(dc);
}
BENCHMARK(BM_SetDIBitsToDeviceRowByRow)
    ->ArgsProduct({{1, 640}, {1024, 8192, 32768}})
    ->ArgNames({"width", "height"})
    ->Unit(benchmark::kMillisecond);

}  // namespace
