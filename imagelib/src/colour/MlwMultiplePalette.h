// The library-wide fixed 216-colour table, from which logical palettes are handed out.
#pragma once

#include <MlwTypes.h>

class MlwImagePalette;

class MlwMultiplePalette {
 public:
  explicit MlwMultiplePalette(int dither);
  ~MlwMultiplePalette();
  MlwMultiplePalette(const MlwMultiplePalette&) = delete;
  MlwMultiplePalette& operator=(const MlwMultiplePalette&) = delete;

  // Builds the table for a dither type: the cube for 3, the default table for any other.
  void SetDither(int dither);
  // A new logical palette of the current table, kept until the library is unloaded.
  HPALETTE NewPalette(MlwDisplay display);
  // The palette of the current table that every picture shares: made on first use of
  // that table and kept until unload, so repeated requests do not pile up palettes.
  HPALETTE SharedPalette(MlwDisplay display);
  int GetNumColors() const { return m_colorCount; }
  const MlwColor* GetTable() const { return m_table; }
  int GetDither() const { return m_dither; }

  MlwColor* m_table;
  int m_dither;
  int m_colorCount;
  MlwImagePalette** m_palettes;
  int m_paletteCount;
  int m_capacity;

 private:
  MlwImagePalette* Append(MlwDisplay display);
  // The shared palette of the default table and of the cube, owned by the list.
  MlwImagePalette* m_shared[2];
};

// The one instance of the library, built at load with dither type 2.
MlwMultiplePalette& MlwSharedMultiplePalette();
