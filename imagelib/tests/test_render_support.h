// Pictures, displays and read-back for the rendering tests.
#pragma once

#include <gtest/gtest.h>

#include <MarlowImage.h>
#include <tw/twgdi.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "MarlowImageP.h"
#include "store/MlwImageData.h"
#include "MlwImageFile.h"

namespace render_test {

// Three bytes a pixel, black by default, so a freshly sized picture starts out all black.
struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
  bool operator!=(const Rgb& o) const { return !(*this == o); }
};

// The channels are widened to int because a uint8_t would be streamed as a character, which would
// make failure messages unreadable.
inline std::ostream& operator<<(std::ostream& os, const Rgb& c) {
  return os << "(" << int(c.r) << "," << int(c.g) << "," << int(c.b) << ")";
}

const Rgb kWhite{255, 255, 255};

// Rows run from the top down with no padding, so pixel (x, y) sits at y * w + x. Nothing checks
// the bounds in at(), and a default-constructed picture of 0 x 0 stands for a failed read.
struct Pixels {
  int w = 0, h = 0;
  std::vector<Rgb> p;
  Pixels() = default;
  Pixels(int width, int height) : w(width), h(height), p((size_t)width * height) {}
  Rgb& at(int x, int y) { return p[(size_t)y * w + x]; }
  const Rgb& at(int x, int y) const { return p[(size_t)y * w + x]; }
  bool operator==(const Pixels& o) const { return w == o.w && h == o.h && p == o.p; }
};

// The first differing pixel, for failure messages.
inline std::string FirstDifference(const Pixels& a, const Pixels& b) {
  // Sizes come first because the loops below index both pictures by the size of a.
  if (a.w != b.w || a.h != b.h)
    return "sizes " + std::to_string(a.w) + "x" + std::to_string(a.h) + " and " + std::to_string(b.w) + "x" +
           std::to_string(b.h);
  for (int y = 0; y < a.h; y++)
    for (int x = 0; x < a.w; x++)
      if (a.at(x, y) != b.at(x, y)) {
        std::ostringstream os;
        os << "at " << x << "," << y << ": " << a.at(x, y) << " vs " << b.at(x, y);
        return os.str();
      }
  return "none";
}

// A smooth, colourful test picture with some detail.
inline Pixels Colourful(int w, int h) {
  Pixels px(w, h);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      Rgb& c = px.at(x, y);
      // Dividing by w - 1 lets the last column reach exactly 255; a picture one pixel wide divides
      // by 1 instead of 0.
      c.r = (uint8_t)(x * 255 / (w > 1 ? w - 1 : 1));
      c.g = (uint8_t)(y * 255 / (h > 1 ? h - 1 : 1));
      c.b = (uint8_t)(127.5 + 127.5 * std::sin(x / 5.0 + y / 7.0));
      // Inverts green in every fifth diagonal of 8 x 8 blocks, which puts hard edges into the
      // smooth ramps.
      if ((x / 8 + y / 8) % 5 == 0) c.g = (uint8_t)(255 - c.g);
    }
  return px;
}

// ---- BMP files

inline void Put16(std::vector<unsigned char>& v, unsigned x) {
  v.push_back((unsigned char)x);
  v.push_back((unsigned char)(x >> 8));
}
inline void Put32(std::vector<unsigned char>& v, uint32_t x) {
  for (int i = 0; i < 4; i++) v.push_back((unsigned char)(x >> (8 * i)));
}

// A BMP of depth 1, 4, 8 (values index the palette) or 24 (values unused, colours from px).
inline std::vector<unsigned char> Bmp(int w, int h, int depth, const std::vector<Rgb>& palette,
                                      const std::function<int(int, int)>& value, const Pixels* px,
                                      bool topDown = false) {
  // Rows are padded to a multiple of four bytes: 30 pixels at 24 bits are 720 bits, so (720 + 31)
  // / 32 = 23 words, or 92 bytes for 90 bytes of colour.
  const int rowBytes = ((w * depth + 31) / 32) * 4;
  const int colours = depth <= 8 ? (int)palette.size() : 0;
  // The pixels follow the 14-byte file header, the 40-byte information header and four bytes for
  // each palette entry.
  const uint32_t offset = 14 + 40 + 4 * colours;
  std::vector<unsigned char> v;
  v.push_back('B');
  v.push_back('M');
  Put32(v, offset + (uint32_t)rowBytes * h);
  Put32(v, 0);
  Put32(v, offset);
  Put32(v, 40);
  Put32(v, (uint32_t)w);
  // A negative height marks a file whose first row is the top one; the row loop below follows the
  // same flag.
  Put32(v, (uint32_t)(topDown ? -h : h));
  Put16(v, 1);
  Put16(v, (unsigned)depth);
  Put32(v, 0);
  Put32(v, (uint32_t)rowBytes * h);
  Put32(v, 2835);
  Put32(v, 2835);
  Put32(v, (uint32_t)colours);
  Put32(v, 0);
  for (int i = 0; i < colours; i++) {
    v.push_back(palette[i].b);
    v.push_back(palette[i].g);
    v.push_back(palette[i].r);
    v.push_back(0);
  }
  for (int i = 0; i < h; i++) {
    const int y = topDown ? i : h - 1 - i;
    std::vector<unsigned char> row(rowBytes, 0);
    for (int x = 0; x < w; x++) {
      if (depth == 24) {
        const Rgb& c = px->at(x, y);
        row[3 * x] = c.b;
        row[3 * x + 1] = c.g;
        row[3 * x + 2] = c.r;
      } else {
        const int bit = x * depth;
        // Packs from the high bits down: at depth 4, x = 0 shifts by 4 into the high half of the
        // byte and x = 1 by 0 into the low half. A value must fit in depth bits, or its excess
        // bits spoil the pixel to its left.
        row[bit / 8] |= (unsigned char)(value(x, y) << (8 - depth - bit % 8));
      }
    }
    v.insert(v.end(), row.begin(), row.end());
  }
  return v;
}

