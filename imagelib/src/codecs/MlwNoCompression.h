// Pass-through decoder: the data already is the rows.
#pragma once

#include "codecs/MlwCompression.h"

class MlwNoCompression : public MlwCompression {
 public:
  explicit MlwNoCompression(int rowLength);
  ~MlwNoCompression() override;

  void Decompress(const unsigned char* data, unsigned length) override;

  // The rest of the current row, for a caller that copies the bytes in itself (saving one
  // copy); room receives its length. Null for an invalid decoder.
  unsigned char* RowSpace(unsigned* room);
  // count bytes (at most the room) were put at RowSpace: emits the row once it is full.
  void RowSpaceFilled(unsigned count);
};
