// Test helper: the library's LZW decoder keeping every row it gives, end to end.
#pragma once

#include <vector>

#include "codecs/MlwLzw.h"

namespace lzwtest {

class Collect : public MlwLzw {
 public:
  Collect(int rowLength, int mode, int minCodeSize) : MlwLzw(rowLength, mode, minCodeSize) {}
  void OutputRow(unsigned char* row) override {
    out.insert(out.end(), row, row + GetRowLength());
    ++rows;
  }
  std::vector<unsigned char> out;
  int rows = 0;
};

}  // namespace lzwtest
