// Test helpers for the TIFF reader: a writer of small hand-made TIFF files, the pictures a
// recording holds as red, green, blue, and the comparison with tifftopnm.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tw_testing/bytes.h"
#include "tw_testing/corpus.h"
#include "tw_testing/pnm.h"
#include "tw_testing/reader_recorder.h"
#include "tw_testing/tools.h"

namespace tifftest {

using tw_testing::Bytes;
using tw_testing::Decode;
using tw_testing::DecodeIrregular;
using tw_testing::ParsePnm;
using tw_testing::Pnm;
using tw_testing::ReaderRecorder;
using tw_testing::Recording;
using tw_testing::RunCommand;
using tw_testing::ShellQuote;
namespace fs = std::filesystem;

// --- hand-made TIFF files ----------------------------------------------------------------------

struct Field {
  Field(int tag_, int type_, std::vector<uint32_t> values_, uint32_t count_ = 0, Bytes raw_ = {})
      : tag(tag_), type(type_), values(std::move(values_)), count(count_), raw(std::move(raw_)) {}
  int tag;
  int type;  // 3 SHORT, 4 LONG, ...
  std::vector<uint32_t> values;
  uint32_t count;  // 0: the number of values
  // Raw bytes of the values, used instead of values when not empty.
  Bytes raw;
};

struct TiffFile {
  bool bigEndian = false;
  bool directoryFirst = false;  // directory right after the header, strips after it
  std::vector<Field> fields;    // StripOffsets are filled in when given as tag 273 without values
  std::vector<Bytes> strips;
  bool autoStrips = true;  // add StripOffsets and StripByteCounts for the strips
  Bytes trailing;          // bytes after everything
};

inline void Put16(Bytes& b, uint32_t v, bool big) {
  if (big)
    tw_testing::PutBE16(b, v);
  else
    tw_testing::PutLE16(b, v);
}
inline void Put32(Bytes& b, uint32_t v, bool big) {
  if (big)
    tw_testing::PutBE32(b, v);
  else
    tw_testing::PutLE32(b, v);
}

inline int TypeSize(int type) {
  switch (type) {
    case 1:
    case 2:
    case 6:
    case 7: return 1;
    case 3:
    case 8: return 2;
    case 4:
    case 9:
    case 11: return 4;
    default: return 8;
  }
}

inline Bytes FieldBytes(const Field& f, bool big) {
  if (!f.raw.empty()) return f.raw;
  Bytes b;
  for (uint32_t v : f.values) {
    switch (TypeSize(f.type)) {
      case 1: b.push_back(static_cast<unsigned char>(v)); break;
      case 2: Put16(b, v, big); break;
      case 4: Put32(b, v, big); break;
      default:
        Put32(b, v, big);
        Put32(b, 1, big);
        break;
    }
  }
  return b;
}

// Writes the file: header, then directory and strips in the chosen order, values that do not
// fit an entry right after the directory.
inline Bytes BuildTiff(TiffFile t) {
  const bool big = t.bigEndian;
  std::vector<Field> fields = t.fields;
  if (t.autoStrips) {
    std::vector<uint32_t> counts;
    for (const Bytes& s : t.strips) counts.push_back(static_cast<uint32_t>(s.size()));
    fields.push_back({273, 4, std::vector<uint32_t>(t.strips.size(), 0)});
    fields.push_back({279, 4, counts});
  }
  std::stable_sort(fields.begin(), fields.end(),
                   [](const Field& a, const Field& b) { return a.tag < b.tag; });
  // Layout: sizes of the directory and the out-of-line values.
  const uint32_t dirBytes = static_cast<uint32_t>(2 + 12 * fields.size() + 4);
  uint32_t valueBytes = 0;
  for (const Field& f : fields) {
    Bytes v = FieldBytes(f, big);
    if (v.size() > 4) valueBytes += static_cast<uint32_t>(v.size() + (v.size() & 1));
  }
  uint32_t stripBytes = 0;
  for (const Bytes& s : t.strips) stripBytes += static_cast<uint32_t>(s.size());
  const uint32_t dirOffset = t.directoryFirst ? 8 : 8 + stripBytes + (stripBytes & 1);
  uint32_t stripStart = t.directoryFirst ? 8 + dirBytes + valueBytes : 8;
  // Strip offsets.
  std::vector<uint32_t> offsets;
  for (const Bytes& s : t.strips) {
    offsets.push_back(stripStart);
    stripStart += static_cast<uint32_t>(s.size());
  }
  for (Field& f : fields)
    if (f.tag == 273 && t.autoStrips && f.raw.empty()) f.values = offsets;

  Bytes out;
  out.push_back(big ? 'M' : 'I');
  out.push_back(big ? 'M' : 'I');
  Put16(out, 42, big);
  Put32(out, dirOffset, big);
  Bytes stripData;
  for (const Bytes& s : t.strips) stripData.insert(stripData.end(), s.begin(), s.end());
  if (!t.directoryFirst) {
    out.insert(out.end(), stripData.begin(), stripData.end());
    if (out.size() & 1) out.push_back(0);
  }
  Bytes dir, values;
  Put16(dir, static_cast<uint32_t>(fields.size()), big);
  const uint32_t valuesStart = dirOffset + dirBytes;
  for (const Field& f : fields) {
    Bytes v = FieldBytes(f, big);
    Put16(dir, static_cast<uint32_t>(f.tag), big);
    Put16(dir, static_cast<uint32_t>(f.type), big);
    uint32_t count = f.count ? f.count
                             : (f.raw.empty() ? static_cast<uint32_t>(f.values.size())
                                              : static_cast<uint32_t>(f.raw.size() / TypeSize(f.type)));
    Put32(dir, count, big);
    if (v.size() <= 4) {
      v.resize(4, 0);
      dir.insert(dir.end(), v.begin(), v.end());
    } else {
      Put32(dir, valuesStart + static_cast<uint32_t>(values.size()), big);
      values.insert(values.end(), v.begin(), v.end());
      if (values.size() & 1) values.push_back(0);
    }
  }
  Put32(dir, 0, big);
  out.insert(out.end(), dir.begin(), dir.end());
  out.insert(out.end(), values.begin(), values.end());
  if (t.directoryFirst) out.insert(out.end(), stripData.begin(), stripData.end());
  out.insert(out.end(), t.trailing.begin(), t.trailing.end());
  return out;
}

// A grey picture of 8-bit samples (BlackIsZero), one strip per rows-per-strip rows.
inline TiffFile GreyFile(int width, int height, int rowsPerStrip, const Bytes& pixels) {
  TiffFile t;
  t.fields = {{256, 4, {uint32_t(width)}},
              {257, 4, {uint32_t(height)}},
              {258, 3, {8}},
              {259, 3, {1}},
              {262, 3, {1}},
              {277, 3, {1}},
              {278, 4, {uint32_t(rowsPerStrip)}}};
  for (int y = 0; y < height; y += rowsPerStrip) {
    int rows = std::min(rowsPerStrip, height - y);
    t.strips.emplace_back(pixels.begin() + long(y) * width, pixels.begin() + long(y + rows) * width);
  }
  return t;
}

inline Bytes GreyPattern(int width, int height) {
  Bytes p(size_t(width) * size_t(height));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      p[size_t(y) * size_t(width) + size_t(x)] = static_cast<unsigned char>(x * 7 + y * 31);
  return p;
}

// Replaces the value of one field of a built file (the first entry with the tag).
inline Field* FindField(TiffFile& t, int tag) {
  for (Field& f : t.fields)
    if (f.tag == tag) return &f;
  return nullptr;
}

// --- what a recording shows --------------------------------------------------------------------

// Every pixel of the stored picture as red, green, blue, rows top first: grey without a
// palette (1 and 4 bits scaled to 0..255), palette colours, or the blue, green, red bytes.
inline Bytes PictureRgb(const Recording& r) {
  Bytes out;
  out.reserve(size_t(r.width) * size_t(r.height) * 3);
  for (int y = 0; y < r.height; ++y) {
    const Bytes& row = r.image[size_t(y)];
    for (int x = 0; x < r.width; ++x) {
      if (r.depth == 24) {
        out.push_back(row[size_t(3 * x + 2)]);
        out.push_back(row[size_t(3 * x + 1)]);
        out.push_back(row[size_t(3 * x)]);
        continue;
      }
      const int v = r.Index(x, y);
      if (!r.palette.empty()) {
        const MlwColor& c = r.palette.at(size_t(v));
        out.push_back(c.red);
        out.push_back(c.green);
        out.push_back(c.blue);
        continue;
      }
      const unsigned char g = static_cast<unsigned char>(r.depth == 1 ? v * 255 : r.depth == 4 ? v * 17 : v);
      out.insert(out.end(), {g, g, g});
    }
  }
  return out;
}

inline Bytes PnmRgb(const Pnm& p) {
  Bytes out;
  out.reserve(p.pixels.size() * 3);
  for (const auto& px : p.pixels) out.insert(out.end(), {px.red, px.green, px.blue});
  return out;
}

// tifftopnm's picture of the file; ok is false when it could not read it.
inline Pnm Tifftopnm(const fs::path& file, const fs::path& scratch) {
  auto out = scratch / (file.filename().string() + ".pnm");
  RunCommand("tifftopnm -quiet " + ShellQuote(file.string()) + " > " + ShellQuote(out.string()) +
             " 2>/dev/null");
  Pnm p = ParsePnm(tw_testing::ReadFileBytes(out));
  if (p.width == 0 || p.height == 0) p.ok = false;
  return p;
}

// The recording holds exactly the picture tifftopnm gives; the first differing pixel is
// reported.
inline void ExpectSameAs(const Recording& r, const Pnm& p, const std::string& what) {
  ASSERT_TRUE(p.ok) << what << ": tifftopnm gave no picture";
  ASSERT_TRUE(r.header) << what;
  EXPECT_EQ(r.valid, 1) << what;
  EXPECT_EQ(r.done, 1) << what;
  ASSERT_EQ(r.width, p.width) << what;
  ASSERT_EQ(r.height, p.height) << what;
  const Bytes ours = PictureRgb(r), theirs = PnmRgb(p);
  ASSERT_EQ(ours.size(), theirs.size()) << what;
  for (size_t i = 0; i < ours.size(); ++i)
    if (ours[i] != theirs[i]) {
      const size_t pixel = i / 3;
      ADD_FAILURE() << what << ": pixel " << pixel % size_t(r.width) << "," << pixel / size_t(r.width)
                    << " is " << int(ours[i - i % 3]) << "," << int(ours[i - i % 3 + 1]) << ","
                    << int(ours[i - i % 3 + 2]) << ", tifftopnm " << int(theirs[i - i % 3]) << ","
                    << int(theirs[i - i % 3 + 1]) << "," << int(theirs[i - i % 3 + 2]);
      return;
    }
}

inline void ExpectMatchesTifftopnm(const Recording& r, const fs::path& file, const fs::path& scratch) {
  ExpectSameAs(r, Tifftopnm(file, scratch), file.filename().string());
}

// Whole, one byte at a time, in pieces of several sizes, in irregular pieces and split in
// two at many points: always the same calls to the owner.
inline void ExpectSameForEverySplit(const Bytes& data, const Recording& whole, size_t maxSplits = 1024) {
  for (size_t piece :
       {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{4096}, size_t{65528}, size_t{65529}}) {
    if (piece == 1 && data.size() > 400000) continue;
    EXPECT_TRUE(Decode(data, piece) == whole) << "pieces of " << piece;
  }
  for (uint32_t seed : {1u, 2u}) EXPECT_TRUE(DecodeIrregular(data, seed) == whole) << "irregular " << seed;
  tw_testing::ExpectSameEverySplit(data, maxSplits);
}

// A picture file written for the tools: P4, P5 or P6 with a pattern of the given kind.
enum SourceKind { kBitmap, kGrey4, kGrey8, kColour24, kPalette };

inline fs::path WriteSource(const fs::path& dir, SourceKind kind, int w, int h, unsigned seed = 1) {
  auto p = dir / (kind == kBitmap ? "src.pbm" : kind == kGrey4 || kind == kGrey8 ? "src.pgm" : "src.ppm");
  std::ofstream o(p, std::ios::binary);
  uint32_t s = seed;
  auto rnd = [&]() {
    s = s * 1103515245u + 12345u;
    return s >> 16;
  };
  switch (kind) {
    case kBitmap: {
      o << "P4\n" << w << " " << h << "\n";
      for (int y = 0; y < h; ++y) {
        std::vector<unsigned char> row(size_t((w + 7) / 8), 0);
        for (int x = 0; x < w; ++x) {
          // Runs of every length, single pixels and random noise.
          bool black = y % 5 == 0   ? (x / (y + 1)) % 2
                       : y % 5 == 1 ? x % 2
                       : y % 5 == 2 ? (rnd() & 1)
                                    : ((x * x + y) / 37) % 2;
          if (black) row[size_t(x / 8)] |= static_cast<unsigned char>(0x80 >> (x % 8));
        }
        o.write(reinterpret_cast<const char*>(row.data()), std::streamsize(row.size()));
      }
      break;
    }
    case kGrey4:
    case kGrey8: {
      o << "P5\n" << w << " " << h << "\n" << (kind == kGrey4 ? 15 : 255) << "\n";
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          int v = (x * 5 + y * 3 + (x * y) / 7) % 256;
          if (x % 11 == 3) v = int(rnd() & 255);
          o.put(static_cast<char>(kind == kGrey4 ? v & 15 : v));
        }
      break;
    }
    case kColour24:
    case kPalette: {
      o << "P6\n" << w << " " << h << "\n255\n";
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          unsigned char px[3];
          if (kind == kPalette) {
            // Few colours, so that pamtotiff writes a palette file.
            int c = (x / 3 + y / 2) % 13;
            px[0] = static_cast<unsigned char>(c * 19);
            px[1] = static_cast<unsigned char>(255 - c * 17);
            px[2] = static_cast<unsigned char>((c * 73) % 256);
          } else {
            px[0] = static_cast<unsigned char>(x * 3 + y);
            px[1] = static_cast<unsigned char>(x % 7 == 0 ? rnd() : y * 5);
            px[2] = static_cast<unsigned char>((x * y) % 251);
          }
          o.write(reinterpret_cast<const char*>(px), 3);
        }
      break;
    }
  }
  return p;
}

// Runs a shell command with {src}, {a}, {b} and {out} replaced by paths in the folder.
inline bool RunIn(const fs::path& dir, std::string cmd, const fs::path& src) {
  for (auto [key, value] : {std::pair<std::string, std::string>{"{src}", src.string()},
                            {"{a}", (dir / "a.tif").string()},
                            {"{b}", (dir / "b.tif").string()},
                            {"{out}", (dir / "out.tif").string()}})
    for (size_t at; (at = cmd.find(key)) != std::string::npos;)
      cmd.replace(at, key.size(), ShellQuote(value));
  return RunCommand("( " + cmd + " ) 2>/dev/null");
}

}  // namespace tifftest
