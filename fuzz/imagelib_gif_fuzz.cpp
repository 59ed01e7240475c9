// GIF reader under any input, cut into chunks chosen by the input's last byte. The reader
// must keep its promises to the owner (header once and first, rows only inside the picture,
// buffers as long as the store reads) and give the same rows for the whole input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz_pieces.h"
#include "readers/MlwGifImage.h"
#include "readers/MlwRasterImage.h"

namespace {

[[noreturn]] void Broken() { std::abort(); }

class Owner : public MlwRasterImage {
 public:
  fuzz::Hash hash;
  int headers = 0, calls = 0, height = 0, width = 0, rowLength = 0, maskLength = 0, hasMask = 0;

  void Mix(uint64_t v) { hash.Mix(v); }

  void HeaderReady() override {
    if (++headers != 1) Broken();
    width = GetWidth();
    height = GetHeight();
    const int depth = GetDepth();
    if (width <= 0 || height <= 0 || (depth != 1 && depth != 4 && depth != 8)) Broken();
    if (GetNumPalette() < (1 << depth) || !GetPalette()) Broken();
    const MlwColor* p = GetPalette();
    for (int i = 0; i < GetNumPalette(); ++i) Mix(p[i].red | p[i].green << 8 | p[i].blue << 16);
    rowLength = static_cast<int>(((static_cast<long long>(width) * depth + 7) / 8 + 3) & ~3LL);
    hasMask = HasMask();
    maskLength = ((width + 7) / 8 + 3) & ~3;
    Mix(static_cast<uint64_t>(width) << 32 | static_cast<uint64_t>(height) << 8 |
        static_cast<uint64_t>(depth));
  }

  void AddRow(const unsigned char* row, const unsigned char* mask) override {
    if (headers != 1) Broken();
    // Four passes of height positions at most.
    if (++calls > 4 * height) Broken();
    if (!row) {
      if (mask) Broken();
      Mix(0x5157);
      return;
    }
    // Reading the whole store row makes a short buffer show up.
    for (int i = 0; i < rowLength; ++i) Mix(row[i]);
    if (hasMask) {
      if (!mask) Broken();
      for (int i = 0; i < maskLength; ++i) Mix(mask[i]);
    } else if (mask) {
      Broken();
    }
  }
};

uint64_t Run(const uint8_t* data, size_t size, uint32_t seed, int* validOut, int* doneOut) {
  Owner owner;
  // The GIF reader whatever the first bytes are: it looks for its signature itself.
  owner.m_reader = new MlwGifImage(&owner);
  owner.m_state = MlwDetectChosen;
  owner.m_type = MlwImageGif;
  // Mostly small pieces, sometimes large ones.
  fuzz::InPieces(
      size, seed, [](uint32_t s) { return (s >> 28) < 12 ? 1 + (s >> 16) % 16 : 1 + (s >> 8) % 5000; },
      [&](size_t at, size_t n) { owner.ProcessData(data + at, static_cast<unsigned>(n)); });
  *validOut = owner.IsValid();
  *doneOut = owner.IsDone();
  owner.Mix(static_cast<uint64_t>(owner.calls) << 2 | static_cast<uint64_t>(*validOut) << 1 |
            static_cast<uint64_t>(*doneOut));
  return owner.hash.value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1u << 22)) return 0;
  int valid1, done1, valid2, done2;
  const uint64_t whole = Run(data, size, 0, &valid1, &done1);
  const uint64_t cut =
      Run(data, size, 0x9E3779B9u ^ data[size - 1] ^ static_cast<uint32_t>(size) << 8, &valid2, &done2);
  if (whole != cut || valid1 != valid2 || done1 != done2) Broken();
  return 0;
}
