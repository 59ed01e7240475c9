// Test helpers for the GIF reader: a builder for hand-made GIF files and the comparison with
// giftopnm.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "readers/MlwGifImage.h"
#include "readers/MlwRasterImage.h"
#include "test_lzw_encoder.h"
#include "tw_testing/corpus.h"
#include "tw_testing/pnm.h"
#include "tw_testing/reader_recorder.h"
#include "tw_testing/tools.h"

namespace giftest {

using tw_testing::Bytes;
using tw_testing::Decode;
using tw_testing::DecodeIrregular;
using tw_testing::ParsePnm;
using tw_testing::Pnm;
using tw_testing::PutLE16;
using tw_testing::ReaderRecorder;
using tw_testing::Recording;
using tw_testing::RunCommand;
using tw_testing::StoreRowLength;

// --- hand-made GIF files ---------------------------------------------------------------------

struct GifSpec {
  // Any negative value makes BuildGif write the image's own width or height; 0 is written as a
  // real zero.
  int screenWidth = -1, screenHeight = -1;  // -1: the image's size
  // The header stores bits - 1 in three bits, so a usable table size is 1 to 8.
  int globalBits = 0;                       // table of 2^bits entries; 0: none
  int background = 0;
  std::vector<Bytes> extensions;  // raw blocks placed before the image
  int width = 4, height = 4;
  bool interlaced = false;
  int localBits = 0;
  int minCodeSize = -1;  // -1: from the table size
  // BuildGif copies whole rows by offset when interlaced is set, so this must then hold at least
  // width x height entries.
  Bytes pixels;          // indexes in display order, width x height
  // With this set, pixels is ignored and data must bring its own sub-block lengths and terminator,
  // because BuildGif adds neither.
  bool rawData = false;  // image data given as is (after the code size byte)
  Bytes data;
  bool trailer = true;
  Bytes after;  // bytes after the image data (before the trailer)
};

// The global table (0) and the local one (1) differ only in red, by 100 modulo 256, so using the
// wrong table shows up as a wrong colour. Red wraps: entry 40 of table 0 has 280, stored as 24.
inline MlwColor TableColor(int table, int i) {
  return MlwColor{static_cast<unsigned char>(i * 7 + table * 100), static_cast<unsigned char>(i * 13 + 1),
                  static_cast<unsigned char>(255 - i)};
}

// Splits data into runs of up to 255 bytes, each behind its length, and ends with a zero length.
// 600 bytes become blocks of 255, 255 and 90; empty data gives just the terminator.
inline Bytes SubBlocks(const Bytes& data) {
  Bytes b;
  for (size_t at = 0; at < data.size(); at += 255) {
    size_t n = std::min<size_t>(255, data.size() - at);
    b.push_back(static_cast<unsigned char>(n));
    b.insert(b.end(), data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + n));
  }
  b.push_back(0);
  return b;
}

// Interlaced row order: rows 0, 8, ...; 4, 12, ...; 2, 6, ...; 1, 3, ...
inline std::vector<int> InterlaceOrder(int height) {
  // For height 10 the order is 0, 8, 4, 2, 6, 1, 3, 5, 7, 9. A pass whose first row is beyond the
  // height adds nothing.
  std::vector<int> order;
  const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
  for (int p = 0; p < 4; ++p)
    for (int y = start[p]; y < height; y += step[p]) order.push_back(y);
  return order;
}

// A blockSize other than 4 makes an irregular block whose length byte still matches its contents:
// a shorter one cuts the fields off, a longer one is padded with 0x55.
inline Bytes GraphicControl(int packed, int index, int blockSize = 4) {
  Bytes b{0x21, 0xF9, static_cast<unsigned char>(blockSize)};
  Bytes fields{static_cast<unsigned char>(packed), 0x0A, 0x00, static_cast<unsigned char>(index)};
  for (int i = 0; i < blockSize; ++i) b.push_back(i < 4 ? fields[static_cast<size_t>(i)] : 0x55);
  b.push_back(0);
  return b;
}

