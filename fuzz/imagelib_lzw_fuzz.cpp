// LZW decoder under any input. The first byte picks the form (bit 4: TIFF), the minimum
// code size (low 4 bits, invalid ones included) and, with the size, the row length; the last
// byte picks how the rest is cut. Cut and whole input must give the same rows and flags.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "codecs/MlwLzw.h"

namespace {

class Rows : public MlwLzw {
 public:
  Rows(int rowLength, int mode, int minCodeSize) : MlwLzw(rowLength, mode, minCodeSize) {}
  void OutputRow(unsigned char* row) override {
    for (int i = 0; i < GetRowLength(); ++i) hash = (hash ^ row[i]) * 1099511628211ull;
    ++rows;
  }
  uint64_t hash = 1469598103934665603ull;
  long rows = 0;
};

struct Result {
  uint64_t hash;
  long rows;
  int valid, end;
};

Result Run(const uint8_t* data, size_t size, int rowLength, int mode, int mcs, uint32_t seed) {
  Rows d(rowLength, mode, mcs);
  size_t at = 0;
  uint32_t s = seed;
  while (at < size) {
    size_t n = size - at;
    if (seed != 0) {
      s = s * 1664525u + 1013904223u;
      size_t want = (s >> 24) % 24;  // empty pieces too
      if (want < n) n = want;
    }
    d.Decompress(data + at, static_cast<unsigned>(n));
    at += n;
  }
  return {d.hash, d.rows, d.IsValid(), d.IsEnd()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > (1u << 22)) return 0;
  const int mode = (data[0] & 0x10) ? MlwLzw::kTiff : MlwLzw::kGif;
  const int mcs = data[0] & 0x0F;
  const int rowLength = static_cast<int>(size % 301);  // 0 included: refused, must not spin
  Result a = Run(data + 1, size - 1, rowLength, mode, mcs, 0);
  Result b = Run(data + 1, size - 1, rowLength, mode, mcs, 0x2545F491u ^ data[size - 1]);
  if (a.hash != b.hash || a.rows != b.rows || a.valid != b.valid || a.end != b.end) std::abort();
  return 0;
}
