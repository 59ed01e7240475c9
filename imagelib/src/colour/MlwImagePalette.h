// One logical palette made from MlwColor entries, each flagged no-collapse.
#pragma once

#include <MlwTypes.h>

class MlwImagePalette {
 public:
  // No handle when count is 0 or colours is null.
  MlwImagePalette(const MlwColor* colors, int count, MlwDisplay display);
  // A palette of its own with the other's first count entries.
  MlwImagePalette(const MlwImagePalette& other);
  ~MlwImagePalette();
  MlwImagePalette& operator=(const MlwImagePalette&) = delete;

  HPALETTE GetPalette() const { return m_palette; }

  // A logical palette (version 0x300) of `count` entries as given; none outside 1..256.
  static HPALETTE CreateFromEntries(const PALETTEENTRY* entries, int count);

  HPALETTE m_palette;
  MlwDisplay m_display;
  int m_count;
};
