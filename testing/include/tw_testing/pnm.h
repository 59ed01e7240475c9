// Reading netpbm files (P4, P5, P6) that reference tools write, for pixel comparisons.
#pragma once

#include <cctype>
#include <cstdint>
#include <vector>

#include "tw_testing/bytes.h"

namespace tw_testing {

struct PnmPixel {
  unsigned char red, green, blue;
};

struct Pnm {
  int width = 0, height = 0;
  int maxval = 0;                 // 1 for bit maps
  std::vector<PnmPixel> pixels;   // grey and bit maps become grey colours, samples scaled to 0..255
  std::vector<uint16_t> samples;  // the raw samples, per pixel 1 (P4, P5) or 3 (P6)
  bool ok = false;
};

// Parses one netpbm picture; ok stays false on anything it does not understand. Samples of
// maxval up to 65535 are read (two bytes each above 255); pixels hold them scaled to 0..255.
inline Pnm ParsePnm(const Bytes& f) {
  Pnm p;
  size_t at = 2;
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
    while (at < f.size() && std::isdigit(f[at]) && v < 1000000000) {
      v = v * 10 + (f[at++] - '0');
      any = true;
    }
    return any ? v : -1;
  };
  if (f.size() < 2 || f[0] != 'P') return p;
  const char kind = static_cast<char>(f[1]);
  if (kind != '4' && kind != '5' && kind != '6') return p;
  p.width = static_cast<int>(token());
  p.height = static_cast<int>(token());
  long maxval = kind == '4' ? 1 : token();
  if (p.width < 0 || p.height < 0 || maxval < 1 || maxval > 65535) return p;
  p.maxval = static_cast<int>(maxval);
  ++at;  // the single whitespace before the raster
  const size_t n = size_t(p.width) * size_t(p.height);
  const size_t channels = kind == '6' ? 3 : 1;
  p.pixels.resize(n);
  p.samples.resize(n * channels);
  if (kind == '4') {
    const size_t rowBytes = (size_t(p.width) + 7) / 8;
    if (at + rowBytes * size_t(p.height) > f.size()) return p;
    for (int y = 0; y < p.height; ++y)
      for (int x = 0; x < p.width; ++x) {
        const bool black = (f[at + size_t(y) * rowBytes + size_t(x) / 8] >> (7 - (x & 7))) & 1;
        const size_t i = size_t(y) * size_t(p.width) + size_t(x);
        const unsigned char v = black ? 0 : 255;
        p.samples[i] = black ? 0 : 1;
        p.pixels[i] = {v, v, v};
      }
  } else {
    const size_t sampleBytes = maxval > 255 ? 2 : 1;
    if (at + n * channels * sampleBytes > f.size()) return p;
    for (size_t s = 0; s < n * channels; ++s)
      p.samples[s] = sampleBytes == 2 ? uint16_t(f[at + 2 * s] << 8 | f[at + 2 * s + 1]) : f[at + s];
    auto scale = [&](uint16_t v) { return static_cast<unsigned char>((v * 255L + maxval / 2) / maxval); };
    for (size_t i = 0; i < n; ++i) {
      if (channels == 3)
        p.pixels[i] = {scale(p.samples[3 * i]), scale(p.samples[3 * i + 1]), scale(p.samples[3 * i + 2])};
      else
        p.pixels[i] = {scale(p.samples[i]), scale(p.samples[i]), scale(p.samples[i])};
    }
  }
  p.ok = true;
  return p;
}

}  // namespace tw_testing
