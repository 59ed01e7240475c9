// The library-wide shared palette of the fixed tables.
#include "colour/MlwMultiplePalette.h"

#include <new>

#include "colour/MlwFixedPalettes.h"
#include "colour/MlwImagePalette.h"

MlwMultiplePalette::MlwMultiplePalette(int dither)
    : m_table(nullptr),
      m_dither(MlwDitherOptimized),
      m_colorCount(0),
      m_palettes(nullptr),
      m_paletteCount(0),
      m_capacity(0),
      m_shared{nullptr, nullptr} {
  SetDither(dither);
}

MlwMultiplePalette::~MlwMultiplePalette() {
  delete[] m_table;
  for (int i = 0; i < m_paletteCount; i++) delete m_palettes[i];
  delete[] m_palettes;
}

void MlwMultiplePalette::SetDither(int dither) {
  if (dither == m_dither && m_table) return;
  m_dither = dither;
  delete[] m_table;
  m_table = new (std::nothrow) MlwColor[kMlwFixedCount];
  if (!m_table) {
    m_colorCount = 0;
    return;
  }
  MlwBuildFixedTable(m_table, dither);
  m_colorCount = kMlwFixedCount;
}

MlwImagePalette* MlwMultiplePalette::Append(MlwDisplay display) {
  if (m_paletteCount >= m_capacity) {
    int capacity = m_paletteCount + 16;
    MlwImagePalette** grown = new (std::nothrow) MlwImagePalette*[capacity];
    if (!grown) return nullptr;
    for (int i = 0; i < m_paletteCount; i++) grown[i] = m_palettes[i];
    delete[] m_palettes;
    m_palettes = grown;
    m_capacity = capacity;
  }
  MlwImagePalette* p = new (std::nothrow) MlwImagePalette(m_table, m_colorCount, display);
  if (!p) return nullptr;
  m_palettes[m_paletteCount++] = p;
  return p;
}

HPALETTE MlwMultiplePalette::NewPalette(MlwDisplay display) {
  MlwImagePalette* p = Append(display);
  return p ? p->m_palette : nullptr;
}

HPALETTE MlwMultiplePalette::SharedPalette(MlwDisplay display) {
  MlwImagePalette*& slot = m_shared[m_dither == MlwDitherCube ? 1 : 0];
  if (!slot) slot = Append(display);
  return slot ? slot->m_palette : nullptr;
}

MlwMultiplePalette& MlwSharedMultiplePalette() {
  // Made at first use and destroyed at unload. The drawing services are touched first so
  // that their own state is set up before this object and so outlives it: the destructor
  // deletes palettes.
  static MlwMultiplePalette shared((GetStockObject(DEFAULT_PALETTE), 2));
  return shared;
}
