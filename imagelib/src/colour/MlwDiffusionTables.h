// Look-up tables of the error-diffusion runs and the palette kinds that choose entries from them.
#pragma once

#include <MlwTypes.h>

// The shares of one channel's error e: s1 = e >> 4 to the cell after the pixel, s5 =
// (e >> 2) + s1 to the cell before, s13 = (e >> 1) + s5 to the pixel's own, and what is kept
// for the next pixel of the row, e - (s1 + s5 + s13).
struct MlwErrorShares {
  short kept, s1, s5, s13;
};

MlwErrorShares MlwSharesOf(int e);

// One channel once its limited error is added: v = channel + limit in -32..287, stored at
// v + kChannelOffset of a table of kChannelEntries.
struct MlwChannelEntry {
  // Of the error to the level this channel alone chooses (cube and default table).
  MlwErrorShares shares;
  // The channel's part of the entry index or of the colour key.
  unsigned part;
  unsigned char value;   // v limited to 0..255
  unsigned char system;  // 1 when value is 0 or 128 (the default table's system colours)
  unsigned short unused;
};
static_assert(sizeof(MlwChannelEntry) == 16);

// A palette entry packed for one look-up.
struct MlwPaletteCell {
  unsigned char red, green, blue, index;
};

struct MlwDiffusionTables {
  enum { kChannelEntries = 320, kChannelOffset = 32, kLimitEntries = 2048, kVgaBands = 7 };

  // MlwLimitError(e) for e in -1024..1023 at e & 2047, in bytes of MlwChannelEntry: added to
  // the address of a channel's entry it gives the entry of the channel plus its error. A
  // cell (one share of each of three pixels) stays within -304..298 and a kept error within
  // -49..55, so their sum is well inside the table; the mask keeps any look-up inside it.
  short limitOffset[kLimitEntries];

  // The cube: parts 36, 6 and 1 times the level.
  MlwChannelEntry cubeRed[kChannelEntries], cubeGreen[kChannelEntries], cubeBlue[kChannelEntries];
  // The default table's 6-8-4 part: red, green and blue levels, parts as the index packs them.
  MlwChannelEntry defaultRed[kChannelEntries], defaultGreen[kChannelEntries], defaultBlue[kChannelEntries];
  // Greys (red = green = blue) on the default table, by value: part the entry, shares of
  // its error.
  MlwChannelEntry defaultGrey[256];
  // The 15-bit colour key's parts, for the optimized palette's inverse map.
  MlwChannelEntry keyRed[kChannelEntries], keyGreen[kChannelEntries], keyBlue[kChannelEntries];
  // The VGA 16 bands (MlwVga16Index compares each channel with 64, 128, 160, 161, 192 and
  // 224 only): parts 49, 7 and 1 times the band, and the entry of each of the 343 cells.
  MlwChannelEntry vgaRed[kChannelEntries], vgaGreen[kChannelEntries], vgaBlue[kChannelEntries];
  MlwPaletteCell vgaCells[kVgaBands * kVgaBands * kVgaBands];
  // Shares of an error e in -255..255 at e + 255; errorShares[255] is all zero.
  MlwErrorShares errorShares[511];

  MlwDiffusionTables();
};
extern const MlwDiffusionTables kMlwDiffusionTables;

// The VGA 16 band (0..6) of a channel value.
int MlwVgaBand(int v);

// Palette kinds of MlwFSDither::Run. Each names the channel tables of red, green and blue,
// and Choose gives the entry of the pixel whose channels are r, g and b, exactly as
// MlwFSDither::Step chooses, with the shares of each channel's error (kByError false) or the
// errors themselves (kByError true), whose shares the run works out.
struct MlwCubeKind {
  static constexpr bool kByError = false;
  static const MlwChannelEntry* Red() { return kMlwDiffusionTables.cubeRed; }
  static const MlwChannelEntry* Green() { return kMlwDiffusionTables.cubeGreen; }
  static const MlwChannelEntry* Blue() { return kMlwDiffusionTables.cubeBlue; }
  int Choose(const MlwChannelEntry& r, const MlwChannelEntry& g, const MlwChannelEntry& b,
             const MlwErrorShares*& sr, const MlwErrorShares*& sg, const MlwErrorShares*& sb) const {
    sr = &r.shares, sg = &g.shares, sb = &b.shares;
    return (int)(r.part + g.part + b.part);
  }
};

