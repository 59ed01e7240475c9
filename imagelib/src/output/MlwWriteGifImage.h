// Lays out a GIF87a file (screen descriptor, global colour table, one image, trailer) and
// names the rows in the order the file takes them, interlaced or not.
//
// The file appears under its name only when it is complete: it is written under a temporary
// name in the same folder and renamed over the target by Close, so a failed write leaves an
// existing file as it was and no partial file behind.
#pragma once

#include <MlwTypes.h>

#include "store/MlwLimits.h"

#include <cstdio>

class MlwLzwWrite;

class MlwWriteGifImage {
 public:
  // The largest side a GIF's 16-bit size fields hold.
  static constexpr int kMaxSide = kMlwMaxGifSide;

  // Opens the temporary file and writes everything up to the image data. width and height
  // in 1 .. kMaxSide, depth 1, 2, 4 or 8; palette holds count entries (red, green, blue).
  MlwWriteGifImage(const char* path, int width, int height, int depth, const MlwColor* palette, int count,
                   int interlaced);
  // Closes the file when Close was not called.
  ~MlwWriteGifImage();
  MlwWriteGifImage(const MlwWriteGifImage&) = delete;
  MlwWriteGifImage& operator=(const MlwWriteGifImage&) = delete;

  // Takes the row that m_currentRow names, packed in the depth given at construction.
  // Values at or above the palette's count are written as entry 0.
  void WriteRow(const unsigned char* row);
  // Moves m_currentRow on in the file's row order; sets m_done after the last row.
  void NextRow();
  // Finishes the image data, writes the trailer, closes the file and renames it into place
  // when every row was written and every write succeeded; otherwise removes it. Once only.
  bool Close();

  // 0 while nothing failed; otherwise a GetLastError code of the first failure.
  unsigned long Error() const { return m_error; }
  // The minimum code size (and table size bits) for a palette of count entries: the
  // smallest n in 2 .. 8 with 2^n >= count.
  static int TableBits(int count);

  FILE* m_file = nullptr;
  int m_width;
  int m_height;
  int m_depth;
  unsigned char* m_unpackRow = nullptr;  // width bytes, owned
  const MlwColor* m_palette;             // not owned
  int m_paletteCount;
  int m_interlaced;
  int m_currentRow = 0;
  int m_pass = 0;
  int m_done = 0;
  MlwLzwWrite* m_encoder = nullptr;  // owned

 private:
  void Write(const unsigned char* data, size_t length);
  void Fail(unsigned long error);

  char m_path[260] = {};
  char m_temporary[260] = {};
  int m_rowsWritten = 0;
  int m_closed = 0;
  unsigned long m_error = 0;
};
