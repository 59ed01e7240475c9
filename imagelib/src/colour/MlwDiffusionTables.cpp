// The error-diffusion runs' tables, made once from the fixed tables and the step's own rules.
#include "colour/MlwDiffusionTables.h"

#include "colour/MlwFSDither.h"
#include "colour/MlwFixedPalettes.h"

int MlwKeptOf(int e) {
  const int s1 = e >> 4;
  const int s5 = (e >> 2) + s1;
  const int s13 = (e >> 1) + s5;
  return e - (s1 + s5 + s13);
}

int MlwVgaBand(int v) {
  if (v < 128) return v < 64 ? 0 : 1;
  if (v < 161) return v < 160 ? 2 : 3;
  if (v < 224) return v < 192 ? 4 : 5;
  return 6;
}

namespace {

// The entry for table position v + kChannelOffset: v limited to 0..255.
MlwChannelEntry ChannelAt(int position) {
  int v = position - MlwDiffusionTables::kChannelOffset;
  v = v < 0 ? 0 : (v > 255 ? 255 : v);
  MlwChannelEntry e{};
  e.value = (unsigned char)v;
  e.system = (unsigned char)(v == 0 || v == 128);
  return e;
}

}  // namespace

const MlwDiffusionTables kMlwDiffusionTables;

MlwDiffusionTables::MlwDiffusionTables() {
  for (int e = -1024; e < 1024; ++e)
    limitOffset[e + kLimitCentre] = (short)(MlwLimitError(e) * (int)sizeof(MlwChannelEntry));
  for (int e = -255; e <= 255; ++e) keptLimit[e + 255] = limitOffset + kLimitCentre + MlwKeptOf(e);
  // A channel's error to its own level: e, and what is kept of it.
  auto error = [this](MlwChannelEntry& entry, int e) {
    entry.error = (short)e;
    entry.keptLimit = keptLimit[e + 255];
  };

  // Made here rather than taken from the diffusion's own copies, whose initialisation in
  // another file may come after this one.
  MlwColor cubeColors[kMlwFixedCount], defaultColors[kMlwFixedCount];
  MlwBuildCubeTable(cubeColors);
  MlwBuildDefaultTable(defaultColors);
  for (int p = 0; p < kChannelEntries; ++p) {
    const MlwChannelEntry base = ChannelAt(p);
    const int v = base.value;

    const int l6 = MlwLevel6(v);
    cubeRed[p] = cubeGreen[p] = cubeBlue[p] = base;
    error(cubeRed[p], v - cubeColors[l6].blue);
    cubeGreen[p] = cubeBlue[p] = cubeRed[p];
    cubeRed[p].part = 36u * l6, cubeGreen[p].part = 6u * l6, cubeBlue[p].part = (unsigned)l6;

    // The default table's colours: red level << 5, green level << 2, blue level.
    defaultRed[p] = base;
    defaultRed[p].part = (unsigned)(l6 << 5);
    error(defaultRed[p], v - defaultColors[l6 << 5].red);
    const int l8 = MlwLevel8(v);
    defaultGreen[p] = base;
    defaultGreen[p].part = (unsigned)(l8 << 2);
    error(defaultGreen[p], v - defaultColors[l8 << 2].green);
    const int l4 = MlwLevel4(v);
    defaultBlue[p] = base;
    defaultBlue[p].part = (unsigned)l4;
    error(defaultBlue[p], v - defaultColors[l4].blue);

    keyRed[p] = keyGreen[p] = keyBlue[p] = base;
    keyRed[p].part = (unsigned)((v >> 3) << 10), keyGreen[p].part = (unsigned)((v >> 3) << 5);
    keyBlue[p].part = (unsigned)(v >> 3);

    const int band = MlwVgaBand(v);
    vgaRed[p] = vgaGreen[p] = vgaBlue[p] = base;
    const unsigned cell = sizeof(MlwKeptCell);
    vgaRed[p].part = cell * kVgaBands * kVgaBands * band, vgaGreen[p].part = cell * kVgaBands * band;
    vgaBlue[p].part = cell * band;
  }

  for (int v = 0; v < 256; ++v) {
    MlwChannelEntry& g = defaultGrey[v];
    g = MlwChannelEntry{};
    g.value = (unsigned char)v;
    int index, level;
    if (v == 128) {
      index = 215, level = 128;
    } else if (v == 192) {
      index = 208, level = 192;
    } else {
      index = 192 + MlwGrey16(v);
      level = defaultColors[index].red;
    }
    g.part = (unsigned)index;
    error(g, v - level);
  }

  // Each band's lowest value stands for the band.
  int lowest[kVgaBands] = {};
  for (int v = 255; v >= 0; --v) lowest[MlwVgaBand(v)] = v;
  for (int r = 0; r < kVgaBands; ++r)
    for (int g = 0; g < kVgaBands; ++g)
      for (int b = 0; b < kVgaBands; ++b) {
        const int index = MlwVga16Index(lowest[r], lowest[g], lowest[b]);
        vgaCells[(r * kVgaBands + g) * kVgaBands + b].Set(kMlwVga16[index], index, keptLimit);
      }
}
