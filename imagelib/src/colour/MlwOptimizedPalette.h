// A palette of at most a given number of colours computed from one picture by median cut,
// with an inverse map from a 15-bit colour key to the nearest entry.
#pragma once

#include <MlwTypes.h>

class MlwImageData;

// 15-bit key of a colour: 5 bits per channel, red highest.
inline int MlwColorKey(int red, int green, int blue) {
  return ((red >> 3) << 10) | ((green >> 3) << 5) | (blue >> 3);
}

struct MlwColorBox {
  int minRed, minGreen, minBlue;
  int maxRed, maxGreen, maxBlue;
  int count;
  unsigned short* colors;
};

// The rows an optimized palette is computed from. GetRow gives the bytes of one row (in the
// pixel store's row format) or null; it may page rows in and out, so an address is used only
// until the next call.
struct MlwPixelRows {
  int width;
  int height;
  int depth;
  int paletteCount;
  const MlwColor* palette;
  int firstRow;  // rows firstRow .. firstRow + rowCount - 1 hold pixels
  int rowCount;
  const unsigned char* (*GetRow)(void* context, int row);
  void* context;
};

class MlwOptimizedPalette {
 public:
  // Colours made for an 8-bit display: 256 less the 20 static colours of the system palette.
  static constexpr int kDisplayColors = 236;

  enum { kKeyCount = 32768, kWhiteKey = 32767, kMaxColors = 256 };

  // Computes from the rows present in the store now.
  MlwOptimizedPalette(MlwImageData* picture, int maximum);
  MlwOptimizedPalette(const MlwPixelRows& rows, int maximum);
  ~MlwOptimizedPalette();

  MlwOptimizedPalette(const MlwOptimizedPalette&) = delete;
  MlwOptimizedPalette& operator=(const MlwOptimizedPalette&) = delete;

  // Entry for a colour (24-bit pictures, and palette pictures that were reduced).
  int EntryForColor(int red, int green, int blue) const {
    return m_keyMap ? m_map[MlwColorKey(red, green, blue)] : 0;
  }
  // Entry for a pixel value of a picture of 8 bits or fewer that kept its colours; values
  // the map does not cover give entry 0.
  int EntryForValue(int value) const {
    return (m_map && value >= 0 && value < m_mapCount) ? m_map[value] : 0;
  }
  // 1 when the map is indexed by colour key (an inverse map was built).
  int HasKeyMap() const { return m_keyMap; }

  MlwColorBox m_boxes[256];
  unsigned char* m_cellStates;
  unsigned char* m_map;
  struct Node {
    int next;
    unsigned char red, green, blue;
  };
  Node* m_nodes;
  MlwColor* m_palette;
  MlwImageData* m_picture;
  int m_count;
  int m_maximum;
  int m_nodesUsed;
  int m_reduced;
  int m_whiteIndex;
  int m_mapCount;  // entries of m_map
  int m_keyMap;    // 1: m_map is indexed by colour key

  void ComputeBoxBounds(MlwColorBox& box) const;
  // Splits the run of n distinct keys into at most m_maximum boxes; gives the box count.
  int MedianCut(unsigned short* keys, int n);
  // The colour that stands for a box.
  static MlwColor BoxColor(const MlwColorBox& box);

 private:
  // One way of making the palette for each kind of picture, chosen by Build.
  void Build(const MlwPixelRows& rows);
  void KeepWhiteOnly();
  void KeepPicturePalette(const MlwPixelRows& rows);
  void BuildGreyLevels(int depth);
  void BuildGrey128();
  void BuildFromCounts(const MlwPixelRows& rows);
  bool AllocateFull();
  void CountTrueColor(const MlwPixelRows& rows, unsigned short* histogram, bool& reduce);
  void CountPaletteColors(const MlwPixelRows& rows, unsigned short* histogram, bool& reduce);
  void Reduce(unsigned short* histogram);
  void BuildInverseMap(unsigned short* best);
};
