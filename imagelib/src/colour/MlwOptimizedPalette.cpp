// The median-cut optimized palette of a picture and its inverse colour map.
#include "colour/MlwOptimizedPalette.h"

#include "store/MlwImageData.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Stands in for a palette colour when the rows carry no palette, and is the entry added after a
// picture's own colours.
const MlwColor kWhite = {255, 255, 255};

// Copies the top 3 of the 5 bits into the low bits, so the scale reaches both ends: 0 gives 0, 16
// gives 132 and 31 gives 255.
int Widen(int level) { return (level << 3) | (level >> 2); }

int KeyLevel(int key, int axis) {
  // axis 0 red, 1 green, 2 blue
  return (key >> (10 - 5 * axis)) & 31;
}

bool IsWhite(const MlwColor& c) { return c.red == 255 && c.green == 255 && c.blue == 255; }

// Bytes of one stored row: width pixels of depth bits, padded to 4 bytes.
long long RowBytes(long long width, long long depth) { return ((width * depth + 7) / 8 + 3) & ~3LL; }

// A range that touches one end of the scale takes that end, so dark and bright boxes are not
// pulled towards grey. The full range must be tested first, or it would come out as 0. Other
// ranges take the middle of the widened ends: 10..20 gives (82 + 165) >> 1 = 123.
int BoxChannel(int lo, int hi) {
  if (lo == 0 && hi == 31) return 127;
  if (lo == 0) return 0;
  if (hi == 31) return 255;
  return (Widen(lo) + Widen(hi)) >> 1;
}

}  // namespace

MlwOptimizedPalette::MlwOptimizedPalette(const MlwPixelRows& rows, int maximum)
    : m_cellStates(nullptr),
      m_map(nullptr),
      m_nodes(nullptr),
      m_palette(nullptr),
      m_picture(nullptr),
      m_count(0),
      m_maximum(maximum),
      m_nodesUsed(0),
      m_reduced(0),
      m_whiteIndex(0),
      m_mapCount(0),
      m_keyMap(0) {
  // MedianCut is the one place that fills boxes; palettes made another way leave them all zero.
  std::memset(m_boxes, 0, sizeof m_boxes);
  Build(rows);
}

namespace {

const unsigned char* StoreRow(void* context, int row) {
  return static_cast<MlwImageData*>(context)->AccessRow(row, false);
}

// A null picture gives depth 0 and no GetRow, which Build answers with the single white entry.
MlwPixelRows RowsOf(MlwImageData* picture) {
  MlwPixelRows rows{};
  if (!picture) return rows;
  rows.width = picture->m_width;
  rows.height = picture->m_height;
  rows.depth = picture->m_depth;
  rows.paletteCount = picture->m_paletteCount;
  rows.palette = picture->m_palette;
  // Only the rows that hold decoded pixels; the rest of the store is unspecified.
  rows.firstRow = picture->m_firstLoadedRow;
  rows.rowCount = picture->m_loadedRowCount;
  rows.GetRow = StoreRow;
  rows.context = picture;
  return rows;
}

}  // namespace

MlwOptimizedPalette::MlwOptimizedPalette(MlwImageData* picture, int maximum)
    : MlwOptimizedPalette(RowsOf(picture), maximum) {
  // Set after the delegated constructor, which nulls it and runs Build, so Build cannot use
  // m_picture. The destructor does not delete the picture.
  m_picture = picture;
}

MlwOptimizedPalette::~MlwOptimizedPalette() {
  delete[] m_cellStates;
  delete[] m_map;
  delete[] m_nodes;
  delete[] m_palette;
}

// On failure the arrays that were obtained stay in their members, for KeepWhiteOnly or the
// destructor to free. The map is zeroed so that values nobody assigns give entry 0, and it is
// large enough to be indexed by pixel value or by colour key.
bool MlwOptimizedPalette::AllocateFull() {
  m_cellStates = new (std::nothrow) unsigned char[kKeyCount];
  m_map = new (std::nothrow) unsigned char[kKeyCount]();
  m_nodes = new (std::nothrow) Node[kMaxColors];
  m_palette = new (std::nothrow) MlwColor[kMaxColors];
  if (!m_cellStates || !m_map || !m_nodes || !m_palette) return false;
  m_mapCount = kKeyCount;
  return true;
}

