// The GIF flavour of the LZW decoder: every decoded row of colour indexes goes to the reader.
#pragma once

#include "codecs/MlwLzw.h"

class MlwGifImage;

class MlwGifLzw : public MlwLzw {
 public:
  MlwGifLzw(MlwGifImage* reader, int width, int minimumCodeSize);
  ~MlwGifLzw() override;

  void OutputRow(unsigned char* row) override;

 private:
  MlwGifImage* m_reader;  // not owned
};
