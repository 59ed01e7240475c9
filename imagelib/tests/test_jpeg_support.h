// Test helpers for the JPEG reader: pictures made with cjpeg (or with libjpeg for the
// four-component kinds cjpeg cannot write), djpeg's decode for comparison, and a split of a
// JPEG file into its marker segments for hand-made damage.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <jpeglib.h>

#include <cstdint>
#include <filesystem>
#include <cstring>
#include <string>
#include <vector>

#include "readers/MlwJpegImage.h"
#include "readers/MlwRasterImage.h"
#include "tw_testing/bytes.h"
#include "tw_testing/corpus.h"
#include "tw_testing/pnm.h"
#include "tw_testing/reader_recorder.h"
#include "tw_testing/tools.h"

namespace jpegtest {

namespace fs = std::filesystem;
using tw_testing::Bytes;
using tw_testing::Decode;
using tw_testing::DecodeIrregular;
using tw_testing::ParsePnm;
using tw_testing::Pnm;
using tw_testing::ReaderRecorder;
using tw_testing::ReadFileBytes;
using tw_testing::Recording;
using tw_testing::RunCommand;
using tw_testing::ShellQuote;
using tw_testing::WriteFileBytes;

// A photo-like picture as a binary PPM: smooth shading, a few hard edges and some noise, so
// that every coding option has work to do.
inline Bytes PhotoPpm(int width, int height, uint32_t seed = 1) {
  std::string head = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  Bytes out(head.begin(), head.end());
  uint32_t s = seed;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      s = s * 1664525u + 1013904223u;
      const int noise = static_cast<int>(s >> 28) - 8;
      const bool edge = ((x / 9) + (y / 7)) % 5 == 0;
      int r = (x * 255) / (width > 1 ? width - 1 : 1) + noise;
      int g = (y * 255) / (height > 1 ? height - 1 : 1) - noise;
      int b = edge ? 230 : ((x + y) * 3) % 256;
      for (int* v : {&r, &g, &b}) *v = *v < 0 ? 0 : *v > 255 ? 255 : *v;
      out.push_back(static_cast<unsigned char>(r));
      out.push_back(static_cast<unsigned char>(g));
      out.push_back(static_cast<unsigned char>(b));
    }
  return out;
}

// cjpeg's file for the photo of the given size with the given options. The word SCANS in
// the options stands for a scan script of one sequential scan per component, COARSE for a
// progressive one whose low bits never come (no refinement scans), so that the whole file
// still has coefficients that libjpeg smooths.
inline Bytes MakeWithCjpeg(const fs::path& dir, const std::string& name, int width, int height,
                           std::string options) {
  const fs::path src = dir / (name + ".ppm"), out = dir / (name + ".jpg");
  WriteFileBytes(src, PhotoPpm(width, height));
  const struct {
    const char* word;
    const char* text;
  } scripts[] = {
      {"SCANS", "0;\n1;\n2;\n"},
      {"COARSE", "0,1,2: 0-0, 0, 1;\n0: 1-5, 0, 2;\n0: 6-63, 0, 2;\n1: 1-63, 0, 1;\n2: 1-63, 0, 1;\n"}};
  for (const auto& w : scripts) {
    const size_t at = options.find(w.word);
    if (at == std::string::npos) continue;
    const fs::path script = dir / (name + ".scans");
    const std::string text = w.text;
    WriteFileBytes(script, Bytes(text.begin(), text.end()));
    options.replace(at, std::strlen(w.word), ShellQuote(script.string()));
  }
  const std::string cmd =
      "cjpeg " + options + " " + ShellQuote(src.string()) + " > " + ShellQuote(out.string());
  EXPECT_TRUE(RunCommand(cmd)) << cmd;
  return ReadFileBytes(out);
}