// The null value function is harmless here, since depth 24 takes its colours from px and doesn't
// call it.
inline std::vector<unsigned char> Bmp24(const Pixels& px, bool topDown = false) {
  return Bmp(px.w, px.h, 24, {}, nullptr, &px, topDown);
}

// The picture an indexed BMP shows.
inline Pixels Expand(int w, int h, const std::vector<Rgb>& palette,
                     const std::function<int(int, int)>& value) {
  // Takes the same palette and value function as Bmp, so the two describe one picture; value must
  // stay inside the palette.
  Pixels px(w, h);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) px.at(x, y) = palette[value(x, y)];
  return px;
}

// ---- netpbm files

inline void WritePpm(const std::filesystem::path& file, const Pixels& px) {
  std::ofstream out(file, std::ios::binary);
  out << "P6\n" << px.w << " " << px.h << "\n255\n";
  for (const Rgb& c : px.p) out.put((char)c.r).put((char)c.g).put((char)c.b);
}

inline Pixels ReadPpm(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string magic;
  int w = 0, h = 0, maxval = 0;
  in >> magic >> w >> h >> maxval;
  // Skips the single whitespace byte after the maximum value; skipping more could swallow pixel
  // bytes that look like whitespace.
  in.get();
  Pixels px;
  // A file that is absent, empty or in another format gives a 0 x 0 picture, which callers notice
  // by comparing sizes.
  if (magic != "P6" || w <= 0 || h <= 0 || maxval != 255) return px;
  px = Pixels(w, h);
  for (Rgb& c : px.p) {
    c.r = (uint8_t)in.get();
    c.g = (uint8_t)in.get();
    c.b = (uint8_t)in.get();
  }
  return px;
}

// Peak signal-to-noise ratio in dB over all three channels; higher means closer. Both pictures
// need the same, non-zero number of pixels. An error of 1 in every channel gives a mean square of
// 1, about 48.1 dB.
inline double Psnr(const Pixels& a, const Pixels& b) {
  double se = 0;
  for (size_t i = 0; i < a.p.size(); i++) {
    const double dr = a.p[i].r - b.p[i].r, dg = a.p[i].g - b.p[i].g, db = a.p[i].b - b.p[i].b;
    se += dr * dr + dg * dg + db * db;
  }
  const double mse = se / (3.0 * a.p.size());
  // Identical pictures would divide by zero, so they score a fixed 99.
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// ---- displays and bitmaps

// The in-memory display in a format; a fresh system palette with each.
struct Display {
  HDC dc = nullptr;
  explicit Display(int bpp) {
    // The format is set before the device context is fetched, so that dc belongs to the display in
    // its new format.
    EXPECT_TRUE(TwSetDisplayFormat(bpp, 1)) << bpp;
    dc = GetDC(nullptr);
  }
  ~Display() { ReleaseDC(nullptr, dc); }
  // Wraps the dc that the destructor releases, so the result is of use only while this Display
  // lives.
  MlwDisplay md() const { return MlwDisplay{dc}; }
};

// What a bitmap shows, in colours.
inline Pixels ReadBack(HBITMAP bitmap) {
  BITMAP bm{};
  if (!bitmap || !GetObjectA(bitmap, sizeof bm, &bm)) return Pixels();
  Pixels px(bm.bmWidth, bm.bmHeight);
  std::vector<unsigned char> buffer(sizeof(BITMAPINFOHEADER) + 256 * 4);
  BITMAPINFO* bi = reinterpret_cast<BITMAPINFO*>(buffer.data());
  bi->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi->bmiHeader.biWidth = bm.bmWidth;
  // The negative height asks for rows from the top down, so that bits and px.p share one index in
  // the copy below.
  bi->bmiHeader.biHeight = -bm.bmHeight;
  bi->bmiHeader.biPlanes = 1;
  bi->bmiHeader.biBitCount = 32;
  bi->bmiHeader.biCompression = BI_RGB;
  // At 32 bits a pixel the rows need no padding, so width times height words hold the whole
  // bitmap.
  std::vector<uint32_t> bits((size_t)bm.bmWidth * bm.bmHeight);
  HDC dc = GetDC(nullptr);
  GetDIBits(dc, bitmap, 0, (UINT)bm.bmHeight, bits.data(), bi, DIB_RGB_COLORS);
  ReleaseDC(nullptr, dc);
  for (size_t i = 0; i < bits.size(); i++)
    px.p[i] = Rgb{(uint8_t)(bits[i] >> 16), (uint8_t)(bits[i] >> 8), (uint8_t)bits[i]};
  return px;
}

// Paints a whole bitmap one colour, to see afterwards which pixels a rendering wrote.
inline void Paint(HBITMAP bitmap, Rgb colour) {
  BITMAP bm{};
  GetObjectA(bitmap, sizeof bm, &bm);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, bitmap);
  HBRUSH brush = CreateSolidBrush(RGB(colour.r, colour.g, colour.b));
  RECT r = {0, 0, bm.bmWidth, bm.bmHeight};
  FillRect(dc, &r, brush);
  // The bitmap must leave the context before others can select it or read its bits. The brush was
  // passed to FillRect without being selected, so it can be deleted straight away.
  SelectObject(dc, old);
  DeleteObject(brush);
  DeleteDC(dc);
}

