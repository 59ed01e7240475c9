// CCITT fax decoder under any input. The first byte picks the coding (compression 2, 3 one-
// or two-dimensional, 4) and the fill order, the next two the row width (0 included), the
// fourth the rows per strip; the last byte picks how the rest is cut. Cut and whole input
// must give the same rows and the same validity.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "codecs/MlwCcittCompression.h"
#include "fuzz_pieces.h"

namespace {

using Rows = fuzz::HashedRows<MlwCcittCompression>;

struct Result {
  uint64_t hash;
  long rows;
  int valid;
};

Result Run(const uint8_t* data, size_t size, int width, int compression, int t4, int fillOrder,
           int rowsPerStrip, uint32_t seed) {
  Rows d(width, compression, t4, fillOrder, rowsPerStrip);
  fuzz::InPieces(
      size, seed, [](uint32_t s) { return (s >> 24) % 17; },  // empty pieces too
      [&](size_t at, size_t n) { d.Decompress(data + at, static_cast<unsigned>(n)); });
  // The kept bytes never exceed what one row's codes can take.
  if (d.KeptBytes() > d.MaxKeptBytes()) std::abort();
  return {d.hash.value, d.rows, d.IsValid()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5 || size > (1u << 20)) return 0;
  static const int kCompression[4] = {2, 3, 3, 4};
  const int kind = data[0] & 3;
  const int compression = kCompression[kind];
  const int t4 = kind == 2 ? 1 : 0;
  const int fillOrder = (data[0] & 4) ? 2 : 1;
  const int width = (data[1] | data[2] << 8) % 5000;
  const int rowsPerStrip = data[3];
  Result a = Run(data + 4, size - 4, width, compression, t4, fillOrder, rowsPerStrip, 0);
  Result b =
      Run(data + 4, size - 4, width, compression, t4, fillOrder, rowsPerStrip, 0x9E3779B9u ^ data[size - 1]);
  if (a.hash != b.hash || a.rows != b.rows || a.valid != b.valid) std::abort();
  return 0;
}
