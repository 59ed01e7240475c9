// Feeds the input to a picture object in chunks whose sizes are taken from the input
// itself, follows the picture as it loads, and reads back every stored row.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include <MarlowImage.h>

#include "MarlowImagePP.h"
#include "store/MlwImageData.h"
#include "store/MlwMemoryManager.h"

namespace {

// Touches every byte of every loaded row, so that a row address that is stale or a row
// that is shorter than the store says shows up under the sanitizers. Only loaded rows:
// a small file may announce a picture of a gigabyte.
unsigned ReadBack(MlwImageData* store) {
  unsigned sum = 0;
  if (!store) return sum;
  const int first = store->m_firstLoadedRow;
  const int end = first + store->m_loadedRowCount;
  for (int y = first < 0 ? 0 : first; y < end && y < store->m_height; ++y) {
    const unsigned char* row = store->AccessRow(y, false);
    if (!row) continue;
    for (int i = 0; i < store->m_rowBytes; ++i) sum += row[i];
  }
  for (int i = 0; i < store->m_paletteCount; ++i) sum += store->m_palette[i].red;
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = [] {
    // Few frames, so that pictures page through the swap file.
    MlwMemoryManager::Get().SetMaxMemory(0);
    return true;
  }();
  (void)once;

  MarlowImagePP* keep = nullptr;
  {
    MarlowImagePP picture(nullptr);
    std::vector<unsigned char> chunk;
    size_t pos = 0;
    unsigned step = 0;
    while (pos < size) {
      // A chunk size from a byte of the input: small sizes mostly, sometimes the rest.
      unsigned char b = data[(static_cast<size_t>(step) * 131 + size) % size];
      size_t n = b >= 0xF0 ? size - pos : 1 + (b & 0x3F) * (b & 0x40 ? 17 : 1);
      if (n > size - pos) n = size - pos;
      // A fresh buffer per chunk: a reader may not keep a pointer into the caller's data.
      chunk.assign(data + pos, data + pos + n);
      picture.ReadImage(chunk.data(), static_cast<unsigned>(n));
      pos += n;
      ++step;
      (void)picture.IsValid();
      (void)picture.GetUpdateStart();
      (void)picture.GetUpdateHeight();
      // Halfway through, take a copy that shares the store and outlives the original.
      if (!keep && picture.IsInfoValid() && step % 2) keep = new MarlowImagePP(nullptr, &picture);
      if (picture.IsDone()) break;
    }
    ReadBack(picture.GetStore());
    ReadBack(picture.GetMaskStore());
  }
  if (keep) {
    ReadBack(keep->GetStore());
    delete keep;
  }
  return 0;
}
