// Look-up tables of the error-diffusion runs and the palette kinds that choose entries from them.
#pragma once

#include <MlwTypes.h>

#include <cstddef>

// What of a channel's error e is kept for the next pixel of the row once its shares are
// spread: s1 = e >> 4 to the cell after the pixel, s5 = (e >> 2) + s1 to the cell before,
// s13 = (e >> 1) + s5 to the pixel's own; kept = e - (s1 + s5 + s13).
int MlwKeptOf(int e);

// One channel once its limited error is added: v = channel + limit in -32..287, stored at
// v + kChannelOffset of a table of kChannelEntries.
struct MlwChannelEntry {
  // Of the error to the level this channel alone chooses (cube and default table): what is
  // kept, as the row of the error limit moved by it (MlwDiffusionTables::keptLimit), and the
  // error.
  const short* keptLimit;
  short error;
  unsigned char value;   // v limited to 0..255
  unsigned char system;  // 1 when value is 0 or 128 (the default table's system colours)
  // The channel's part of the entry index or of the colour key.
  unsigned part;
};
static_assert(sizeof(MlwChannelEntry) == 16);

// An entry's colour and index, with each channel's row of MlwDiffusionTables::keptLimit
// moved by the entry's level: keptLimit[c][v] stands for what is kept of the error of a
// channel of v.
struct MlwKeptCell {
  const short* const* keptLimit[3];
  unsigned char red, green, blue, index;
  // keptTable: MlwDiffusionTables::keptLimit.
  void Set(const MlwColor& c, int entry, const short* const* keptTable) {
    const short* const* zero = keptTable + 255;
    keptLimit[0] = zero - c.red, keptLimit[1] = zero - c.green, keptLimit[2] = zero - c.blue;
    red = c.red, green = c.green, blue = c.blue, index = (unsigned char)entry;
  }
};

struct MlwDiffusionTables {
  enum {
    kChannelEntries = 320,
    kChannelOffset = 32,
    kLimitEntries = 2048,
    kLimitCentre = 1024,
    kVgaBands = 7
  };

  // MlwLimitError(e) for e in -1024..1023 at e + kLimitCentre, in bytes of MlwChannelEntry:
  // added to the address of a channel's entry it gives the entry of the channel plus its
  // error. The cells a run reads are held to -512..511 and a kept error is within -49..55,
  // so their sum stays inside the table.
  short limitOffset[kLimitEntries];
  // For an error e in -255..255, at e + 255: the error limit's row moved by what is kept of
  // e, which the next pixel's cell then indexes.
  const short* keptLimit[511];

  // The cube: parts 36, 6 and 1 times the level.
  MlwChannelEntry cubeRed[kChannelEntries], cubeGreen[kChannelEntries], cubeBlue[kChannelEntries];
  // The default table's 6-8-4 part: red, green and blue levels, parts as the index packs them.
  MlwChannelEntry defaultRed[kChannelEntries], defaultGreen[kChannelEntries], defaultBlue[kChannelEntries];
  // Greys (red = green = blue) on the default table, by value: part the entry, the error to
  // it and what is kept of it.
  MlwChannelEntry defaultGrey[256];
  // The 15-bit colour key's parts, for the optimized palette's inverse map.
  MlwChannelEntry keyRed[kChannelEntries], keyGreen[kChannelEntries], keyBlue[kChannelEntries];
  // The VGA 16 bands (MlwVga16Index compares each channel with 64, 128, 160, 161, 192 and
  // 224 only): parts 49, 7 and 1 times the band in bytes of MlwKeptCell, and the entry of
  // each of the 343 cells.
  MlwChannelEntry vgaRed[kChannelEntries], vgaGreen[kChannelEntries], vgaBlue[kChannelEntries];
  MlwKeptCell vgaCells[kVgaBands * kVgaBands * kVgaBands];

  MlwDiffusionTables();
};
extern const MlwDiffusionTables kMlwDiffusionTables;

// The VGA 16 band (0..6) of a channel value.
int MlwVgaBand(int v);

// What a palette kind gives for one channel of a pixel: the error to the chosen entry and
// what of it is kept for the next pixel of the row.
struct MlwChannelError {
  const short* keptLimit;  // as MlwChannelEntry::keptLimit
  int error;
};

// Palette kinds of MlwFSDither::Run. Each names the channel tables of red, green and blue,
// and Choose gives the entry of the pixel whose channels are r, g and b, exactly as
// MlwFSDither::Step chooses, with each channel's error.
struct MlwCubeKind {
  static const MlwChannelEntry* Red() { return kMlwDiffusionTables.cubeRed; }
  static const MlwChannelEntry* Green() { return kMlwDiffusionTables.cubeGreen; }
  static const MlwChannelEntry* Blue() { return kMlwDiffusionTables.cubeBlue; }
  int Choose(const MlwChannelEntry& r, const MlwChannelEntry& g, const MlwChannelEntry& b,
             MlwChannelError& cr, MlwChannelError& cg, MlwChannelError& cb) const {
    cr = {r.keptLimit, r.error}, cg = {g.keptLimit, g.error}, cb = {b.keptLimit, b.error};
    return (int)(r.part + g.part + b.part);
  }
};

