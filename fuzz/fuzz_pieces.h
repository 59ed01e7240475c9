// What the decoder fuzz targets share: a running hash of what a decoder gives, and the
// cutting of an input into pieces a seed chooses, so a target can check that the cut changes
// nothing.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

// 64-bit FNV-1a, one value at a time.
struct Hash {
  uint64_t value = 1469598103934665603ull;
  void Mix(uint64_t v) { value = (value ^ v) * 1099511628211ull; }
};

// A row decoder (the LZW or the fax decoder) that hashes and counts the rows it gives.
template <typename Decoder>
class HashedRows : public Decoder {
 public:
  using Decoder::Decoder;
  void OutputRow(unsigned char* row) override {
    for (int i = 0; i < this->GetRowLength(); ++i) hash.Mix(row[i]);
    ++rows;
  }
  Hash hash;
  long rows = 0;
};

// Calls push(at, n) for consecutive pieces covering `size` bytes: one whole piece when seed
// is 0, otherwise pieces of at most pick(s) bytes, s stepping through a linear congruential
// sequence that starts at seed.
template <typename Pick, typename Push>
void InPieces(size_t size, uint32_t seed, Pick pick, Push push) {
  size_t at = 0;
  uint32_t s = seed;
  while (at < size) {
    size_t n = size - at;
    if (seed != 0) {
      s = s * 1664525u + 1013904223u;
      const size_t want = pick(s);
      if (want < n) n = want;
    }
    push(at, n);
    at += n;
  }
}

}  // namespace fuzz