// The order of the cases matters: a small palette is kept whole without reading a row, a picture
// without a palette counts as grey up to 8 bits, and the rest has its colours counted. The limit
// m_maximum - 1 leaves room for white: with a maximum of 236, a palette of 235 is kept and one of
// 236 is counted.
void MlwOptimizedPalette::Build(const MlwPixelRows& rows) {
  if (m_maximum < 1) m_maximum = 1;
  // Entry numbers are stored in bytes, and the box and node arrays have 256 places.
  if (m_maximum > kMaxColors) m_maximum = kMaxColors;
  const int p = rows.paletteCount;
  const int d = rows.depth;
  if (d < 1 || rows.width < 0 || !rows.GetRow)
    KeepWhiteOnly();  // no pixels to read
  else if (d <= 8 && p > 0 && p <= m_maximum - 1)
    KeepPicturePalette(rows);
  else if (p <= 0 && d < 8)
    BuildGreyLevels(d);
  else if (p <= 0 && d == 8)
    BuildGrey128();
  else
    BuildFromCounts(rows);
}

// One white entry keeps every user in bounds.
void MlwOptimizedPalette::KeepWhiteOnly() {
  // BuildFromCounts can arrive here after a partly successful AllocateFull, so the old arrays go
  // first. With no map and m_keyMap 0, both lookups answer entry 0.
  delete[] m_palette;
  delete[] m_map;
  m_palette = new (std::nothrow) MlwColor[1];
  m_map = nullptr;
  m_mapCount = 0;
  m_keyMap = 0;
  if (m_palette) {
    m_palette[0] = kWhite;
    m_count = 1;
  }
}

// Few colours: the picture's palette and white after it; values map to themselves.
void MlwOptimizedPalette::KeepPicturePalette(const MlwPixelRows& rows) {
  const int p = rows.paletteCount;
  // White is appended even if the palette already has it. A palette of 3 gives 4 entries, and a
  // stray pixel value 3 shows white while higher values fall back to entry 0.
  m_count = p + 1;
  m_palette = new (std::nothrow) MlwColor[m_count];
  m_map = new (std::nothrow) unsigned char[m_count];
  if (!m_palette || !m_map) {
    m_count = 0;
    return;
  }
  for (int i = 0; i < p; i++) m_palette[i] = rows.palette ? rows.palette[i] : kWhite;
  m_palette[p] = kWhite;
  for (int i = 0; i < m_count; i++) m_map[i] = (unsigned char)i;
  m_mapCount = m_count;
  m_whiteIndex = p;
}

// A grey picture of fewer than 8 bits: its 2^depth levels, black to white.
void MlwOptimizedPalette::BuildGreyLevels(int depth) {
  m_count = 1 << depth;
  m_palette = new (std::nothrow) MlwColor[m_count];
  m_map = new (std::nothrow) unsigned char[m_count];
  if (!m_palette || !m_map) {
    m_count = 0;
    return;
  }
  for (int i = 0; i < m_count; i++) {
    // Depth is at least 1 here, so the divisor is not zero. Depth 2 gives 0, 85, 170 and 255.
    unsigned char v = (unsigned char)(i * 255 / (m_count - 1));
    m_palette[i] = MlwColor{v, v, v};
    m_map[i] = (unsigned char)i;
  }
  m_mapCount = m_count;
  m_whiteIndex = m_count - 1;
}

// An 8-bit grey picture: 128 levels, each value taking the level of its top 7 bits.
void MlwOptimizedPalette::BuildGrey128() {
  m_count = 128;
  m_palette = new (std::nothrow) MlwColor[m_count];
  m_map = new (std::nothrow) unsigned char[256];
  if (!m_palette || !m_map) {
    m_count = 0;
    return;
  }
  for (int h = 0; h < 128; h++) {
    // The top bit is repeated at the bottom so that the last level is full white: 63 gives 126, 64
    // gives 129 and 127 gives 255.
    unsigned char v = (unsigned char)((2 * h) | (h >> 6));
    m_palette[h] = MlwColor{v, v, v};
  }
  for (int v = 0; v < 256; v++) m_map[v] = (unsigned char)(v >> 1);
  m_mapCount = 256;
  m_whiteIndex = 127;
}

