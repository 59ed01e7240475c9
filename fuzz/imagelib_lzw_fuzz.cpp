// LZW decoder under any input. The first byte picks the form (bit 4: TIFF), the minimum
// code size (low 4 bits, invalid ones included) and, with the size, the row length; the last
// byte picks how the rest is cut. Cut and whole input must give the same rows and flags.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "codecs/MlwLzw.h"
#include "fuzz_pieces.h"

namespace {

using Rows = fuzz::HashedRows<MlwLzw>;

struct Result {
  uint64_t hash;
  long rows;
  int valid, end;
};

Result Run(const uint8_t* data, size_t size, int rowLength, int mode, int mcs, uint32_t seed) {
  Rows d(rowLength, mode, mcs);
  fuzz::InPieces(
      size, seed, [](uint32_t s) { return (s >> 24) % 24; },  // empty pieces too
      [&](size_t at, size_t n) { d.Decompress(data + at, static_cast<unsigned>(n)); });
  return {d.hash.value, d.rows, d.IsValid(), d.IsEnd()};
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
