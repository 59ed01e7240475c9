// Test helpers for the GIF reader: a dispatcher that records what the reader announces, a
// builder for hand-made GIF files, and PNM reading for comparisons with giftopnm.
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

namespace giftest {

using Bytes = std::vector<unsigned char>;

// What the reader told its owner, in order, and the picture those calls build.
struct Recording {
  bool header = false;
  int width = 0, height = 0, depth = 0, paletteCount = 0, hasMask = 0, topDown = 0;
  std::vector<MlwColor> palette;
  // One entry per AddRow: 'R' row (with mask when the reader has one) or 'S' skip.
  std::string calls;
  std::vector<Bytes> rows;     // row bytes, store row length, per 'R'
  std::vector<Bytes> masks;    // mask bytes per 'R', when there is a mask
  std::vector<int> positions;  // row position of each AddRow
  std::vector<int> passes;     // pass of each AddRow
  // The picture after every call, as the pixel store would hold it.
  std::vector<Bytes> image, mask;
  std::vector<int> written;  // times each row was written
  int valid = 0, done = 0;
  MlwImageType type = MlwImageUnknown;
  bool readerCreated = false;

  bool operator==(const Recording& o) const {
    return header == o.header && width == o.width && height == o.height && depth == o.depth &&
           paletteCount == o.paletteCount && hasMask == o.hasMask && calls == o.calls && rows == o.rows &&
           masks == o.masks && valid == o.valid && done == o.done && palette.size() == o.palette.size() &&
           (palette.empty() ||
            std::memcmp(palette.data(), o.palette.data(), palette.size() * sizeof(MlwColor)) == 0);
  }

  // Colour index of pixel (x, y) of the stored picture.
  int Index(int x, int y) const {
    const Bytes& r = image[static_cast<size_t>(y)];
    if (depth == 8) return r[static_cast<size_t>(x)];
    if (depth == 4) return (r[static_cast<size_t>(x / 2)] >> ((x & 1) ? 0 : 4)) & 15;
    return (r[static_cast<size_t>(x / 8)] >> (7 - (x & 7))) & 1;
  }
  int Masked(int x, int y) const {
    if (mask.empty()) return 0;
    return (mask[static_cast<size_t>(y)][static_cast<size_t>(x / 8)] >> (7 - (x & 7))) & 1;
  }
};

inline int StoreRowLength(int width, int depth) {
  long long bytes = (static_cast<long long>(width) * depth + 7) / 8;
  return static_cast<int>((bytes + 3) & ~3LL);
}

class Recorder : public MlwRasterImage {
 public:
  Recording rec;
  int position = 0, pass = 0;

  void HeaderReady() override {
    EXPECT_FALSE(rec.header) << "HeaderReady twice";
    rec.header = true;
    rec.width = GetWidth();
    rec.height = GetHeight();
    rec.depth = GetDepth();
    rec.paletteCount = GetNumPalette();
    rec.hasMask = HasMask();
    rec.topDown = IsTopDown();
    const MlwColor* p = GetPalette();
    if (p) rec.palette.assign(p, p + rec.paletteCount);
    EXPECT_EQ(IsValid(), 1);
    rec.image.assign(static_cast<size_t>(rec.height),
                     Bytes(static_cast<size_t>(StoreRowLength(rec.width, rec.depth)), 0));
    if (rec.hasMask)
      rec.mask.assign(static_cast<size_t>(rec.height),
                      Bytes(static_cast<size_t>(StoreRowLength(rec.width, 1)), 0));
    rec.written.assign(static_cast<size_t>(rec.height), 0);
  }

  void AddRow(const unsigned char* row, const unsigned char* maskRow) override {
    ASSERT_TRUE(rec.header) << "row before header";
    ASSERT_LT(position, rec.height);
    rec.positions.push_back(position);
    rec.passes.push_back(pass);
    if (row) {
      rec.calls += 'R';
      size_t n = static_cast<size_t>(StoreRowLength(rec.width, rec.depth));
      Bytes r(n);
      CopyRow(r.data(), row, static_cast<unsigned>(n));
      rec.rows.push_back(r);
      rec.image[static_cast<size_t>(position)] = r;
      ++rec.written[static_cast<size_t>(position)];
      if (rec.hasMask) {
        EXPECT_NE(maskRow, nullptr);
        if (maskRow) {
          size_t m = static_cast<size_t>(StoreRowLength(rec.width, 1));
          Bytes mr(m);
          CopyMaskRow(mr.data(), maskRow, static_cast<unsigned>(m));
          rec.masks.push_back(mr);
          rec.mask[static_cast<size_t>(position)] = mr;
        }
      } else {
        EXPECT_EQ(maskRow, nullptr);
      }
    } else {
      EXPECT_EQ(maskRow, nullptr);
      rec.calls += 'S';
    }
    if (++position == rec.height) {
      position = 0;
      ++pass;
    }
  }