// The colours the rows use, counted: kept as they are when they fit, else reduced by median
// cut; 24-bit pictures and reduced ones get the inverse map by colour key.
void MlwOptimizedPalette::BuildFromCounts(const MlwPixelRows& rows) {
  // One buffer serves three steps in turn: a mark per colour key while counting, the packed list
  // of used keys in Reduce, and the best distances in BuildInverseMap. Each step destroys what the
  // one before left, so their order is fixed.
  unsigned short* histogram = new (std::nothrow) unsigned short[kKeyCount]();
  if (!histogram || !AllocateFull()) {
    delete[] histogram;
    KeepWhiteOnly();  // nothing to work with
    return;
  }

  bool reduce = false;
  bool inverse = false;
  if (rows.depth > 8) {
    CountTrueColor(rows, histogram, reduce);
    inverse = true;
    if (!reduce) {
      for (int i = 0; i < m_nodesUsed; i++)
        m_palette[i] = MlwColor{m_nodes[i].red, m_nodes[i].green, m_nodes[i].blue};
      m_count = m_nodesUsed;
    }
  } else {
    CountPaletteColors(rows, histogram, reduce);
    // A palette picture that kept its colours is looked up by pixel value, so it needs no key map.
    inverse = reduce;
  }
  if (reduce) Reduce(histogram);
  if (inverse) {
    BuildInverseMap(histogram);
    m_keyMap = 1;
    m_mapCount = kKeyCount;
    m_whiteIndex = m_map[kWhiteKey];
  }
  delete[] histogram;
}

// Collects exact colours in m_nodes, chained by colour key: cell state 0 means m_map[key] is the
// head of a chain, 1 means the key has none yet. White is seeded as node 0 and so takes one of the
// m_maximum places. Keys are marked in the histogram alongside, ready for a reduction if the nodes
// run out.
void MlwOptimizedPalette::CountTrueColor(const MlwPixelRows& rows, unsigned short* histogram, bool& reduce) {
  std::memset(m_cellStates, 1, kKeyCount);
  histogram[kWhiteKey] = 1;
  m_nodes[0] = Node{-1, 255, 255, 255};
  m_cellStates[kWhiteKey] = 0;
  m_map[kWhiteKey] = 0;
  m_nodesUsed = 1;

  long long pixels = rows.width;
  // Pixels are read as 3 bytes each, so the count is held to what the row can contain: 100 pixels
  // of 16 bits make 200 bytes, and 66 are read.
  if (pixels > RowBytes(rows.width, rows.depth) / 3) pixels = RowBytes(rows.width, rows.depth) / 3;
  int first = rows.firstRow < 0 ? 0 : rows.firstRow;
  // Summed in 64 bits so that a large firstRow and rowCount cannot overflow. A negative firstRow
  // still shortens the range: -2 with 5 rows reads rows 0 to 2.
  long long last = (long long)rows.firstRow + rows.rowCount;
  if (last > rows.height) last = rows.height;
  // Once the colours are too many, the rest of the picture only marks the keys it uses, in
  // a byte a key (half the histogram's size, so the marks stay in the nearest cache).
  unsigned char* used = nullptr;
  for (int y = first; y < last; y++) {
    const unsigned char* p = rows.GetRow(rows.context, y);
    if (!p) continue;
    long long x = 0;
    if (reduce && !used) {
      // Made at the start of the row after the one that ran out of nodes. If the allocation fails,
      // the slower loop below goes on marking the histogram directly.
      used = new (std::nothrow) unsigned char[kKeyCount]();
    }
    if (used) {
      for (; x + 4 <= pixels; x += 4, p += 12) {
        const int k0 = MlwColorKey(p[2], p[1], p[0]), k1 = MlwColorKey(p[5], p[4], p[3]);
        const int k2 = MlwColorKey(p[8], p[7], p[6]), k3 = MlwColorKey(p[11], p[10], p[9]);
        used[k0] = 1, used[k1] = 1, used[k2] = 1, used[k3] = 1;
      }
      for (; x < pixels; x++, p += 3) used[MlwColorKey(p[2], p[1], p[0])] = 1;
      continue;
    }
    for (; x < pixels; x++, p += 3) {
      const int blue = p[0], green = p[1], red = p[2];
      const int key = MlwColorKey(red, green, blue);
      // Marked before the test of reduce, so the rest of the row in which the nodes ran out is
      // still counted.
      histogram[key] = 1;
      if (reduce) continue;
      if (m_cellStates[key] == 0) {
        bool found = false;
        // Colours that differ in their low 3 bits share a key, so the whole chain is compared by
        // full value.
        for (int n = m_map[key]; n != -1; n = m_nodes[n].next) {
          if (m_nodes[n].red == red && m_nodes[n].green == green && m_nodes[n].blue == blue) {
            found = true;
            break;
          }
        }
        if (found) continue;
      }
      if (m_nodesUsed < m_maximum) {
        Node& node = m_nodes[m_nodesUsed];
        // The new node becomes the head of its chain and points to the former head, or to -1 if
        // the key had none.
        node.next = m_cellStates[key] == 1 ? -1 : m_map[key];
        node.red = (unsigned char)red;
        node.green = (unsigned char)green;
        node.blue = (unsigned char)blue;
        m_cellStates[key] = 0;
        m_map[key] = (unsigned char)m_nodesUsed;
        m_nodesUsed++;
      } else {
        reduce = true;
      }
    }
  }
  if (used) {
    for (int key = 0; key < kKeyCount; key++)
      if (used[key]) histogram[key] = 1;
    delete[] used;
  }
}