// djpeg -pnm's picture of the data (written to a file first); not ok when djpeg gives none.
// djpeg's exit status is not looked at: it is 2 after mere warnings.
inline Pnm Djpeg(const fs::path& dir, const std::string& name, const Bytes& jpeg) {
  const fs::path in = dir / (name + ".in.jpg"), out = dir / (name + ".ref.pnm");
  WriteFileBytes(in, jpeg);
  fs::remove(out);
  RunCommand("djpeg -pnm " + ShellQuote(in.string()) + " > " + ShellQuote(out.string()) + " 2>/dev/null");
  Pnm p = ParsePnm(ReadFileBytes(out));
  if (p.ok && p.maxval != 255) p.ok = false;
  return p;
}

inline bool IsGreyPnm(const Pnm& p) { return p.samples.size() == p.pixels.size(); }

// Rows of the recorded picture against djpeg's, byte for byte (blue, green, red for colour).
// Gives a description of the first difference, or an empty string.
inline std::string CompareRows(const std::vector<Bytes>& image, int width, int height, int depth,
                               const Pnm& ref, int rows = -1) {
  if (!ref.ok) return "no reference picture";
  if (width != ref.width || height != ref.height) return "size differs";
  const bool grey = IsGreyPnm(ref);
  if (depth != (grey ? 8 : 24)) return "depth " + std::to_string(depth);
  if (rows < 0) rows = height;
  for (int y = 0; y < rows; ++y) {
    const Bytes& r = image.at(static_cast<size_t>(y));
    for (int x = 0; x < width; ++x) {
      const size_t i = size_t(y) * size_t(width) + size_t(x);
      bool same;
      if (grey) {
        same = r[size_t(x)] == ref.samples[i];
      } else {
        same = r[3 * size_t(x)] == ref.samples[3 * i + 2] && r[3 * size_t(x) + 1] == ref.samples[3 * i + 1] &&
               r[3 * size_t(x) + 2] == ref.samples[3 * i];
      }
      if (!same) return "pixel " + std::to_string(x) + "," + std::to_string(y);
    }
  }
  return "";
}

inline std::string CompareWithDjpeg(const Recording& r, const Pnm& ref) {
  if (!r.header) return "no header";
  return CompareRows(r.image, r.width, r.height, r.depth, ref);
}

// A file cut into its marker segments: each entry holds the bytes of one marker with its
// length and body, and for a start-of-scan the entropy-coded data behind it. SOI and EOI are
// left out; Join puts them back.
inline std::vector<Bytes> Segments(const Bytes& f) {
  std::vector<Bytes> out;
  size_t at = 2;
  while (at + 1 < f.size()) {
    if (f[at] != 0xFF) return out;
    const unsigned char code = f[at + 1];
    if (code == 0xD9 || at + 4 > f.size()) break;
    size_t end = at + 2 + (size_t(f[at + 2]) << 8 | f[at + 3]);
    if (code == 0xDA) {
      while (end + 1 < f.size() &&
             !(f[end] == 0xFF && f[end + 1] != 0x00 && !(f[end + 1] >= 0xD0 && f[end + 1] <= 0xD7)))
        ++end;
    }
    if (end > f.size()) break;
    out.emplace_back(f.begin() + static_cast<long>(at), f.begin() + static_cast<long>(end));
    at = end;
  }
  return out;
}

inline Bytes Join(const std::vector<Bytes>& segments) {
  Bytes out = {0xFF, 0xD8};
  for (const Bytes& s : segments) out.insert(out.end(), s.begin(), s.end());
  out.push_back(0xFF);
  out.push_back(0xD9);
  return out;
}

// Index of the start-of-frame marker segment, or -1.
inline int FrameSegment(const std::vector<Bytes>& segs) {
  for (size_t i = 0; i < segs.size(); ++i) {
    const unsigned char c = segs[i][1];
    if (c >= 0xC0 && c <= 0xCF && c != 0xC4 && c != 0xC8 && c != 0xCC) return static_cast<int>(i);
  }
  return -1;
}

