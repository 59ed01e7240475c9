// Test helpers for the outputs (GIF writer, PostScript, direct drawing): picture objects
// built straight from pixels, their colours, netpbm files of them and outside decodes.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "MarlowImageP.h"
#include "store/MlwImageData.h"
#include "tw_testing/bytes.h"
#include "tw_testing/picture_feed.h"
#include "tw_testing/pnm.h"
#include "tw_testing/tools.h"

namespace outtest {

using tw_testing::Bytes;

// A complete picture of the given size, depth and palette; value(x, y) gives each pixel's
// value (palette index or grey level), or for 24 bits 0xRRGGBB.
inline void Fill(MarlowImageP& p, int width, int height, int depth, const std::vector<MlwColor>& palette,
                 const std::function<unsigned(int, int)>& value) {
  MlwImageData* store = new MlwImageData(width, height, depth, static_cast<int>(palette.size()));
  store->AddRef();
  p.SetStores(store, nullptr);
  MlwImageData::Release(store);
  for (size_t i = 0; i < palette.size(); ++i) p.GetStore()->m_palette[i] = palette[i];
  for (int y = 0; y < height; ++y) {
    unsigned char* row = p.GetStore()->AccessRow(y, true);
    ASSERT_NE(row, nullptr);
    std::memset(row, 0, static_cast<size_t>(p.GetStore()->m_rowBytes));
    for (int x = 0; x < width; ++x) {
      const unsigned v = value(x, y);
      if (depth == 24) {
        row[3 * x] = static_cast<unsigned char>(v);
        row[3 * x + 1] = static_cast<unsigned char>(v >> 8);
        row[3 * x + 2] = static_cast<unsigned char>(v >> 16);
      } else {
        const int bit = x * depth;
        row[bit / 8] |= static_cast<unsigned char>((v & ((1u << depth) - 1)) << (8 - depth - bit % 8));
      }
    }
  }
  p.GetStore()->m_firstLoadedRow = 0;
  p.GetStore()->m_loadedRowCount = height;
  p.GetStore()->m_complete = 1;
}

// The stored value of pixel (x, y).
inline unsigned Value(MlwImageData& s, int x, int y) {
  const unsigned char* row = s.AccessRow(y, false);
  if (s.m_depth == 24) return unsigned(row[3 * x + 2]) << 16 | unsigned(row[3 * x + 1]) << 8 | row[3 * x];
  const int bit = x * s.m_depth;
  return (row[bit / 8] >> (8 - s.m_depth - bit % 8)) & ((1u << s.m_depth) - 1);
}

// The colour a viewer shows for a value: its palette entry (entry 0 beyond the palette),
// the grey ramp of the depth without a palette, the colour itself at 24 bits.
inline MlwColor ColourOf(const MlwImageData& s, unsigned v) {
  if (s.m_depth == 24)
    return MlwColor{static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 8),
                    static_cast<unsigned char>(v)};
  if (s.m_paletteCount > 0) return s.m_palette[v < unsigned(s.m_paletteCount) ? v : 0];
  const unsigned g = v * 255 / ((1u << s.m_depth) - 1);
  return MlwColor{static_cast<unsigned char>(g), static_cast<unsigned char>(g),
                  static_cast<unsigned char>(g)};
}

// Every pixel's colour, rows top first, as red, green, blue bytes.
inline Bytes Colours(MlwImageData& s) {
  Bytes out;
  for (int y = 0; y < s.m_height; ++y)
    for (int x = 0; x < s.m_width; ++x) {
      MlwColor c = ColourOf(s, Value(s, x, y));
      out.insert(out.end(), {c.red, c.green, c.blue});
    }
  return out;
}

// The picture's colours as a binary PPM file.
inline void WritePpm(const std::filesystem::path& file, int width, int height, const Bytes& rgb) {
  std::string head = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  Bytes b(head.begin(), head.end());
  b.insert(b.end(), rgb.begin(), rgb.end());
  tw_testing::WriteFileBytes(file, b);
}

// A netpbm file as red, green, blue bytes; empty when it is not one.
inline Bytes PnmRgb(const std::filesystem::path& file, int* width = nullptr, int* height = nullptr) {
  tw_testing::Pnm p = tw_testing::ParsePnm(tw_testing::ReadFileBytes(file));
  if (!p.ok) return {};
  if (width) *width = p.width;
  if (height) *height = p.height;
  Bytes out;
  out.reserve(p.pixels.size() * 3);
  for (auto& px : p.pixels) out.insert(out.end(), {px.red, px.green, px.blue});
  return out;
}

// Reads a picture file through a picture object, fed in chunks of 4096 bytes.
inline void Read(MarlowImageP& p, const Bytes& data) {
  for (size_t at = 0; at < data.size(); at += 4096) {
    Bytes chunk(data.begin() + long(at), data.begin() + long(std::min(data.size(), at + 4096)));
    p.ReadImage(chunk.data(), static_cast<unsigned>(chunk.size()));
  }
}

// ImageMagick's PSNR of two pictures in dB (a large value for identical ones); -1 when the
// comparison cannot be made.
inline double Psnr(const std::filesystem::path& a, const std::filesystem::path& b) {
  auto out = b.string() + ".psnr";
  tw_testing::RunCommand("compare -metric PSNR " + tw_testing::ShellQuote(a.string()) + " " +
                         tw_testing::ShellQuote(b.string()) + " null: 2>" + tw_testing::ShellQuote(out));
  Bytes t = tw_testing::ReadFileBytes(out);
  std::string s(t.begin(), t.end());
  if (s.rfind("inf", 0) == 0) return 1000;
  double v = -1;
  if (std::sscanf(s.c_str(), "%lf", &v) != 1) return -1;
  return v;
}

}  // namespace outtest