  void Feed(const unsigned char* data, size_t length) {
    ProcessData(data, static_cast<unsigned>(length));
    rec.readerCreated = m_reader != nullptr;
    rec.type = m_type;
  }
  Recording Finish() {
    rec.valid = IsValid();
    rec.done = IsDone();
    return rec;
  }
};

// Feeds data in pieces of `piece` bytes (0: one piece).
inline Recording Decode(const Bytes& data, size_t piece = 0) {
  Recorder r;
  if (piece == 0) piece = data.size() ? data.size() : 1;
  for (size_t at = 0; at < data.size(); at += piece)
    r.Feed(data.data() + at, std::min(piece, data.size() - at));
  return r.Finish();
}

inline Recording DecodeIrregular(const Bytes& data, uint32_t seed) {
  Recorder r;
  size_t at = 0;
  uint32_t s = seed;
  bool first = true;
  while (at < data.size()) {
    s = s * 1664525u + 1013904223u;
    size_t n = std::min<size_t>((s >> 24) % 40, data.size() - at);
    if (first && n == 0) n = 1;  // the first chunk picks the reader
    first = false;
    r.Feed(data.data() + at, n);
    at += n;
  }
  return r.Finish();
}

// --- hand-made GIF files ---------------------------------------------------------------------

struct GifSpec {
  int screenWidth = -1, screenHeight = -1;  // -1: the image's size
  int globalBits = 0;                       // table of 2^bits entries; 0: none
  int background = 0;
  std::vector<Bytes> extensions;  // raw blocks placed before the image
  int width = 4, height = 4;
  bool interlaced = false;
  int localBits = 0;
  int minCodeSize = -1;  // -1: from the table size
  Bytes pixels;          // indexes in display order, width x height
  bool rawData = false;  // image data given as is (after the code size byte)
  Bytes data;
  bool trailer = true;
  Bytes after;  // bytes after the image data (before the trailer)
};

inline MlwColor TableColor(int table, int i) {
  return MlwColor{static_cast<unsigned char>(i * 7 + table * 100), static_cast<unsigned char>(i * 13 + 1),
                  static_cast<unsigned char>(255 - i)};
}

inline void Put16(Bytes& b, int v) {
  b.push_back(static_cast<unsigned char>(v & 255));
  b.push_back(static_cast<unsigned char>((v >> 8) & 255));
}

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
  std::vector<int> order;
  const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
  for (int p = 0; p < 4; ++p)
    for (int y = start[p]; y < height; y += step[p]) order.push_back(y);
  return order;
}

inline Bytes GraphicControl(int packed, int index, int blockSize = 4) {
  Bytes b{0x21, 0xF9, static_cast<unsigned char>(blockSize)};
  Bytes fields{static_cast<unsigned char>(packed), 0x0A, 0x00, static_cast<unsigned char>(index)};
  for (int i = 0; i < blockSize; ++i) b.push_back(i < 4 ? fields[static_cast<size_t>(i)] : 0x55);
  b.push_back(0);
  return b;
}

inline Bytes BuildGif(const GifSpec& s) {
  Bytes b = {'G', 'I', 'F', '8', '9', 'a'};
  Put16(b, s.screenWidth < 0 ? s.width : s.screenWidth);
  Put16(b, s.screenHeight < 0 ? s.height : s.screenHeight);
  b.push_back(static_cast<unsigned char>(s.globalBits ? 0x80 | (s.globalBits - 1) : 0));
  b.push_back(static_cast<unsigned char>(s.background));
  b.push_back(0);
  for (int i = 0; s.globalBits && i < (1 << s.globalBits); ++i) {
    MlwColor c = TableColor(0, i);
    b.insert(b.end(), {c.red, c.green, c.blue});
  }
  for (auto& e : s.extensions) b.insert(b.end(), e.begin(), e.end());
  b.push_back(0x2C);
  Put16(b, 0);
  Put16(b, 0);
  Put16(b, s.width);
  Put16(b, s.height);
  b.push_back(
      static_cast<unsigned char>((s.interlaced ? 0x40 : 0) | (s.localBits ? 0x80 | (s.localBits - 1) : 0)));
  for (int i = 0; s.localBits && i < (1 << s.localBits); ++i) {
    MlwColor c = TableColor(1, i);
    b.insert(b.end(), {c.red, c.green, c.blue});
  }
  int bits = s.localBits ? s.localBits : s.globalBits ? s.globalBits : 2;
  int mcs = s.minCodeSize >= 0 ? s.minCodeSize : std::max(2, bits);
  b.push_back(static_cast<unsigned char>(mcs));
  if (s.rawData) {
    b.insert(b.end(), s.data.begin(), s.data.end());
  } else {
    Bytes stream;
    if (s.interlaced) {
      for (int y : InterlaceOrder(s.height))
        stream.insert(stream.end(), s.pixels.begin() + long(y) * s.width,
                      s.pixels.begin() + long(y + 1) * s.width);
    } else {
      stream = s.pixels;
    }
    Bytes sb = SubBlocks(lzwtest::Encode(stream, mcs));
    b.insert(b.end(), sb.begin(), sb.end());
  }
  b.insert(b.end(), s.after.begin(), s.after.end());
  if (s.trailer) b.push_back(0x3B);
  return b;
}

