// The implementation behind a MarlowImage handle: owns the reader dispatcher, creates the
// pixel store at the header, stores every delivered row, counts passes and changed rows,
// and keeps the view settings and display objects of the rendering.
#pragma once

#include <MlwTypes.h>

#include <functional>
#include <memory>

#include "colour/MlwFixedPalettes.h"
#include "store/MlwLimits.h"
#include "store/MlwReason.h"

class MlwImageFile;
class MlwRasterBase;
class MlwRasterImage;
class MlwImageData;
class MlwImagePicture;
class MlwImagePalette;
class MlwFSDither;
class MlwOptimizedPalette;

class MarlowImageP {
 public:
  MarlowImageP();
  // A copy: shares the other's stores, reads no data. other may be null (a handle without
  // an implementation), giving a picture that never becomes valid.
  explicit MarlowImageP(const MarlowImageP* other);
  virtual ~MarlowImageP();
  MarlowImageP(const MarlowImageP&) = delete;
  MarlowImageP& operator=(const MarlowImageP&) = delete;

  virtual void PrintOutput(char* text, unsigned length);
  // Callbacks of the dispatcher.
  virtual void AddRow(const unsigned char* row, const unsigned char* maskRow);
  virtual void HeaderReady();

  // Reading and state.
  void ReadImage(const unsigned char* data, unsigned length);
  int IsDone();
  int IsInfoValid();
  int IsValid();
  int GetWidth();
  int GetHeight();
  MlwImageType GetType() { return m_type; }
  void SetType(MlwImageType) {}
  int GetUpdateStart();
  int GetUpdateHeight();

  // View settings.
  MlwDitherType GetDither() { return m_dither; }
  void SetDither(MlwDitherType dither);
  int GetPanX() { return m_panX; }
  int GetPanY() { return m_panY; }
  void SetPan(int x, int y);
  int GetWindowWidth() { return m_windowWidth; }
  int GetWindowHeight() { return m_windowHeight; }
  void SetWindow(int width, int height);
  double GetZoom() { return m_zoom; }
  void SetZoom(double zoom);
  void RebuildImage() { m_rebuild = 1; }
  int GetMaxMemory();
  void SetMaxMemory(int limit);

  // ---- Display rendering, printing and writing: defined in MarlowImageP_display.cpp and
  // the rendering's own files.
  HBITMAP GetBitmap(MlwDisplay display);
  HBITMAP GetMask(MlwDisplay display);
  HPALETTE GetPalette();
  HPALETTE GetMultiplePalette(MlwDisplay display);
  int GetNumMultiplePalette();
  int GetNumPalette();
  int GetClosestColor(int red, int green, int blue);
  int NeedDither();
  void DestroyBitmap();
  void DestroyMask();
  void PrintImage(int mode);
  void PrintToDisplay(MlwPrintInfo target, int x, int y, int width, int height);
  // Writes the picture as a GIF file: 1 on success; 0 with the reason in GetLastError.
  int WriteFile(const char* path, MlwImageType type, int flag);
  void BuildDisplayRow(int windowRow, int start, int width);
  void DitherRowTo8(int count, int first, int end);
  void DitherRowTo4(int count, int first, int end);
  void DitherRowTo1(int count, int first, int end);
  void ExpandRowTo24(int count, int first, int end);
  // Releases the error-diffusion state (set to none).
  void DiscardDither();
  // Deletes the display and mask pictures, both palettes, the error-diffusion state and
  // the optimized palette (destruction of the picture object).
  void DestroyDisplayObjects();
  // ---- end of display rendering

  // The reason the picture was given up for (its code); while it is still read, 0 and what
  // it waits for. text may be null.
  DWORD GetReason(char* text, int size);
  // Gives the picture up, for the reason (also the thread's last error).
  void GiveUp(const MlwReason& reason);