struct MlwDefaultTableKind {
  static const MlwChannelEntry* Red() { return kMlwDiffusionTables.defaultRed; }
  static const MlwChannelEntry* Green() { return kMlwDiffusionTables.defaultGreen; }
  static const MlwChannelEntry* Blue() { return kMlwDiffusionTables.defaultBlue; }
  int Choose(const MlwChannelEntry& r, const MlwChannelEntry& g, const MlwChannelEntry& b,
             MlwChannelError& cr, MlwChannelError& cg, MlwChannelError& cb) const {
    if (((r.value ^ g.value) | (g.value ^ b.value)) == 0) [[unlikely]] {
      // A grey: the grey ramp, with 128 and 192 kept exactly.
      const MlwChannelEntry& e = kMlwDiffusionTables.defaultGrey[r.value];
      cr = cg = cb = {e.keptLimit, e.error};
      return (int)e.part;
    }
    if (r.system & g.system & b.system) [[unlikely]] {
      // Every channel 0 or 128: the system colours, kept exactly.
      const short* none = kMlwDiffusionTables.limitOffset + MlwDiffusionTables::kLimitCentre;
      cr = cg = cb = {none, 0};
      return 208 + (r.value ? 4 : 0) + (g.value ? 2 : 0) + (b.value ? 1 : 0);
    }
    cr = {r.keptLimit, r.error}, cg = {g.keptLimit, g.error}, cb = {b.keptLimit, b.error};
    return (int)(r.part | g.part | b.part);
  }
};

inline void Errors(const MlwKeptCell& c, const MlwChannelEntry& r, const MlwChannelEntry& g,
                   const MlwChannelEntry& b, MlwChannelError& cr, MlwChannelError& cg, MlwChannelError& cb) {
  cr = {c.keptLimit[0][r.value], r.value - c.red};
  cg = {c.keptLimit[1][g.value], g.value - c.green};
  cb = {c.keptLimit[2][b.value], b.value - c.blue};
}

struct MlwVga16Kind {
  static const MlwKeptCell& Cell(const MlwChannelEntry& r, const MlwChannelEntry& g,
                                 const MlwChannelEntry& b) {
    const char* cells = reinterpret_cast<const char*>(kMlwDiffusionTables.vgaCells);
    return *reinterpret_cast<const MlwKeptCell*>(cells + r.part + g.part + b.part);
  }
  static const MlwChannelEntry* Red() { return kMlwDiffusionTables.vgaRed; }
  static const MlwChannelEntry* Green() { return kMlwDiffusionTables.vgaGreen; }
  static const MlwChannelEntry* Blue() { return kMlwDiffusionTables.vgaBlue; }
  int Choose(const MlwChannelEntry& r, const MlwChannelEntry& g, const MlwChannelEntry& b,
             MlwChannelError& cr, MlwChannelError& cg, MlwChannelError& cb) const {
    const MlwKeptCell& c = Cell(r, g, b);
    Errors(c, r, g, b, cr, cg, cb);
    return c.index;
  }
};

// The optimized palette through its inverse map on the colour key. Entries the map names
// beyond the palette stand for the colour itself (no error), as the step has it.
struct MlwOptimizedKind {
  static const MlwChannelEntry* Red() { return kMlwDiffusionTables.keyRed; }
  static const MlwChannelEntry* Green() { return kMlwDiffusionTables.keyGreen; }
  static const MlwChannelEntry* Blue() { return kMlwDiffusionTables.keyBlue; }
  const unsigned char* map;  // kKeyCount entries
  std::size_t count;
  MlwKeptCell cells[256];

  MlwOptimizedKind(const unsigned char* keyMap, const MlwColor* palette, int entries)
      : map(keyMap), count(0) {
    if (entries > 0) count = entries > 256 ? 256 : (std::size_t)entries;
    for (std::size_t i = 0; i < count; i++) cells[i].Set(palette[i], (int)i, kMlwDiffusionTables.keptLimit);
  }
  int Choose(const MlwChannelEntry& r, const MlwChannelEntry& g, const MlwChannelEntry& b,
             MlwChannelError& cr, MlwChannelError& cg, MlwChannelError& cb) const {
    // Red's part added while green's and blue's are joined.
    const unsigned char* m = map + r.part;
    const std::size_t i = m[g.part | b.part];
    if (i < count) [[likely]] {
      Errors(cells[i], r, g, b, cr, cg, cb);
    } else {
      const short* none = kMlwDiffusionTables.limitOffset + MlwDiffusionTables::kLimitCentre;
      cr = cg = cb = {none, 0};
    }
    return (int)i;
  }
};
