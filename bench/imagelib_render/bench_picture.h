// The 4000 x 3000 picture the rendering and diffusion benchmarks share, and the
// --write-ppm option that hands it to the comparison scripts.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace bench {

constexpr int kWidth = 4000, kHeight = 3000;

// Smooth gradients with a texture, so that neither palette has it easy.
inline unsigned char Channel(int x, int y, int c) {
  switch (c) {
    case 0: return (unsigned char)(x * 255 / (kWidth - 1));
    case 1: return (unsigned char)(y * 255 / (kHeight - 1) ^ ((x / 16 + y / 16) % 7 == 0 ? 0x5A : 0));
    default: return (unsigned char)(127.5 + 127.5 * std::sin(x / 40.0 + y / 55.0) * std::cos(x / 7.0));
  }
}

// With `--write-ppm FILE` writes the picture as a PPM file and gives the exit status (0 when
// written); -1 for any other command line.
inline int WritePpmIfAsked(int argc, char** argv) {
  if (argc != 3 || std::strcmp(argv[1], "--write-ppm") != 0) return -1;
  FILE* f = std::fopen(argv[2], "wb");
  if (!f) return 1;
  std::fprintf(f, "P6\n%d %d\n255\n", kWidth, kHeight);
  std::vector<unsigned char> row(3 * kWidth);
  for (int y = 0; y < kHeight; y++) {
    for (int x = 0; x < kWidth; x++)
      for (int c = 0; c < 3; c++) row[3 * x + c] = Channel(x, y, c);
    std::fwrite(row.data(), 1, row.size(), f);
  }
  return std::fclose(f) == 0 ? 0 : 1;
}

}  // namespace bench