// The file with the frame's declared height and width replaced.
inline Bytes WithSize(const Bytes& jpeg, unsigned width, unsigned height) {
  std::vector<Bytes> segs = Segments(jpeg);
  const int f = FrameSegment(segs);
  EXPECT_GE(f, 0);
  if (f < 0) return jpeg;
  Bytes& s = segs[size_t(f)];
  s[5] = static_cast<unsigned char>(height >> 8);
  s[6] = static_cast<unsigned char>(height);
  s[7] = static_cast<unsigned char>(width >> 8);
  s[8] = static_cast<unsigned char>(width);
  return Join(segs);
}

// A picture written by libjpeg itself: in_space with the given number of components, stored
// as jpeg_space; Adobe marker and progressive coding as asked. value(x, y, k) gives each sample.
template <typename Value>
Bytes CompressSamples(int width, int height, int components, J_COLOR_SPACE inSpace, J_COLOR_SPACE jpegSpace,
                      bool adobe, int quality, bool progressive, Value value) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &mem, &size);
  c.image_width = static_cast<JDIMENSION>(width);
  c.image_height = static_cast<JDIMENSION>(height);
  c.input_components = components;
  c.in_color_space = inSpace;
  jpeg_set_defaults(&c);
  jpeg_set_colorspace(&c, jpegSpace);
  jpeg_set_quality(&c, quality, TRUE);
  c.write_Adobe_marker = adobe ? TRUE : FALSE;
  if (progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  std::vector<unsigned char> row(size_t(width) * size_t(components));
  while (c.next_scanline < c.image_height) {
    const int y = static_cast<int>(c.next_scanline);
    for (int x = 0; x < width; ++x)
      for (int k = 0; k < components; ++k) row[size_t(x) * size_t(components) + size_t(k)] = value(x, y, k);
    JSAMPROW p = row.data();
    jpeg_write_scanlines(&c, &p, 1);
  }
  jpeg_finish_compress(&c);
  Bytes out(mem, mem + size);
  jpeg_destroy_compress(&c);
  std::free(mem);
  return out;
}

// A four-component (or other) picture written by libjpeg itself, as CompressSamples writes
// it, with sample values from a smooth pattern.
inline Bytes CompressRaw(int width, int height, int components, J_COLOR_SPACE inSpace,
                         J_COLOR_SPACE jpegSpace, bool adobe, int quality = 90, bool progressive = false) {
  return CompressSamples(
      width, height, components, inSpace, jpegSpace, adobe, quality, progressive,
      [](int x, int y, int k) { return static_cast<unsigned char>((x * 7 + y * 3 + k * 60) % 256); });
}

// An owner that keeps no rows, for hostile files that announce huge pictures: it counts
// them and checks that each one lies inside the announced picture.
class CountingOwner : public MlwRasterImage {
 public:
  int headers = 0;
  long rows = 0;
  int width = 0, height = 0, depth = 0;
  long badRows = 0;  // rows before the header, or without data
  unsigned sum = 0;
  void HeaderReady() override {
    ++headers;
    width = GetWidth();
    height = GetHeight();
    depth = GetDepth();
  }
  void AddRow(const unsigned char* row, const unsigned char*) override {
    ++rows;
    if (!headers || !row) {
      ++badRows;
      return;
    }
    // Touch the whole row the store would copy, so that a short row shows up under ASan.
    const long long bytes = ((static_cast<long long>(width) * depth + 7) / 8 + 3) & ~3LL;
    for (long long i = 0; i < bytes; ++i) sum += row[i];
  }
  void FeedPieces(const Bytes& data, size_t piece) {
    if (piece == 0) piece = data.size() ? data.size() : 1;
    for (size_t at = 0; at < data.size(); at += piece)
      ProcessData(data.data() + at, static_cast<unsigned>(std::min(piece, data.size() - at)));
  }
  void FeedIrregular(const Bytes& data, uint32_t seed) {
    size_t at = 0;
    uint32_t s = seed;
    while (at < data.size()) {
      s = s * 1664525u + 1013904223u;
      const size_t n = std::min<size_t>(1 + (s >> 24) % 40, data.size() - at);
      ProcessData(data.data() + at, static_cast<unsigned>(n));
      at += n;
    }
  }
};

}  // namespace jpegtest
