// A 24-bit picture held as rows of blue, green and red bytes, seen as the pixel rows the
// optimized palette reads.
#pragma once

#include <vector>

#include "colour/MlwOptimizedPalette.h"

namespace tw_testing {

using BgrRows = std::vector<std::vector<unsigned char>>;

// Every row of `bgr` (each at least 3 * width bytes); `bgr` must outlive what is returned.
inline MlwPixelRows TrueColourRows(BgrRows& bgr, int width) {
  MlwPixelRows rows{};
  rows.width = width;
  rows.height = int(bgr.size());
  rows.depth = 24;
  rows.rowCount = int(bgr.size());
  rows.context = &bgr;
  rows.GetRow = [](void* c, int y) -> const unsigned char* { return (*static_cast<BgrRows*>(c))[y].data(); };
  return rows;
}

}  // namespace tw_testing
