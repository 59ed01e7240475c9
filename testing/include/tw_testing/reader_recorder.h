// A dispatcher for reader tests that records what the reader announces (header, every
// AddRow with its row and mask, validity and completion) and the picture those calls build,
// and feeding a reader's data whole, in pieces of one size, or in irregular pieces.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "readers/MlwRasterImage.h"
#include "tw_testing/bytes.h"

namespace tw_testing {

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

class ReaderRecorder : public MlwRasterImage {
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
  ReaderRecorder r;
  if (piece == 0) piece = data.size() ? data.size() : 1;
  for (size_t at = 0; at < data.size(); at += piece)
    r.Feed(data.data() + at, std::min(piece, data.size() - at));
  return r.Finish();
}

inline Recording DecodeIrregular(const Bytes& data, uint32_t seed) {
  ReaderRecorder r;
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

// Every split of the data into two chunks gives the same recording as the data whole; the
// first failing split point is reported. Data longer than maxSplits bytes is split at every
// byte of its first and last maxSplits / 4 bytes (headers, palettes, trailers) and at evenly
// spread points between.
inline void ExpectSameEverySplit(const Bytes& data, size_t maxSplits = 4096) {
  const Recording whole = Decode(data);
  std::vector<size_t> points;
  if (data.size() <= maxSplits) {
    for (size_t at = 1; at < data.size(); ++at) points.push_back(at);
  } else {
    const size_t edge = maxSplits / 4;
    for (size_t at = 1; at <= edge; ++at) points.push_back(at);
    const size_t middle = maxSplits - 2 * edge, span = data.size() - 2 * edge;
    for (size_t i = 0; i < middle; ++i) points.push_back(edge + 1 + i * span / middle);
    for (size_t at = data.size() - edge; at < data.size(); ++at) points.push_back(at);
  }
  for (size_t at : points) {
    ReaderRecorder r;
    r.Feed(data.data(), at);
    r.Feed(data.data() + at, data.size() - at);
    if (!(r.Finish() == whole)) {
      ADD_FAILURE() << "split at byte " << at << " of " << data.size() << " differs from the whole";
      return;
    }
  }
}

}  // namespace tw_testing
