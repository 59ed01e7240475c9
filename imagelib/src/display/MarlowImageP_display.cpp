// Display rendering of the picture object: the window-sized device bitmap at the current
// zoom and pan, brought up to date at each request with as little work as possible (new
// rows while loading, the exposed strips after a pan), the mask bitmap and the palettes.
#include "MarlowImageP.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "colour/MlwFSDither.h"
#include "colour/MlwFixedPalettes.h"
#include "store/MlwImageData.h"
#include "MlwImageFile.h"
#include "colour/MlwImagePalette.h"
#include "display/MlwImagePicture.h"
#include "colour/MlwMultiplePalette.h"
#include "colour/MlwOptimizedPalette.h"
#include "display/MlwRowConvert.h"

namespace {

// A real number truncated toward zero, limited to what the coordinates here can use.
long long Trunc(double x) {
  if (!(x == x)) return 0;
  if (x > 1e15) return 1000000000000000LL;
  if (x < -1e15) return -1000000000000000LL;
  return (long long)x;
}

int Clamp(long long v, long long lo, long long hi) { return (int)(v < lo ? lo : (v > hi ? hi : v)); }

inline int GetSubPixel(const unsigned char* row, int depth, long long j) {
  const long long bit = j * depth;
  return (row[bit >> 3] >> (8 - depth - (int)(bit & 7))) & ((1 << depth) - 1);
}

inline void OrSubPixel(unsigned char* row, int depth, long long j, int v) {
  const long long bit = j * depth;
  row[bit >> 3] |= (unsigned char)(v << (8 - depth - (int)(bit & 7)));
}

inline void PutSubPixel(unsigned char* row, int depth, long long j, int v) {
  const long long bit = j * depth;
  const int shift = 8 - depth - (int)(bit & 7);
  unsigned char& b = row[bit >> 3];
  b = (unsigned char)((b & ~(((1 << depth) - 1) << shift)) | (v << shift));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Row building

namespace {

// The part of a window span that shows picture columns: span positions [first, last).
struct ShownColumns {
  int first, last;
};

// A whole unzoomed row on a true-colour display: 24-bit rows are already the display row
// and are drawn from the store; others are expanded from the store into the scratch row,
// without copying them there first.
void DrawWholeRowTo24(MlwImagePicture& display, const MlwImageData& store, const unsigned char* src,
                      unsigned char* scratch, int windowRow, int start, int count) {
  if (store.m_depth == 24) {
    display.DrawRow(src, windowRow, start, count);
    return;
  }
  MlwRowContext c = MlwRowContext{};
  c.row = scratch;
  c.depth = store.m_depth;
  c.palette = store.m_palette;
  c.paletteCount = store.m_palette ? store.m_paletteCount : 0;
  MlwExpandStoreRowTo24(c, src, count);
  display.DrawRow(scratch, windowRow, start, count);
}

// Unzoomed, part of the row: the span shows picture columns from s on, copied as whole
// bytes where they sit at the same place within a byte, else pixel by pixel.
ShownColumns CopyUnzoomedSpan(unsigned char* scratch, const unsigned char* src, int W, int d, long long s,
                              int count) {
  long long f = s < 0 ? -s : 0;
  long long e = (long long)W - s;
  if (e > count) e = count;
  if (e < 0) e = 0;
  if (f > count) f = count;
  if (s < W && f < e) {
    if (d >= 8) {
      const int bytes = d / 8;
      std::memcpy(scratch + f * bytes, src + (s + f) * bytes, (size_t)((e - f) * bytes));
    } else if ((((s + f) * d) & 7) == ((f * d) & 7)) {
      // Same place within a byte: whole bytes; the bits around the span are margin.
      const long long from = (f * d) >> 3;
      const long long to = (e * d + 7) >> 3;
      std::memcpy(scratch + from, src + (((s + f) * d) >> 3), (size_t)(to - from));
    } else {
      for (long long j = f; j < e; j++) PutSubPixel(scratch, d, j, GetSubPixel(src, d, s + j));
    }
  }
  return {(int)f, (int)e};
}

}  // namespace

// The rendering's helpers: they work on the picture object's own fields.
struct MarlowImageP::Rendering {
  // The zoom that the window-row products use: with the zoomed flag clear, window and
  // picture coordinates are one to one whatever the exact zoom value.
  static double EffectiveZoom(const MarlowImageP& p) { return p.m_zoomed ? p.m_zoom : 1.0; }

  // The picture coordinate shown at window coordinate a, pan added after the scaling.
  static long long MapToPicture(const MarlowImageP& p, long long a, int pan) {
    if (!p.m_zoomed) return a + pan;
    if (p.m_powerOfTwo) return (p.m_shrinking ? a << p.m_shift : a >> p.m_shift) + pan;
    if (p.m_integralFactor) return (p.m_shrinking ? a * p.m_zoomFactor : a / p.m_zoomFactor) + pan;
    return Trunc((double)a / p.m_zoom) + pan;
  }

  // The first window row (0 .. window height) whose picture row is row or below it. Window
  // rows map to picture rows in rising order, so the rows that show picture rows
  // [from, to) are exactly [FirstWindowRow(from), FirstWindowRow(to)).
  static int FirstWindowRow(const MarlowImageP& p, long long row) {
    int lo = 0, hi = p.m_windowHeight;
    while (lo < hi) {
      const int mid = lo + (hi - lo) / 2;
      if (MapToPicture(p, mid, p.m_panY) >= row)
        hi = mid;
      else
        lo = mid + 1;
    }
    return lo;
  }

  static bool WindowUsable(const MarlowImageP& p) {
    return p.m_windowWidth >= 1 && p.m_windowHeight >= 1 && p.m_windowWidth <= MlwImagePicture::kMaxSide &&
           p.m_windowHeight <= MlwImagePicture::kMaxSide;
  }

  // Zoomed: each window column of [start, end) takes the picture column it maps to. Those
  // inside the picture are one run, so the scan stops at the first column past it.
  static ShownColumns SampleZoomedSpan(const MarlowImageP& p, unsigned char* scratch,
                                       const unsigned char* src, int W, int d, int start, int end) {
    const int count = end - start;
    if (d < 8) std::memset(scratch, 0, (size_t)(((long long)count * d + 7) >> 3));
    bool inside = false;
    ShownColumns shown{count, count};
    for (int i = start; i < end; i++) {
      const long long sc = MapToPicture(p, i, p.m_panX);
      const int j = i - start;
      if (sc >= 0 && sc < W) {
        if (!inside) {
          inside = true;
          shown.first = j;
        }
        if (d == 24) {
          std::memcpy(scratch + 3 * j, src + 3 * sc, 3);
        } else if (d == 8) {
          scratch[j] = src[sc];
        } else {
          OrSubPixel(scratch, d, j, GetSubPixel(src, d, sc));
        }
      } else if (inside) {
        shown.last = j;
        break;
      }
    }
    return shown;
  }

  static MlwRowContext ContextOf(MarlowImageP& p) {
    MlwRowContext c{};
    c.row = p.m_scratchRow.get();
    c.depth = p.m_picture ? p.m_picture->m_depth : 0;
    c.palette = p.m_picture ? p.m_picture->m_palette : nullptr;
    c.paletteCount = p.m_picture && p.m_picture->m_palette ? p.m_picture->m_paletteCount : 0;
    c.complete = p.m_displayPicture ? p.m_displayPicture->m_complete : 0;
    c.rowBits = p.m_displayPicture ? p.m_displayPicture->m_rowBits : 24;
    c.background = p.m_backgroundIndex;
    c.ditherType = p.m_dither;
    c.paletteKind = p.m_paletteKind;
    c.optimized = p.m_optimizedPalette;
    c.state = &p.m_fsDither;
    return c;
  }

  static void RenderRows(MarlowImageP& p, int from, int to) {
    for (int r = from; r < to; r++) p.BuildDisplayRow(r, 0, -1);
  }

  static void RenderAll(MarlowImageP& p) {
    p.DiscardDither();
    RenderRows(p, 0, p.m_windowHeight);
  }

  // Deletes the palettes kept back because a context still held them; those still held stay.
  static void DeleteRetiredPalettes(MarlowImageP& p) {
    int kept = 0;
    for (int i = 0; i < p.m_retiredPaletteCount; i++)
      if (!DeleteObject(p.m_retiredPalettes[i])) p.m_retiredPalettes[kept++] = p.m_retiredPalettes[i];
    p.m_retiredPaletteCount = kept;
  }

  // The palettes go: the display palette first out of the display picture's context, which
  // holds it; the returned palette may be selected into a context of the host, and then it
  // waits until that lets it go.
  static void ReleasePalettes(MarlowImageP& p) {
    if (p.m_displayPicture) p.m_displayPicture->ReleasePalette();
    delete p.m_displayPalette;
    p.m_displayPalette = nullptr;
    if (p.m_returnedPalette) {
      HPALETTE handle = p.m_returnedPalette->m_palette;
      p.m_returnedPalette->m_palette = nullptr;
      delete p.m_returnedPalette;
      p.m_returnedPalette = nullptr;
      if (handle && !DeleteObject(handle) && p.m_retiredPaletteCount < MarlowImageP::kMaxRetiredPalettes)
        p.m_retiredPalettes[p.m_retiredPaletteCount++] = handle;
    }
    DeleteRetiredPalettes(p);
  }

  static void SetUpPalettes(MarlowImageP& p, MlwDisplay display) {
    // The diffusion state may name the optimized palette that goes now.
    p.DiscardDither();
    delete p.m_optimizedPalette;
    p.m_optimizedPalette = nullptr;
    const int rowBits = p.m_displayPicture->m_rowBits;
    const MlwColor* colors = nullptr;
    int count = 0;
    MlwColor table[kMlwFixedCount];
    if (p.m_dither == MlwDitherOptimized && rowBits == 8) {
      p.m_optimizedPalette =
          new (std::nothrow) MlwOptimizedPalette(p.m_picture, MlwOptimizedPalette::kDisplayColors);
    }
    if (p.m_optimizedPalette && p.m_optimizedPalette->m_count > 0) {
      colors = p.m_optimizedPalette->m_palette;
      count = p.m_optimizedPalette->m_count;
      p.m_paletteKind = MlwPaletteOptimized;
      p.m_backgroundIndex = p.m_optimizedPalette->m_whiteIndex;
    } else {
      delete p.m_optimizedPalette;
      p.m_optimizedPalette = nullptr;
      p.m_paletteKind = MlwPaletteFixed;
      if (rowBits == 8) {
        MlwBuildFixedTable(table, p.m_dither);
        colors = table;
        count = kMlwFixedCount;
        p.m_backgroundIndex = p.m_dither == MlwDitherCube ? kMlwCubeWhite : kMlwDefaultWhite;
      } else if (rowBits == 4) {
        colors = kMlwVga16;
        count = kMlwVga16Count;
        p.m_backgroundIndex = kMlwVga16White;
      } else {
        colors = kMlwBlackWhite;
        count = kMlwBlackWhiteCount;
        p.m_backgroundIndex = kMlwBlackWhiteWhite;
      }
    }
    p.m_paletteEntryCount = count;
    p.m_paletteRowBits = rowBits;
    if (p.m_optimizedPalette) {
      p.m_optimizedRows = p.m_picture->m_loadedRowCount;
      p.m_optimizedComplete = p.m_picture->m_complete ? 1 : 0;
    }
    p.m_displayPalette = new (std::nothrow) MlwImagePalette(colors, count, display);
    p.m_returnedPalette = new (std::nothrow) MlwImagePalette(colors, count, display);
    p.m_displayPicture->SelectPalette(p.m_displayPalette);
  }

  // A new display picture of the window's size in place of the old one, for RenderAll to draw
  // whole: every row of the window, rows the picture does not reach in white, so a true-colour
  // picture is not whitened first.
  static bool ReplacePicture(MarlowImageP& p, MlwDisplay display) {
    delete p.m_displayPicture;
    p.m_displayPicture = new (std::nothrow)
        MlwImagePicture(p.m_windowWidth, p.m_windowHeight, display, MlwImagePicture::kDisplay, false);
    if (p.m_displayPicture && !p.m_displayPicture->IsValid()) {
      delete p.m_displayPicture;
      p.m_displayPicture = nullptr;
    }
    if (!p.m_displayPicture) return false;
    p.m_displayPicture->SelectPalette(p.m_displayPalette);
    return true;
  }

  // Whether the optimized palette was computed from part of the picture that has grown since:
  // it is made again when the loaded rows have doubled and once the picture is complete, so
  // that the last rendering shows the palette of the whole picture. Palettes that come from
  // the picture's own palette or its grey levels alone never change.
  static bool OptimizedPaletteOutgrown(const MarlowImageP& p) {
    if (!p.m_optimizedPalette || p.m_optimizedComplete) return false;
    const MlwImageData* s = p.m_picture;
    const bool fromPixels =
        s->m_depth > 8 || (s->m_palette && s->m_paletteCount >= MlwOptimizedPalette::kDisplayColors);
    if (!fromPixels) return false;
    if (s->m_complete) return true;
    const long long rows = s->m_loadedRowCount;
    return rows > p.m_optimizedRows && rows >= 2LL * p.m_optimizedRows;
  }

  static bool PictureFitsWindow(const MarlowImageP& p) {
    return p.m_displayPicture->m_width == p.m_windowWidth && p.m_displayPicture->m_height == p.m_windowHeight;
  }

  static void IncrementalUpdate(MarlowImageP& p) {
    const int H = p.m_picture->m_height;
    int from, to;
    if (p.m_passCount == p.m_passCountAtLastRendering) {
      from = p.m_rowAtLastRendering;
      to = p.m_currentRow;
      p.m_rowAtLastRendering = p.m_currentRow;
    } else if (p.m_passCount == p.m_passCountAtLastRendering + 1) {
      const bool topDown = p.m_reader ? p.m_reader->IsTopDown() != 0 : p.m_currentRow == 0;
      from = p.m_rowAtLastRendering;
      if (topDown) {
        to = H;
        p.m_rowAtLastRendering = 0;
      } else {
        to = 0;
        p.m_rowAtLastRendering = H;
      }
    } else {
      from = 0;
      to = H;
      p.m_rowAtLastRendering = p.m_currentRow;
      p.DiscardDither();
    }
    from = Clamp(from, 0, H);
    to = Clamp(to, 0, H);
    // The window rows that show the new picture rows, worked out from the row mapping itself
    // so that none is skipped whatever the zoom.
    const int f = FirstWindowRow(p, from);
    const int t = FirstWindowRow(p, to);
    if (t > f) {
      for (int r = f; r < t; r++) p.BuildDisplayRow(r, 0, -1);
    } else if (t < f) {
      for (int r = f - 1; r >= t; r--) p.BuildDisplayRow(r, 0, -1);
    }
    if (p.m_passCount != p.m_passCountAtLastRendering) p.DiscardDither();
    p.m_passCountAtLastRendering = p.m_passCount;
  }

  static void ExposedStrips(MarlowImageP& p, int left, int top, int keptWidth, int keptHeight) {
    const int W = p.m_windowWidth, H = p.m_windowHeight;
    if (top > 0) {
      p.DiscardDither();
      RenderRows(p, 0, top);
    }
    if (top + keptHeight < H) {
      p.DiscardDither();
      RenderRows(p, top + keptHeight, H);
    }
    if (left > 0) {
      p.DiscardDither();
      for (int r = top; r < top + keptHeight; r++) p.BuildDisplayRow(r, 0, left);
    }
    if (left + keptWidth < W) {
      p.DiscardDither();
      for (int r = top; r < top + keptHeight; r++)
        p.BuildDisplayRow(r, left + keptWidth, W - left - keptWidth);
    }
    p.DiscardDither();
  }

  static void ViewChange(MarlowImageP& p, MlwDisplay display) {
    const int W = p.m_windowWidth, H = p.m_windowHeight;
    const int W0 = p.m_windowWidthAtLastRendering, H0 = p.m_windowHeightAtLastRendering;
    const bool sameSize = PictureFitsWindow(p);
    const double z = EffectiveZoom(p);

    if (((p.m_zoomed || p.m_zoomedAtLastRendering) && p.m_zoom != p.m_zoomAtLastRendering) ||
        p.m_ditherChanged) {
      if (!sameSize && !ReplacePicture(p, display)) return;
      RenderAll(p);
      return;
    }
    if (sameSize && W == W0 && H == H0) {
      const long long dx = Trunc(p.m_panXAtLastRendering * z) - Trunc(p.m_panX * z);
      const long long dy = Trunc(p.m_panYAtLastRendering * z) - Trunc(p.m_panY * z);
      if (std::llabs(dx) < W0 && std::llabs(dy) < H0) {
        p.m_displayPicture->Scroll((int)dx, (int)dy);
        ExposedStrips(p, dx > 0 ? (int)dx : 0, dy > 0 ? (int)dy : 0, W - (int)std::llabs(dx),
                      H - (int)std::llabs(dy));
      } else {
        RenderAll(p);
      }
      return;
    }
    // The window changed size: keep what overlaps.
    const int oldW = p.m_displayPicture->m_width, oldH = p.m_displayPicture->m_height;
    long long tx = 0, sx = 0, ty = 0, sy = 0;
    const long long px0 = Trunc(p.m_panXAtLastRendering * z), px = Trunc(p.m_panX * z);
    const long long py0 = Trunc(p.m_panYAtLastRendering * z), py = Trunc(p.m_panY * z);
    if (p.m_panX < p.m_panXAtLastRendering)
      tx = px0 - px;
    else if (p.m_panX > p.m_panXAtLastRendering)
      sx = px - px0;
    if (p.m_panY < p.m_panYAtLastRendering)
      ty = py0 - py;
    else if (p.m_panY > p.m_panYAtLastRendering)
      sy = py - py0;
    const long long cw = std::min<long long>(W - tx, oldW - sx);
    const long long ch = std::min<long long>(H - ty, oldH - sy);
    if (cw > 0 && ch > 0) {
      MlwImagePicture* grown =
          new (std::nothrow) MlwImagePicture(p.m_displayPicture, p.m_displayPalette, W, H, display, (int)sx,
                                             (int)sy, (int)cw, (int)ch, (int)tx, (int)ty);
      if (grown && grown->IsValid()) {
        delete p.m_displayPicture;
        p.m_displayPicture = grown;
        p.m_displayPicture->SelectPalette(p.m_displayPalette);
        ExposedStrips(p, (int)tx, (int)ty, (int)cw, (int)ch);
        return;
      }
      delete grown;
    }
    if (!ReplacePicture(p, display)) return;
    RenderAll(p);
  }
};

void MarlowImageP::BuildDisplayRow(int windowRow, int start, int width) {
  if (!m_displayPicture || !m_picture || windowRow < 0 || windowRow >= m_windowHeight) return;
  const int end = width >= 1 ? start + width : m_windowWidth;
  const int count = end - start;
  if (count <= 0) return;
  if (count > m_scratchCapacity || !m_scratchRow) {
    ResizeScratch(count, (long long)count * 4 + 4);
    if (!m_scratchRow) return;
  }
  unsigned char* scratch = m_scratchRow.get();
  MlwImageData* store = m_picture;
  const int W = store->m_width;
  const int d = store->m_depth;

  const long long sourceRow = Rendering::MapToPicture(*this, windowRow, m_panY);
  const long long firstLoaded = store->m_firstLoadedRow;
  const long long lastLoaded = firstLoaded + store->m_loadedRowCount;
  const unsigned char* src = nullptr;
  if (sourceRow >= firstLoaded && sourceRow < lastLoaded && sourceRow >= 0 && sourceRow < store->m_height)
    src = store->AccessRow((int)sourceRow, false);

  if (!src) {
    MlwFillBackgroundRow(scratch, m_displayPicture->m_rowBits, m_backgroundIndex,
                         m_displayPicture->m_complete, count);
    m_displayPicture->DrawRow(scratch, windowRow, start, count);
    return;
  }

  const bool knownDepth = d == 1 || d == 2 || d == 4 || d == 8 || d == 24;
  const bool wholeRow = W == m_windowWidth && m_panX == 0 && !m_zoomed && start == 0 && end == m_windowWidth;
  const int rowBits = m_displayPicture->m_rowBits;
  if (knownDepth && wholeRow && rowBits > 8) {
    DrawWholeRowTo24(*m_displayPicture, *store, src, scratch, windowRow, start, count);
    return;
  }
  // The three samplings of the picture row into the scratch row; rows of another depth are
  // left alone by the conversions.
  ShownColumns shown{0, count};
  if (!knownDepth) {
  } else if (wholeRow) {
    std::memcpy(scratch, src, (size_t)store->m_rowBytes);
  } else if (!m_zoomed) {
    shown = CopyUnzoomedSpan(scratch, src, W, d, (long long)start + m_panX, count);
  } else {
    shown = Rendering::SampleZoomedSpan(*this, scratch, src, W, d, start, end);
  }

  if (rowBits > 8)
    ExpandRowTo24(count, shown.first, shown.last);
  else if (rowBits == 8)
    DitherRowTo8(count, shown.first, shown.last);
  else if (rowBits == 4)
    DitherRowTo4(count, shown.first, shown.last);
  else
    DitherRowTo1(count, shown.first, shown.last);
  m_displayPicture->DrawRow(scratch, windowRow, start, count);
}

void MarlowImageP::DitherRowTo8(int count, int first, int end) {
  MlwRowContext c = Rendering::ContextOf(*this);
  MlwDitherRowTo8(c, count, first, end);
}

void MarlowImageP::DitherRowTo4(int count, int first, int end) {
  MlwRowContext c = Rendering::ContextOf(*this);
  MlwDitherRowTo4(c, count, first, end);
}

void MarlowImageP::DitherRowTo1(int count, int first, int end) {
  MlwRowContext c = Rendering::ContextOf(*this);
  MlwDitherRowTo1(c, count, first, end);
}

void MarlowImageP::ExpandRowTo24(int count, int first, int end) {
  MlwRowContext c = Rendering::ContextOf(*this);
  MlwExpandRowTo24(c, count, first, end);
}

// ---------------------------------------------------------------------------------------------
// Rendering requests

HBITMAP MarlowImageP::GetBitmap(MlwDisplay display) {
  if (!m_picture) return nullptr;
  // A window that no bitmap can cover is refused; the picture keeps what it had, and the
  // thread's last error says why.
  if (!Rendering::WindowUsable(*this)) {
    MlwReason reason;
    reason.Set(ERROR_INVALID_PARAMETER,
               "a display bitmap is at most %lld pixels a side; the window is %d x %d (set a smaller window "
               "or a zoom)",
               MlwImagePicture::kMaxSide, m_windowWidth, m_windowHeight);
    MlwSetLastReason(reason);
    return nullptr;
  }

  // A display of another depth than the display picture's gets a picture of its own format.
  const int displayRowBits = MlwImagePicture::RowBitsForDisplay(display);
  if (m_displayPicture && displayRowBits && displayRowBits != m_displayPicture->m_rowBits) DestroyBitmap();

  const bool paletteOutgrown = m_returnedPalette && Rendering::OptimizedPaletteOutgrown(*this);
  if (m_returnedPalette && (m_ditherChanged || paletteOutgrown)) {
    Rendering::ReleasePalettes(*this);
    m_rebuild = 1;
  }
  if (!m_displayPicture) {
    // Drawn whole below (m_rebuild), so not whitened first, as in ReplacePicture.
    m_displayPicture = new (std::nothrow)
        MlwImagePicture(m_windowWidth, m_windowHeight, display, MlwImagePicture::kDisplay, false);
    if (m_displayPicture && !m_displayPicture->IsValid()) {
      delete m_displayPicture;
      m_displayPicture = nullptr;
    }
    if (!m_displayPicture) {
      MlwReason reason;
      reason.Set(ERROR_NOT_ENOUGH_MEMORY,
                 "no display bitmap of %d x %d pixels could be made (at most %lld MB of bits)", m_windowWidth,
                 m_windowHeight, MlwImagePicture::kMaxBytes >> 20);
      MlwSetLastReason(reason);
      return nullptr;
    }
    // Palettes made for an earlier picture (before DestroyBitmap) go into the new one.
    m_displayPicture->SelectPalette(m_displayPalette);
    m_rebuild = 1;
  }
  // Palettes made for another row bit count (the display changed depth) are made again;
  // displays of more than 8 bits have none.
  if ((m_displayPalette || m_returnedPalette) && m_paletteRowBits != m_displayPicture->m_rowBits) {
    m_displayPicture->ReleasePalette();
    Rendering::ReleasePalettes(*this);
    DiscardDither();
    delete m_optimizedPalette;
    m_optimizedPalette = nullptr;
    m_paletteKind = MlwPaletteFixed;
    m_paletteEntryCount = 0;
    m_rebuild = 1;
  }
  if (m_displayPicture->m_rowBits <= 8 && !m_displayPalette && !m_returnedPalette)
    Rendering::SetUpPalettes(*this, display);

  const bool complete = m_picture->m_complete != 0;
  const bool rowsArrived = m_currentRow != m_rowAtLastRendering || m_passCount != m_passCountAtLastRendering;
  bool drawn = true;
  if (!m_viewChanged && !m_rebuild && m_incremental && rowsArrived) {
    Rendering::IncrementalUpdate(*this);
  } else if (m_rebuild || (m_viewChanged && !complete)) {
    // A view change while the picture loads shows at once: the whole window again, in a
    // picture of the window's size.
    if (!Rendering::PictureFitsWindow(*this)) drawn = Rendering::ReplacePicture(*this, display);
    if (drawn) Rendering::RenderAll(*this);
    if (drawn) {
      // Every row that has arrived is drawn: later requests go on from here, with a
      // diffusion that starts afresh, rather than drawing those rows once more.
      m_rowAtLastRendering = m_currentRow;
      m_passCountAtLastRendering = m_passCount;
      DiscardDither();
    }
  } else if (!m_incremental && m_picture->m_loadedRowCount != 0 && !complete) {
    DiscardDither();
    const long long first = m_picture->m_firstLoadedRow;
    const long long last = first + m_picture->m_loadedRowCount;
    Rendering::RenderRows(*this, Rendering::FirstWindowRow(*this, first),
                          Rendering::FirstWindowRow(*this, last));
  } else if (m_viewChanged && complete) {
    Rendering::ViewChange(*this, display);
  }
  if (!m_displayPicture) return nullptr;

  m_viewChanged = 0;
  m_rebuild = 0;
  m_ditherChanged = 0;
  m_panXAtLastRendering = m_panX;
  m_panYAtLastRendering = m_panY;
  m_windowWidthAtLastRendering = m_windowWidth;
  m_windowHeightAtLastRendering = m_windowHeight;
  m_zoomAtLastRendering = m_zoom;
  m_zoomedAtLastRendering = m_zoomed;
  return m_displayPicture->GetBitmap();
}

HBITMAP MarlowImageP::GetMask(MlwDisplay display) {
  if (!m_maskPicture && m_mask && m_picture) {
    m_maskPicture = new (std::nothrow)
        MlwImagePicture(m_picture->m_width, m_picture->m_height, display, MlwImagePicture::kMask);
    if (m_maskPicture && !m_maskPicture->IsValid()) {
      delete m_maskPicture;
      m_maskPicture = nullptr;
    }
  }
  if (!m_maskPicture || !m_mask || !m_picture) return nullptr;
  const long long first = m_picture->m_firstLoadedRow;
  const long long from = first > 0 ? first : 0;
  long long to = first + m_picture->m_loadedRowCount;
  if (to > m_windowHeight) to = m_windowHeight;
  if (to > m_mask->m_height) to = m_mask->m_height;
  for (long long y = from; y < to; y++) {
    const unsigned char* row = m_mask->AccessRow((int)y, false);
    if (row) m_maskPicture->DrawRow(row, (int)y, 0, m_picture->m_width);
  }
  return m_maskPicture->GetBitmap();
}

HPALETTE MarlowImageP::GetPalette() { return m_returnedPalette ? m_returnedPalette->GetPalette() : nullptr; }

HPALETTE MarlowImageP::GetMultiplePalette(MlwDisplay display) {
  MlwMultiplePalette& shared = MlwSharedMultiplePalette();
  if (m_dither == MlwDitherFixed || m_dither == MlwDitherCube) shared.SetDither(m_dither);
  return shared.SharedPalette(display);
}

int MarlowImageP::GetNumMultiplePalette() {
  MlwMultiplePalette& shared = MlwSharedMultiplePalette();
  if (m_dither == MlwDitherFixed || m_dither == MlwDitherCube) shared.SetDither(m_dither);
  return shared.GetNumColors();
}

int MarlowImageP::GetNumPalette() { return m_paletteEntryCount; }

int MarlowImageP::GetClosestColor(int red, int green, int blue) {
  return MlwClosestFixedIndex(m_dither, red, green, blue);
}

int MarlowImageP::NeedDither() {
  if (!m_picture || !m_displayPicture) return 0;
  return m_picture->m_depth > m_displayPicture->m_rowBits ? 1 : 0;
}

void MarlowImageP::DestroyBitmap() {
  // The context that goes with the picture holds the display palette; it is let go first.
  if (m_displayPicture) m_displayPicture->ReleasePalette();
  delete m_displayPicture;
  m_displayPicture = nullptr;
}

void MarlowImageP::DestroyMask() {
  delete m_maskPicture;
  m_maskPicture = nullptr;
}

void MarlowImageP::DiscardDither() {
  delete m_fsDither;
  m_fsDither = nullptr;
}

void MarlowImageP::DestroyDisplayObjects() {
  DestroyBitmap();
  DestroyMask();
  Rendering::ReleasePalettes(*this);
  DiscardDither();
  delete m_optimizedPalette;
  m_optimizedPalette = nullptr;
}