  // The pixel store and the mask store (shared by reference count): none before the header,
  // or when the picture was given up at it.
  MlwImageData* GetStore() const { return m_picture; }
  MlwImageData* GetMaskStore() const { return m_mask; }
  // Shows these stores as they are instead of reading a file (a copy of a picture, or
  // pixels made in memory): drops the reader, holds one reference to each store in place of
  // the ones held, and takes the picture's size for a window not set yet. mask may be null.
  void SetStores(MlwImageData* picture, MlwImageData* mask);
  // Reads with a reader of the caller's own, which make creates for the picture's
  // dispatcher, in place of the one the first chunk would choose, as a reader of type. Only
  // before the first chunk: 0 otherwise.
  int UseReader(const std::function<MlwRasterBase*(MlwRasterImage* owner)>& make, MlwImageType type);

 private:
  // The display rendering's helpers (MarlowImageP_display.cpp) work on the fields below.
  struct Rendering;
  friend struct Rendering;

  // Replaces the scratch row by one of bytes bytes for capacity pixels.
  void ResizeScratch(int capacity, long long bytes);

  std::unique_ptr<MlwImageFile> m_reader;  // gone once the reader is done
  MlwImageData* m_picture = nullptr;       // shared by reference count
  MlwImageData* m_mask = nullptr;          // shared by reference count
  MlwImagePicture* m_displayPicture = nullptr;
  MlwImagePicture* m_maskPicture = nullptr;
  MlwImagePalette* m_displayPalette = nullptr;
  MlwImagePalette* m_returnedPalette = nullptr;
  std::unique_ptr<unsigned char[]> m_scratchRow;
  int m_currentRow = 0;
  int m_rowAtLastRendering = 0;
  int m_passCount = 0;
  int m_passCountAtLastRendering = 0;
  int m_paletteEntryCount = 0;
  int m_viewChanged = 0;
  int m_rebuild = 0;
  int m_windowWidth = 0;
  int m_windowHeight = 0;
  double m_zoom = 1.0;
  int m_zoomed = 0;
  int m_integralFactor = 1;
  int m_zoomFactor = 1;
  int m_powerOfTwo = 1;
  int m_shift = 0;
  int m_shrinking = 0;
  int m_panX = 0;
  int m_panY = 0;
  int m_windowWidthAtLastRendering = 0;
  int m_windowHeightAtLastRendering = 0;
  double m_zoomAtLastRendering = 1.0;
  int m_zoomedAtLastRendering = 0;
  int m_panXAtLastRendering = 0;
  int m_panYAtLastRendering = 0;
  int m_scratchCapacity = 0;  // pixels the scratch row is sized for
  int m_firstPassDone = 0;
  int m_incremental = 1;
  int m_backgroundIndex = 0;
  MlwDitherType m_dither = MlwDitherFixed;
  MlwPaletteKind m_paletteKind = MlwPaletteFixed;
  int m_ditherChanged = 0;
  MlwFSDither* m_fsDither = nullptr;
  MlwOptimizedPalette* m_optimizedPalette = nullptr;
  MlwImageType m_type = MlwImageUnknown;
  // Set when the reader announced a header that no store can hold; the picture is then
  // not valid and its reader is dropped after the current chunk.
  int m_headerRefused = 0;
  // Set once the picture is given up (a refused header, a reader that failed, rows the
  // store lost): not valid from then on, with the reason, which also goes to the thread's
  // last error.
  int m_givenUp = 0;
  MlwReason m_reason;

  // ---- Fields of the display rendering (added by the rendering) ----
  // The largest window side a display bitmap is made for.
  static constexpr int kMaxWindowSide = int(kMlwMaxDisplaySide);
  // Palettes handed out by GetPalette that could not be deleted when they were replaced
  // (the host still had one selected): deleted at the next palette change or destruction.
  static constexpr int kMaxRetiredPalettes = kMlwMaxRetiredPalettes;
  HPALETTE m_retiredPalettes[kMaxRetiredPalettes] = {};
  int m_retiredPaletteCount = 0;
  // The row bit count of the display picture the palettes were made for.
  int m_paletteRowBits = 0;
  // What the store held when the optimized palette was computed: its loaded rows and
  // whether it was complete. A palette from part of a picture is made again as the picture
  // grows and once it is complete.
  int m_optimizedRows = 0;
  int m_optimizedComplete = 0;
  // ---- end of fields of the display rendering ----
};
