// An off-screen device bitmap with its memory device context, written one row at a time.
// The bitmap is selected into the context only for a drawing step and deselected at once,
// so it can be handed out and written with SetDIBits at any other time.
#pragma once

#include <MlwTypes.h>

#include "store/MlwLimits.h"

class MlwImagePalette;

class MlwImagePicture {
 public:
  enum { kMask = 0, kDisplay = 1 };
  // The largest side and the largest bits buffer a picture is made with.
  static constexpr long long kMaxSide = kMlwMaxDisplaySide;
  static constexpr long long kMaxBytes = kMlwMaxDisplayBytes;

  // A white picture of width x height: display mode takes the display's format, mask mode
  // is 1 bit a pixel. With white false a display picture of a true-colour display is left
  // as the new bitmap is (black), for a caller that draws every pixel before showing it.
  MlwImagePicture(int width, int height, MlwDisplay display, int mode, bool white = true);
  // A white display picture of the new size with the rectangle (sourceX, sourceY,
  // copyWidth, copyHeight) of old copied to (targetX, targetY).
  MlwImagePicture(MlwImagePicture* old, MlwImagePalette* palette, int width, int height, MlwDisplay display,
                  int sourceX, int sourceY, int copyWidth, int copyHeight, int targetX, int targetY);
  ~MlwImagePicture();
  MlwImagePicture(const MlwImagePicture&) = delete;
  MlwImagePicture& operator=(const MlwImagePicture&) = delete;

  // Writes width pixels of the row format to row y from column x.
  void DrawRow(const unsigned char* row, int y, int x, int width);
  // Moves the contents by dx, dy (positive: right, down).
  void Scroll(int dx, int dy);
  // Selects and realises a palette in the memory context (8-bit rows only).
  void SelectPalette(MlwImagePalette* palette);
  // Selects the context's original palette again, so that no palette of the caller stays
  // selected when the caller deletes it.
  void ReleasePalette();

  // The row bit count of a display picture made for display, or 0 when the display has no
  // usable format.
  static int RowBitsForDisplay(MlwDisplay display);

  HBITMAP GetBitmap() const { return m_bitmap; }
  int IsValid() const { return m_valid; }

  HDC m_dc = nullptr;
  HBITMAP m_bitmap = nullptr;
  unsigned char* m_bits = nullptr;  // none: the bitmap holds its own pixels
  UINT m_colorUsage = 0;
  BITMAPINFO* m_header = nullptr;
  WORD* m_colorTable = nullptr;
  HPALETTE m_ownPalette = nullptr;
  int m_width, m_height;
  int m_rowBits = 24;
  int m_rowBytes = 0;
  int m_deviceBits = 0;
  int m_colorCount = 0;
  int m_mode = 0;
  int m_complete = 0;
  int m_valid = 0;

 private:
  // Steps shared by both constructors: context, bitmap, own palette, white fill.
  bool Create(MlwDisplay display, int mode, bool white = true);
  void FinishHeader(int usage);
  // Sets every pixel of a true-colour bitmap to white.
  bool FillWhiteRows();
  HPALETTE m_originalPalette = nullptr;  // what the memory context held before any selection
  HPALETTE m_selectedPalette = nullptr;  // a caller's palette now selected, or none
};
