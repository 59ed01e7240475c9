// The TIFF reader's decoder for LZW strips: every row goes to the reader. New-style strips
// pack codes most significant bit first with the early change; old-style strips (written
// before TIFF 6.0) pack them least significant bit first and widen codes one code later,
// which is the GIF form of the decoder.
#pragma once

#include "codecs/MlwLzw.h"

class MlwTiffImage;

class MlwTiffLzw : public MlwLzw {
 public:
  MlwTiffLzw(MlwTiffImage* reader, int rowLength, bool oldStyle);
  ~MlwTiffLzw() override;

  void OutputRow(unsigned char* row) override;

  // An old-style strip starts with a clear code written least significant bit first: a
  // first byte 00 and a second byte with its low bit set (a new-style strip starts 80).
  static bool IsOldStyle(const unsigned char* start, unsigned length);

 private:
  MlwTiffImage* m_reader;  // not owned
};
