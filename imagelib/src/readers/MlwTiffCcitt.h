// The TIFF reader's decoder for fax strips (compressions 2, 3 and 4): every row goes to the
// reader.
#pragma once

#include "codecs/MlwCcittCompression.h"

class MlwTiffImage;

class MlwTiffCcitt : public MlwCcittCompression {
 public:
  MlwTiffCcitt(MlwTiffImage* reader, int pixelsPerRow, int compression, int t4Options, int fillOrder,
               int rowsPerStrip);
  ~MlwTiffCcitt() override;

  void OutputRow(unsigned char* row) override;

 private:
  MlwTiffImage* m_reader;  // not owned
};