struct MlwDefaultTableKind {
  static constexpr bool kByError = false;
  static const MlwChannelEntry* Red() { return kMlwDiffusionTables.defaultRed; }
  static const MlwChannelEntry* Green() { return kMlwDiffusionTables.defaultGreen; }
  static const MlwChannelEntry* Blue() { return kMlwDiffusionTables.defaultBlue; }
  int Choose(const MlwChannelEntry& r, const MlwChannelEntry& g, const MlwChannelEntry& b,
             const MlwErrorShares*& sr, const MlwErrorShares*& sg, const MlwErrorShares*& sb) const {
    if (((r.value ^ g.value) | (g.value ^ b.value)) == 0) [[unlikely]] {
      // A grey: the grey ramp, with 128 and 192 kept exactly.
      const MlwChannelEntry& e = kMlwDiffusionTables.defaultGrey[r.value];
      sr = sg = sb = &e.shares;
      return (int)e.part;
    }
    if (r.system & g.system & b.system) [[unlikely]] {
      // Every channel 0 or 128: the system colours, kept exactly.
      sr = sg = sb = &kMlwDiffusionTables.errorShares[255];
      return 208 + (r.value ? 4 : 0) + (g.value ? 2 : 0) + (b.value ? 1 : 0);
    }
    sr = &r.shares, sg = &g.shares, sb = &b.shares;
    return (int)(r.part | g.part | b.part);
  }
};

struct MlwVga16Kind {
  static constexpr bool kByError = true;
  static const MlwChannelEntry* Red() { return kMlwDiffusionTables.vgaRed; }
  static const MlwChannelEntry* Green() { return kMlwDiffusionTables.vgaGreen; }
  static const MlwChannelEntry* Blue() { return kMlwDiffusionTables.vgaBlue; }
  int Choose(const MlwChannelEntry& r, const MlwChannelEntry& g, const MlwChannelEntry& b, int& er, int& eg,
             int& eb) const {
    const MlwPaletteCell& c = kMlwDiffusionTables.vgaCells[r.part + g.part + b.part];
    er = r.value - c.red, eg = g.value - c.green, eb = b.value - c.blue;
    return c.index;
  }
};

// The optimized palette through its inverse map on the colour key. Entries the map names
// beyond the palette stand for the colour itself (no error), as the step has it.
struct MlwOptimizedKind {
  static constexpr bool kByError = true;
  static const MlwChannelEntry* Red() { return kMlwDiffusionTables.keyRed; }
  static const MlwChannelEntry* Green() { return kMlwDiffusionTables.keyGreen; }
  static const MlwChannelEntry* Blue() { return kMlwDiffusionTables.keyBlue; }
  const unsigned char* map;  // kKeyCount entries
  int count;
  MlwPaletteCell cells[256];

  MlwOptimizedKind(const unsigned char* keyMap, const MlwColor* palette, int entries)
      : map(keyMap), count(entries) {
    if (count > 256) count = 256;
    if (count < 0) count = 0;
    for (int i = 0; i < count; i++)
      cells[i] = MlwPaletteCell{palette[i].red, palette[i].green, palette[i].blue, (unsigned char)i};
  }
  int Choose(const MlwChannelEntry& r, const MlwChannelEntry& g, const MlwChannelEntry& b, int& er, int& eg,
             int& eb) const {
    const int i = map[r.part | g.part | b.part];
    if (i < count) [[likely]] {
      const MlwPaletteCell& c = cells[i];
      er = r.value - c.red, eg = g.value - c.green, eb = b.value - c.blue;
    } else {
      er = eg = eb = 0;
    }
    return i;
  }
};