// --- PNM and outside tools ---------------------------------------------------------------------

struct Pnm {
  int width = 0, height = 0;
  std::vector<MlwColor> pixels;  // grey and bit maps become grey colours
  bool ok = false;
};

inline Pnm ParsePnm(const Bytes& f) {
  Pnm p;
  size_t at = 0;
  auto token = [&]() -> long {
    while (at < f.size()) {
      if (f[at] == '#') {
        while (at < f.size() && f[at] != '\n') ++at;
      } else if (std::isspace(f[at])) {
        ++at;
      } else {
        break;
      }
    }
    long v = 0;
    bool any = false;
    while (at < f.size() && std::isdigit(f[at])) {
      v = v * 10 + (f[at++] - '0');
      any = true;
    }
    return any ? v : -1;
  };
  if (f.size() < 2 || f[0] != 'P') return p;
  char kind = static_cast<char>(f[1]);
  at = 2;
  p.width = static_cast<int>(token());
  p.height = static_cast<int>(token());
  long maxval = kind == '4' ? 1 : token();
  if (p.width < 0 || p.height < 0 || maxval != (kind == '4' ? 1 : 255)) return p;
  ++at;  // the single whitespace before the raster
  size_t n = size_t(p.width) * size_t(p.height);
  p.pixels.resize(n);
  if (kind == '6') {
    if (at + 3 * n > f.size()) return p;
    for (size_t i = 0; i < n; ++i) p.pixels[i] = {f[at + 3 * i], f[at + 3 * i + 1], f[at + 3 * i + 2]};
  } else if (kind == '5') {
    if (at + n > f.size()) return p;
    for (size_t i = 0; i < n; ++i) p.pixels[i] = {f[at + i], f[at + i], f[at + i]};
  } else if (kind == '4') {
    size_t rowBytes = (size_t(p.width) + 7) / 8;
    if (at + rowBytes * size_t(p.height) > f.size()) return p;
    for (int y = 0; y < p.height; ++y)
      for (int x = 0; x < p.width; ++x) {
        bool black = (f[at + size_t(y) * rowBytes + size_t(x) / 8] >> (7 - (x & 7))) & 1;
        unsigned char v = black ? 0 : 255;
        p.pixels[size_t(y) * size_t(p.width) + size_t(x)] = {v, v, v};
      }
  } else {
    return p;
  }
  p.ok = true;
  return p;
}

inline bool HaveTool(const char* tool) {
  std::string cmd = std::string("command -v ") + tool + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

inline bool RunCommand(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

#define GIF_REQUIRE_TOOL(tool)                                             \
  do {                                                                     \
    if (!::giftest::HaveTool(tool)) {                                      \
      if (::tw_testing::RunningInCI()) FAIL() << "tool missing: " << tool; \
      GTEST_SKIP() << "tool missing: " << tool;                            \
    }                                                                      \
  } while (0)

// Compares a decoded picture with giftopnm's colours and alpha; opaque pixels must have the
// same colour, and the mask must be giftopnm's transparency.
inline void ExpectMatchesGiftopnm(const Recording& r, const std::filesystem::path& gif,
                                  const std::filesystem::path& scratch) {
  auto ppm = scratch / (gif.filename().string() + ".pnm");
  auto alpha = scratch / (gif.filename().string() + ".alpha.pnm");
  ASSERT_TRUE(RunCommand("giftopnm -alphaout=" + alpha.string() + " " + gif.string() + " > " + ppm.string() +
                         " 2>/dev/null"))
      << gif;
  Pnm colours = ParsePnm(tw_testing::ReadFileBytes(ppm));
  Pnm mask = ParsePnm(tw_testing::ReadFileBytes(alpha));
  ASSERT_TRUE(colours.ok && mask.ok) << gif;
  ASSERT_TRUE(r.header) << gif;
  ASSERT_EQ(r.width, colours.width) << gif;
  ASSERT_EQ(r.height, colours.height) << gif;
  int bad = 0, badMask = 0;
  for (int y = 0; y < r.height; ++y)
    for (int x = 0; x < r.width; ++x) {
      size_t i = size_t(y) * size_t(r.width) + size_t(x);
      bool transparent = mask.pixels[i].red == 0;
      if (r.Masked(x, y) != (transparent ? 1 : 0)) ++badMask;
      if (transparent) continue;
      int index = r.Index(x, y);
      ASSERT_LT(index, r.paletteCount);
      const MlwColor& c = r.palette[size_t(index)];
      const MlwColor& e = colours.pixels[i];
      if (c.red != e.red || c.green != e.green || c.blue != e.blue) ++bad;
    }
  EXPECT_EQ(bad, 0) << gif << ": pixels differing from giftopnm";
  EXPECT_EQ(badMask, 0) << gif << ": mask bits differing from giftopnm's alpha";
}

}  // namespace giftest