inline Bytes BuildGif(const GifSpec& s) {
  Bytes b = {'G', 'I', 'F', '8', '9', 'a'};
  PutLE16(b, s.screenWidth < 0 ? s.width : s.screenWidth);
  PutLE16(b, s.screenHeight < 0 ? s.height : s.screenHeight);
  b.push_back(static_cast<unsigned char>(s.globalBits ? 0x80 | (s.globalBits - 1) : 0));
  b.push_back(static_cast<unsigned char>(s.background));
  b.push_back(0);
  // The test of globalBits is needed because 1 << 0 is 1, which would write one entry for a
  // missing table.
  for (int i = 0; s.globalBits && i < (1 << s.globalBits); ++i) {
    MlwColor c = TableColor(0, i);
    b.insert(b.end(), {c.red, c.green, c.blue});
  }
  for (auto& e : s.extensions) b.insert(b.end(), e.begin(), e.end());
  b.push_back(0x2C);
  PutLE16(b, 0);
  PutLE16(b, 0);
  PutLE16(b, s.width);
  PutLE16(b, s.height);
  // An interlaced image with a 2-bit local table gives 0x40 | 0x80 | 1 = 0xC1.
  b.push_back(
      static_cast<unsigned char>((s.interlaced ? 0x40 : 0) | (s.localBits ? 0x80 | (s.localBits - 1) : 0)));
  for (int i = 0; s.localBits && i < (1 << s.localBits); ++i) {
    MlwColor c = TableColor(1, i);
    b.insert(b.end(), {c.red, c.green, c.blue});
  }
  // The local table takes precedence, as it does for a decoder. The code size is at least 2 even
  // for a two-colour table, as GIF requires.
  int bits = s.localBits ? s.localBits : s.globalBits ? s.globalBits : 2;
  int mcs = s.minCodeSize >= 0 ? s.minCodeSize : std::max(2, bits);
  b.push_back(static_cast<unsigned char>(mcs));
  if (s.rawData) {
    b.insert(b.end(), s.data.begin(), s.data.end());
  } else {
    Bytes stream;
    if (s.interlaced) {
      // Pixels come in display order, so rows are rearranged into file order before encoding.
      for (int y : InterlaceOrder(s.height))
        stream.insert(stream.end(), s.pixels.begin() + long(y) * s.width,
                      s.pixels.begin() + long(y + 1) * s.width);
    } else {
      stream = s.pixels;
    }
    // The encoder gets the same code size as the byte written above, so an overridden minCodeSize
    // stays consistent with the stream.
    Bytes sb = SubBlocks(lzwtest::Encode(stream, mcs));
    b.insert(b.end(), sb.begin(), sb.end());
  }
  b.insert(b.end(), s.after.begin(), s.after.end());
  if (s.trailer) b.push_back(0x3B);
  return b;
}

// Compares a decoded picture with giftopnm's colours and alpha; opaque pixels must have the
// same colour, and the mask must be giftopnm's transparency.
inline void ExpectMatchesGiftopnm(const Recording& r, const std::filesystem::path& gif,
                                  const std::filesystem::path& scratch) {
  auto ppm = scratch / (gif.filename().string() + ".pnm");
  auto alpha = scratch / (gif.filename().string() + ".alpha.pnm");
  // A failed ASSERT only returns from this helper; the calling test carries on.
  ASSERT_TRUE(tw_testing::RunCommand("giftopnm -alphaout=" + alpha.string() + " " + gif.string() + " > " +
                                     ppm.string() + " 2>/dev/null"))
      << gif;
  Pnm colours = ParsePnm(tw_testing::ReadFileBytes(ppm));
  Pnm mask = ParsePnm(tw_testing::ReadFileBytes(alpha));
  ASSERT_TRUE(colours.ok && mask.ok) << gif;
  ASSERT_TRUE(r.header) << gif;
  // The sizes must agree before the loop, which uses one offset for both the colour and the alpha
  // pixels.
  ASSERT_EQ(r.width, colours.width) << gif;
  ASSERT_EQ(r.height, colours.height) << gif;
  int bad = 0, badMask = 0;
  for (int y = 0; y < r.height; ++y)
    for (int x = 0; x < r.width; ++x) {
      size_t i = size_t(y) * size_t(r.width) + size_t(x);
      // giftopnm writes transparent pixels as black in the alpha file, while the recording marks
      // them with 1.
      bool transparent = mask.pixels[i].red == 0;
      if (r.Masked(x, y) != (transparent ? 1 : 0)) ++badMask;
      // The colour beneath a transparent pixel is not compared.
      if (transparent) continue;
      int index = r.Index(x, y);
      // Stops before an index past the palette's end is used for the lookup below.
      ASSERT_LT(index, r.paletteCount);
      const MlwColor& c = r.palette[size_t(index)];
      const tw_testing::PnmPixel& e = colours.pixels[i];
      if (c.red != e.red || c.green != e.green || c.blue != e.blue) ++bad;
    }
  // Mismatches are counted and reported once per picture rather than once per pixel.
  EXPECT_EQ(bad, 0) << gif << ": pixels differing from giftopnm";
  EXPECT_EQ(badMask, 0) << gif << ": mask bits differing from giftopnm's alpha";
}

}  // namespace giftest