void MlwOptimizedPalette::CountPaletteColors(const MlwPixelRows& rows, unsigned short* histogram,
                                             bool& reduce) {
  // Only values the palette names count; a pixel of a picture below 8 bits is unpacked from
  // its own bits, never read as a whole byte past the row.
  int entries = rows.paletteCount > 256 ? 256 : rows.paletteCount;
  bool used[256] = {};
  const int d = rows.depth;
  const int mask = (1 << d) - 1;
  int first = rows.firstRow < 0 ? 0 : rows.firstRow;
  long long last = (long long)rows.firstRow + rows.rowCount;
  if (last > rows.height) last = rows.height;
  for (int y = first; y < last; y++) {
    const unsigned char* p = rows.GetRow(rows.context, y);
    if (!p) continue;
    for (int x = 0; x < rows.width; x++) {
      int v;
      if (d == 8) {
        v = p[x];
      } else {
        long long bit = (long long)x * d;
        // The leftmost pixel is in the highest bits: at depth 4, pixel 2 is the high half of byte
        // 1 (shift 4) and pixel 3 its low half (shift 0).
        v = (p[bit >> 3] >> (8 - d - (int)(bit & 7))) & mask;
      }
      if (v < entries) used[v] = true;
    }
  }
  auto color = [&](int i) { return rows.palette ? rows.palette[i] : kWhite; };

  int k = 0;
  bool anyWhite = false;
  for (int i = 0; i < entries; i++) {
    if (used[i]) {
      k++;
      if (IsWhite(color(i))) anyWhite = true;
    }
  }
  // Keeps a place for white when no used colour is white, so the test against the maximum already
  // includes it.
  if (!anyWhite) k++;
  if (k <= m_maximum) {
    int pos = 0;
    for (int i = 0; i < entries; i++) {
      if (!used[i]) continue;
      // Packs the used entries together: values 2, 5 and 9 become entries 0, 1 and 2. Unused
      // values keep the 0 that AllocateFull gave them.
      m_map[i] = (unsigned char)pos;
      m_palette[pos] = color(i);
      if (IsWhite(color(i))) m_whiteIndex = pos;
      pos++;
    }
    if (!anyWhite) {
      m_palette[pos] = kWhite;
      m_whiteIndex = pos;
      pos++;
    }
    m_count = pos;
    m_mapCount = 256;
    return;
  }
  m_reduced = 1;
  reduce = true;
  for (int i = 0; i < entries; i++) {
    if (used[i]) {
      MlwColor c = color(i);
      // Different palette colours may fall on one key, so Reduce can still find few enough keys to
      // need no cutting.
      histogram[MlwColorKey(c.red, c.green, c.blue)] = 1;
    }
  }
  histogram[kWhiteKey] = 1;
}

void MlwOptimizedPalette::Reduce(unsigned short* histogram) {
  int n = 0;
  for (int key = 0; key < kKeyCount; key++) {
    // Packing in place works because n cannot pass key: each slot is read before it can be
    // overwritten. The list comes out distinct and in ascending order.
    if (histogram[key]) histogram[n++] = (unsigned short)key;
  }
  std::memset(m_cellStates, 2, kKeyCount);
  std::memset(m_map, 0, kKeyCount);
  // Dropping the low 3 bits may have merged enough colours to fit, and each key then gets an entry
  // of its own.
  if (n <= m_maximum) {
    for (int i = 0; i < n; i++) {
      int key = histogram[i];
      m_palette[i] = MlwColor{(unsigned char)Widen(KeyLevel(key, 0)), (unsigned char)Widen(KeyLevel(key, 1)),
                              (unsigned char)Widen(KeyLevel(key, 2))};
    }
    m_count = n;
    return;
  }
  // The boxes point into the histogram buffer, so their key lists hold until BuildInverseMap
  // overwrites it.
  int boxes = MedianCut(histogram, n);
  for (int i = 0; i < boxes; i++) {
    m_palette[i] = BoxColor(m_boxes[i]);
  }
  m_count = boxes;
}

