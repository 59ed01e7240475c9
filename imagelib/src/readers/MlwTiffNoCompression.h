// The TIFF reader's decoder for uncompressed strips: every row goes to the reader.
#pragma once

#include "codecs/MlwNoCompression.h"

class MlwTiffImage;

class MlwTiffNoCompression : public MlwNoCompression {
 public:
  MlwTiffNoCompression(MlwTiffImage* reader, int rowLength);
  ~MlwTiffNoCompression() override;

  void OutputRow(unsigned char* row) override;

 private:
  MlwTiffImage* m_reader;  // not owned
};
