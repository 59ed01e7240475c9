// Reader of uncompressed Windows and OS/2 bitmap files. Rows are delivered as the file
// stores them (bottom row first unless the height is negative); no pixel is converted.
#pragma once

#include "readers/MlwRasterBase.h"

class MlwBmpImage : public MlwRasterBase {
 public:
  enum HeaderKind { Windows40 = 0, Os2v1 = 1, Os2v2 = 2, Refused = 3 };
  enum class State : int { Header = 0, Palette = 1, Rows = 2, Done = 3, Error = 4, Gap = 5, InfoHeader = 6 };
  // Bytes the header handler waits for: the file header and the size field of the
  // information header. The rest of the information header is read once its size is known.
  static constexpr unsigned kFileHeaderBytes = 18;

  explicit MlwBmpImage(MlwRasterImage* owner);
  // 1 when the leading bytes of a first chunk are those of a BMP file ("BM").
  static int IsBmp(const unsigned char* data, unsigned length);
  ~MlwBmpImage() override;

  void ProcessData(const unsigned char* data, unsigned length) override;
  void RowDone() override;

 private:
  int m_headerKind = Windows40;
  int m_paletteIndex = 0;

 protected:
  // Protected so that a test can overwrite it as damaged memory would; only the reader sets it.
  State m_state = State::Header;

 private:
  unsigned m_rowsDelivered = 0;
  // Palette entries present in the file (fewer than the palette count when the pixel data
  // starts before the end of a full palette); the others stay black.
  int m_paletteEntriesInFile = 0;
  unsigned m_paletteEntryBytes = 4;
  // Bytes between the end of the palette (or header) and the pixel data still to skip.
  unsigned m_gapLeft = 0;
  // From the file header, kept until the information header is read.
  unsigned m_headerSize = 0;
  unsigned long long m_pixelOffset = 0;

  // Runs the handler of the current state once.
  void RunState();
  void ReadHeader();
  void ReadInfoHeader();
  void ReadPalette();
  void SkipGap();
  void Fail();
  void StartRows();
};