// ---- pictures

// Pushes a file into a picture in chunks; after each chunk, once the header is known,
// calls between (for a rendering while the picture arrives).
template <class Picture>
void Push(Picture& picture, const std::vector<unsigned char>& file, size_t chunk,
          const std::function<void()>& between = nullptr) {
  // Stops early once the picture reports that it is done, leaving any trailing bytes unsent. The
  // chunk must not be 0, or the loop would not advance; one larger than the file sends everything
  // in one call.
  for (size_t at = 0; at < file.size() && !picture.IsDone(); at += chunk) {
    const size_t n = std::min(chunk, file.size() - at);
    picture.ReadImage(const_cast<unsigned char*>(file.data() + at), (unsigned)n);
    if (between && picture.IsInfoValid()) between();
  }
}

// A picture object whose store is filled directly: depths, palettes, masks and pixel
// values that no reader delivers.
inline std::unique_ptr<MarlowImageP> Synthetic(int w, int h, int depth, const std::vector<Rgb>& palette,
                                               const std::function<int(int, int)>& value,
                                               const Pixels* px = nullptr,
                                               const std::function<int(int, int)>& transparent = nullptr) {
  // Both stores are held by a reference taken here until the picture has been given them.
  MlwImageData* store = new MlwImageData(w, h, depth, (int)palette.size());
  store->AddRef();
  MlwImageData* mask = nullptr;
  for (size_t i = 0; i < palette.size(); i++)
    store->m_palette[i] = MlwColor{palette[i].r, palette[i].g, palette[i].b};
  for (int y = 0; y < h; y++) {
    unsigned char* row = store->AccessRow(y, true);
    // Clears the row first, because indexed pixels are ORed in and padding bytes are not written
    // at all.
    std::memset(row, 0, (size_t)store->m_rowBytes);
    for (int x = 0; x < w; x++) {
      if (depth == 24) {
        row[3 * x] = px->at(x, y).b;
        row[3 * x + 1] = px->at(x, y).g;
        row[3 * x + 2] = px->at(x, y).r;
      } else {
        const int bit = x * depth;
        row[bit / 8] |= (unsigned char)(value(x, y) << (8 - depth - bit % 8));
      }
    }
  }
  // No reader runs to record progress, so the store is marked by hand as holding all rows from 0
  // to h - 1.
  store->m_firstLoadedRow = 0;
  store->m_loadedRowCount = h;
  store->m_complete = 1;
  if (transparent) {
    // The mask is a one-bit store of the same size, in which a set bit, shown white, means
    // transparent. Pixel x = 10 sets 0x80 >> 2 = 0x20 in byte 1.
    mask = new MlwImageData(w, h, 1, 2);
    mask->AddRef();
    mask->m_palette[0] = MlwColor{0, 0, 0};
    mask->m_palette[1] = MlwColor{255, 255, 255};
    for (int y = 0; y < h; y++) {
      unsigned char* row = mask->AccessRow(y, true);
      std::memset(row, 0, (size_t)mask->m_rowBytes);
      for (int x = 0; x < w; x++)
        if (transparent(x, y)) row[x / 8] |= (unsigned char)(0x80 >> (x % 8));
    }
    mask->m_complete = 1;
  }
  auto p = std::make_unique<MarlowImageP>();
  p->SetWindow(w, h);
  p->SetStores(store, mask);
  // Gives back the references taken above, only after SetStores has been called; mask is still
  // null when no transparent function was passed.
  MlwImageData::Release(store);
  MlwImageData::Release(mask);
  return p;
}

}  // namespace render_test
