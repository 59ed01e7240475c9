// PackBits run-length decoder (TIFF compression 32773). Runs are not aligned to rows, and a
// run's header, its byte and its literal bytes may each arrive in a different piece.
#pragma once

#include "codecs/MlwCompression.h"

class MlwPackBits : public MlwCompression {
 public:
  explicit MlwPackBits(int rowLength);
  ~MlwPackBits() override;

  void Decompress(const unsigned char* data, unsigned length) override;

 private:
  enum { kHeader = 0, kRepeatByte = 1, kLiteral = 2 };
  int m_count;  // bytes still to produce in the current run
  int m_state;
};
