// The TIFF reader's decoder for PackBits strips: every row goes to the reader.
#pragma once

#include "codecs/MlwPackBits.h"

class MlwTiffImage;

class MlwTiffPackBits : public MlwPackBits {
 public:
  MlwTiffPackBits(MlwTiffImage* reader, int rowLength);
  ~MlwTiffPackBits() override;

  void OutputRow(unsigned char* row) override;

 private:
  MlwTiffImage* m_reader;  // not owned
};
