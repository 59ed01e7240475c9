// The pixel memory of surfaces: calloc for small bitmaps, huge-page mappings for large ones.
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "gdi_internal.h"

namespace twgdi {

namespace {

constexpr size_t kHugePage = size_t(2) << 20;

// n bytes rounded up to whole huge pages, mapped on a huge-page boundary; null when the
// system has no memory for it. *length gets the mapping's length.
uint8_t* MapAligned(size_t n, size_t* length) {
  const size_t len = (n + kHugePage - 1) & ~(kHugePage - 1);
  // One huge page more than needed, so that an aligned start lies inside; the rest goes back.
  void* raw = mmap(nullptr, len + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (start + kHugePage - 1) & ~uintptr_t(kHugePage - 1);
  if (aligned > start) munmap(raw, aligned - start);
  const uintptr_t end = start + len + kHugePage;
  if (end > aligned + len) munmap(reinterpret_cast<void*>(aligned + len), end - (aligned + len));
  // Only a request: where the kernel has no huge page at hand it gives small ones. Not for
  // the last, partly used huge page: a huge page there would hold memory nothing uses.
  madvise(reinterpret_cast<void*>(aligned), n & ~(kHugePage - 1), MADV_HUGEPAGE);
  *length = len;
  return reinterpret_cast<uint8_t*>(aligned);
}

}  // namespace

bool PixelBits::Allocate(size_t n) {
  Free();
  if (n == 0) return true;
  if (n >= kHugePage) {
    size_t len = 0;
    p_ = MapAligned(n, &len);
    if (!p_) return false;
    mapped_ = len;
  } else {
    p_ = static_cast<uint8_t*>(std::calloc(n, 1));
    if (!p_) return false;
  }
  n_ = n;
  return true;
}

void PixelBits::Free() {
  if (p_) {
    if (mapped_)
      munmap(p_, mapped_);
    else
      std::free(p_);
  }
  p_ = nullptr;
  n_ = mapped_ = 0;
}

PixelBits::PixelBits(const PixelBits& other) {
  // Copies are made for blits within one surface; without memory the copy is empty, which
  // the callers (who read only inside the surface's size) never meet with a live surface.
  if (Allocate(other.n_) && n_) std::memcpy(p_, other.p_, n_);
}

PixelBits& PixelBits::operator=(const PixelBits& other) {
  if (this != &other && Allocate(other.n_) && n_) std::memcpy(p_, other.p_, n_);
  return *this;
}

}  // namespace twgdi
