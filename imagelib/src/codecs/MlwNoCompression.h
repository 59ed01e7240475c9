// Pass-through decoder: the data already is the rows.
#pragma once

#include "codecs/MlwCompression.h"

class MlwNoCompression : public MlwCompression {
 public:
  explicit MlwNoCompression(int rowLength);
  ~MlwNoCompression() override;

  void Decompress(const unsigned char* data, unsigned length) override;
};
