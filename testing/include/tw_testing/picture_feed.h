// Feeding picture data to a picture object whole, in chunks of one size, at random sizes or
// split at one byte, reading back its pixel store, and ImageMagick's decode for comparison.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "MarlowImageP.h"
#include "store/MlwImageData.h"
#include "tw_testing/bytes.h"
#include "tw_testing/tools.h"

namespace tw_testing {

// What a picture object holds after reading.
struct Decoded {
  int valid = 0, infoValid = 0, done = 0;
  MlwImageType type = MlwImageUnknown;
  int width = 0, height = 0, depth = 0;
  int firstLoaded = 0, loadedCount = 0;
  std::vector<MlwColor> palette;
  std::vector<Bytes> rows;  // store rows, top row first, each of the store's row length

  // Pixel (x, y) as red, green, blue.
  void Rgb(int x, int y, unsigned char out[3]) const {
    const Bytes& r = rows[y];
    if (depth == 24) {
      out[0] = r[x * 3 + 2];
      out[1] = r[x * 3 + 1];
      out[2] = r[x * 3];
      return;
    }
    int bit = x * depth;
    int index = (r[bit / 8] >> (8 - depth - bit % 8)) & ((1 << depth) - 1);
    const MlwColor& c = palette.at(index);
    out[0] = c.red;
    out[1] = c.green;
    out[2] = c.blue;
  }
  // Every pixel as red, green, blue, rows top first.
  Bytes AllRgb() const {
    Bytes out;
    out.reserve(static_cast<size_t>(width) * height * 3);
    unsigned char px[3];
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        Rgb(x, y, px);
        out.insert(out.end(), px, px + 3);
      }
    return out;
  }
};

inline Decoded Snapshot(MarlowImageP& p) {
  Decoded d;
  d.valid = p.IsValid();
  d.infoValid = p.IsInfoValid();
  d.done = p.IsDone();
  d.type = p.GetType();
  if (MlwImageData* s = p.GetStore()) {
    d.width = s->m_width;
    d.height = s->m_height;
    d.depth = s->m_depth;
    d.firstLoaded = s->m_firstLoadedRow;
    d.loadedCount = s->m_loadedRowCount;
    d.palette.assign(s->m_palette, s->m_palette + s->m_paletteCount);
    for (int y = 0; y < s->m_height; ++y) {
      unsigned char* row = s->AccessRow(y, false);
      d.rows.emplace_back(row, row + s->m_rowBytes);
    }
  }
  return d;
}

// Feeds data in chunks whose lengths come from next(remaining) and returns the result.
inline Decoded Feed(const Bytes& data, const std::function<size_t(size_t)>& next) {
  MarlowImageP p;
  size_t pos = 0;
  while (pos < data.size()) {
    size_t n = std::min(next(data.size() - pos), data.size() - pos);
    // Each chunk lives in its own buffer so that a reader holding on to it is caught.
    Bytes chunk(data.begin() + pos, data.begin() + pos + n);
    p.ReadImage(chunk.data(), static_cast<unsigned>(n));
    pos += n;
  }
  return Snapshot(p);
}

inline Decoded FeedWhole(const Bytes& data) {
  return Feed(data, [](size_t left) { return left; });
}

inline Decoded FeedChunks(const Bytes& data, size_t size) {
  return Feed(data, [size](size_t) { return size; });
}

inline Decoded FeedRandom(const Bytes& data, unsigned seed, size_t maxChunk) {
  std::mt19937 rng(seed);
  return Feed(data, [&](size_t) { return std::uniform_int_distribution<size_t>(1, maxChunk)(rng); });
}

inline Decoded FeedSplitAt(const Bytes& data, size_t at) {
  bool first = true;
  return Feed(data, [&](size_t left) {
    size_t n = first ? at : left;
    first = false;
    return n == 0 ? left : n;
  });
}

inline bool SameStore(const Decoded& a, const Decoded& b) {
  return a.valid == b.valid && a.infoValid == b.infoValid && a.done == b.done && a.width == b.width &&
         a.height == b.height && a.depth == b.depth && a.rows == b.rows && a.firstLoaded == b.firstLoaded &&
         a.loadedCount == b.loadedCount && a.palette.size() == b.palette.size() &&
         std::equal(a.palette.begin(), a.palette.end(), b.palette.begin(),
                    [](const MlwColor& x, const MlwColor& y) {
                      return x.red == y.red && x.green == y.green && x.blue == y.blue;
                    });
}

// ImageMagick's decode of a picture file as 8-bit red, green, blue, rows top first;
// empty when it cannot decode it.
inline Bytes MagickRgb(const std::filesystem::path& file, const std::filesystem::path& scratch) {
  auto out = scratch / (file.filename().string() + ".rgb");
  if (!RunCommand("convert '" + file.string() + "' -depth 8 rgb:'" + out.string() + "' 2>/dev/null"))
    return {};
  return ReadFileBytes(out);
}

}  // namespace tw_testing