MlwColor MlwOptimizedPalette::BoxColor(const MlwColorBox& b) {
  return MlwColor{(unsigned char)BoxChannel(b.minRed, b.maxRed),
                  (unsigned char)BoxChannel(b.minGreen, b.maxGreen),
                  (unsigned char)BoxChannel(b.minBlue, b.maxBlue)};
}

// The bounds start reversed so that the first key sets both ends. A box without keys keeps minimum
// 31 and maximum 0, a negative extent that MedianCut raises to 0.
void MlwOptimizedPalette::ComputeBoxBounds(MlwColorBox& box) const {
  box.minRed = box.minGreen = box.minBlue = 31;
  box.maxRed = box.maxGreen = box.maxBlue = 0;
  for (int i = 0; i < box.count; i++) {
    int key = box.colors[i];
    int r = KeyLevel(key, 0), g = KeyLevel(key, 1), b = KeyLevel(key, 2);
    if (r < box.minRed) box.minRed = r;
    if (r > box.maxRed) box.maxRed = r;
    if (g < box.minGreen) box.minGreen = g;
    if (g > box.maxGreen) box.maxGreen = g;
    if (b < box.minBlue) box.minBlue = b;
    if (b > box.maxBlue) box.maxBlue = b;
  }
}

// Every box is a consecutive run of the keys array, and a split reorders the keys inside one run
// and divides it in two. No key is copied or lost, but the ascending order is.
int MlwOptimizedPalette::MedianCut(unsigned short* keys, int n) {
  m_boxes[0].colors = keys;
  m_boxes[0].count = n;
  ComputeBoxBounds(m_boxes[0]);
  int b = 1;
  while (b < m_maximum) {
    int bestCount = 1, bestExtent = 0, best = -1;
    for (int i = 0; i < b; i++) {
      const MlwColorBox& box = m_boxes[i];
      int c = box.count;
      int e = box.maxRed - box.minRed;
      if (box.maxGreen - box.minGreen > e) e = box.maxGreen - box.minGreen;
      // Blue counts at half its extent, here and in the choice of axis, so red and green
      // differences are split sooner.
      if (((box.maxBlue - box.minBlue) >> 1) > e) e = (box.maxBlue - box.minBlue) >> 1;
      if (e < 0) e = 0;
      bool take;
      // The rule alternates with the number of boxes. An odd number takes the box with the most
      // keys, with extent breaking ties; an even number takes the widest box of at least two keys,
      // with count breaking ties.
      if (b & 1)
        take = c > bestCount || (c == bestCount && e > bestExtent);
      else
        take = (c >= 2 && e > bestExtent) || (e == bestExtent && c > bestCount);
      if (take) {
        best = i;
        bestCount = c;
        bestExtent = e;
      }
    }
    // Nothing was chosen, because no box has more than one key left to split.
    if (bestCount == 1 || best < 0) break;

    MlwColorBox& box = m_boxes[best];
    int dR = box.maxRed - box.minRed;
    int dG = box.maxGreen - box.minGreen;
    int dB = (box.maxBlue - box.minBlue) >> 1;
    int axis;
    // Blue must exceed both others and red must exceed green, so ties go to green: extents 10, 10
    // and a halved blue of 10 split on green.
    if (dB > dG && dB > dR)
      axis = 2;
    else if (dR > dG)
      axis = 0;
    else
      axis = 1;

    int counters[32] = {};
    for (int i = 0; i < box.count; i++) counters[KeyLevel(box.colors[i], axis)]++;
    int half = box.count >> 1;
    int firstLevel = 31, lastLevel = 0;
    for (int l = 31; l >= 0; l--)
      if (counters[l]) firstLevel = l;
    for (int l = 0; l < 32; l++)
      if (counters[l]) lastLevel = l;
    int sum = 0, cut = firstLevel;
    // Moves the cut up until at least half the keys lie below it, but not past the last used
    // level, which stays in the upper part. With 2 keys at level 3, 1 at level 5 and 3 at level 9,
    // half is 3 and the cut stops at 6, leaving three keys on each side.
    while (sum < half && cut < lastLevel) {
      sum += counters[cut];
      cut++;
    }

    unsigned short* k = box.colors;
    int lo = 0, hi = box.count - 1;
    // Swaps misplaced pairs from both ends. Afterwards lo is the index of the first key at or
    // above the cut, which is also the size of the lower part.
    for (;;) {
      while (lo <= hi && KeyLevel(k[lo], axis) < cut) lo++;
      while (hi >= lo && KeyLevel(k[hi], axis) >= cut) hi--;
      if (lo >= hi) break;
      unsigned short t = k[lo];
      k[lo] = k[hi];
      k[hi] = t;
      lo++;
      hi--;
    }
    MlwColorBox& added = m_boxes[b];
    added.colors = k + lo;
    // Must be taken before box.count shrinks to lo, and both counts must be set before the bounds
    // are computed again.
    added.count = box.count - lo;
    box.count = lo;
    ComputeBoxBounds(box);
    ComputeBoxBounds(added);
    b++;
  }
  return b;
}

