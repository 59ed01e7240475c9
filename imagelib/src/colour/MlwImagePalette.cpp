// Logical palettes made from colour tables, flagged no-collapse.
#include "colour/MlwImagePalette.h"

#include <new>
#include <vector>

// Wraps a colour table in a GDI logical palette that the object owns and deletes. Both
// constructors gather entries and pass them to CreateFromEntries; if there is nothing to build
// from, or creation fails, the handle stays null.
MlwImagePalette::MlwImagePalette(const MlwColor* colors, int count, MlwDisplay display)
    : m_palette(nullptr), m_display(display), m_count(count) {
  if (count <= 0 || !colors) return;
  if (count > 256) count = 256;  // a logical palette for a device holds at most 256 entries
  std::vector<PALETTEENTRY> entries(count);
  for (int i = 0; i < count; i++)
    entries[i] = PALETTEENTRY{colors[i].red, colors[i].green, colors[i].blue, PC_NOCOLLAPSE};
  m_palette = CreateFromEntries(entries.data(), count);
}

MlwImagePalette::MlwImagePalette(const MlwImagePalette& other)
    : m_palette(nullptr), m_display(other.m_display), m_count(other.m_count) {
  if (m_count <= 0 || !other.m_palette) return;
  // m_count keeps the count first asked for, which may exceed 256, so it is trimmed again here.
  int count = m_count > 256 ? 256 : m_count;
  std::vector<PALETTEENTRY> entries(count);
  UINT got = GetPaletteEntries(other.m_palette, 0, (UINT)count, entries.data());
  if (got == 0) return;
  // Uses the number of entries actually read, which can be smaller than the count asked for.
  m_palette = CreateFromEntries(entries.data(), (int)got);
}

MlwImagePalette::~MlwImagePalette() {
  if (m_palette) DeleteObject(m_palette);
}

HPALETTE MlwImagePalette::CreateFromEntries(const PALETTEENTRY* entries, int count) {
  if (count <= 0 || count > 256) return nullptr;
  // LOGPALETTE ends in a one-element array, so the entries need room allocated beyond the
  // structure.
  std::vector<unsigned char> buffer(sizeof(LOGPALETTE) + sizeof(PALETTEENTRY) * count);
  LOGPALETTE* lp = reinterpret_cast<LOGPALETTE*>(buffer.data());
  lp->palVersion = 0x300;
  lp->palNumEntries = (WORD)count;
  for (int i = 0; i < count; i++) lp->palPalEntry[i] = entries[i];
  return CreatePalette(lp);
}