// Grows a shell of cells around every palette entry, one step further per level, and gives each
// key to the entry with the smallest distance so far. Distance is the sum of the channel
// differences to the cell's lower corner, in 8-bit units.
void MlwOptimizedPalette::BuildInverseMap(unsigned short* best) {
  // Larger than any distance the loops can produce, which is at most 8 * 31 + 24 = 272.
  for (int i = 0; i < kKeyCount; i++) best[i] = 0x7FFF;
  std::memset(m_map, 0, kKeyCount);
  bool active[kMaxColors];
  for (int m = 0; m < m_count; m++) active[m] = true;

  bool gainedAny = true;
  // Ends early once a whole level improves no key. A key that no shell reached stays at entry 0.
  for (int level = 0; level <= 31 && gainedAny; level++) {
    gainedAny = false;
    for (int m = 0; m < m_count; m++) {
      if (!active[m]) continue;
      const MlwColor& c = m_palette[m];
      const int R = c.red >> 3, G = c.green >> 3, B = c.blue >> 3;
      const int rr = c.red & 7, gr = c.green & 7, br = c.blue & 7;
      bool gained = false;
      for (int i = 0; i <= level; i++) {
        // The two cells i steps away, one on each side of the entry's red. Red 100 has R 12 and rr
        // 4: for i = 0, cell 12 starts at 96 and cell 13 at 104, each 4 away.
        const int redCell[2] = {R - i, R + i + 1};
        const int redDist[2] = {rr, 8 - rr};
        for (int j = 0; j <= level - i; j++) {
          // Blue takes the steps left over, so the three channels together use exactly level steps
          // and no shell is visited twice.
          const int t = level - i - j;
          const int greenCell[2] = {G - j, G + j + 1};
          const int greenDist[2] = {gr, 8 - gr};
          const int blueCell[2] = {B - t, B + t + 1};
          const int blueDist[2] = {br, 8 - br};
          for (int sr = 0; sr < 2; sr++) {
            const int cr = redCell[sr];
            if (cr < 0 || cr > 31) continue;
            for (int sg = 0; sg < 2; sg++) {
              const int cg = greenCell[sg];
              if (cg < 0 || cg > 31) continue;
              for (int sb = 0; sb < 2; sb++) {
                const int cb = blueCell[sb];
                if (cb < 0 || cb > 31) continue;
                // Each step away adds 8 whichever channel takes it, so the level covers all the
                // steps and the remainders add the offset within the entry's own cell.
                const int dist = 8 * level + redDist[sr] + greenDist[sg] + blueDist[sb];
                const int key = (cr << 10) | (cg << 5) | cb;
                // The strict comparison leaves a tie with the entry that came first, so the second
                // of two equal colours gains no key.
                if (dist < best[key]) {
                  best[key] = (unsigned short)dist;
                  m_map[key] = (unsigned char)m;
                  gained = true;
                }
              }
            }
          }
        }
      }
      // An entry that wins nothing in one shell is dropped for all later levels, which saves most
      // of the work once the regions have met.
      if (gained)
        gainedAny = true;
      else
        active[m] = false;
    }
  }
}
