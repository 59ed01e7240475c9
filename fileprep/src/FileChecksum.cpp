// The byte sum of a file, with progress ticks per 157 whole 64-byte blocks.
#include "FileChecksum.h"

#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "FolderScanner.h"

namespace {

// A whole block counts 64 bytes towards the next tick, which comes once more than 10000
// have been counted.
constexpr int kBlock = 64;
constexpr int kTickAfter = 10000;

// The sum of `count` bytes (a multiple of 64) as unsigned values, in 64 bits.
uint64_t SumBlocks(const uint8_t* bytes, uint32_t count) {
  uint64_t total = 0;
#if defined(__SSE2__)
  // Each psadbw adds sixteen bytes into two 64-bit lanes.
  const __m128i zero = _mm_setzero_si128();
  __m128i acc = zero;
  for (uint32_t i = 0; i < count; i += kBlock) {
    const __m128i* p = reinterpret_cast<const __m128i*>(bytes + i);
    __m128i a = _mm_sad_epu8(_mm_loadu_si128(p), zero);
    __m128i b = _mm_sad_epu8(_mm_loadu_si128(p + 1), zero);
    __m128i c = _mm_sad_epu8(_mm_loadu_si128(p + 2), zero);
    __m128i d = _mm_sad_epu8(_mm_loadu_si128(p + 3), zero);
    acc = _mm_add_epi64(acc, _mm_add_epi64(_mm_add_epi64(a, b), _mm_add_epi64(c, d)));
  }
  uint64_t lanes[2];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), acc);
  total = lanes[0] + lanes[1];
#else
  for (uint32_t i = 0; i < count; ++i) total += bytes[i];
#endif
  return total;
}

}  // namespace

bool CFileChecksum::SumFile(const CPathName& path, int32_t* sum) {
  static_assert(kReadSize % kBlock == 0);
  std::vector<uint8_t> buffer(kReadSize);
  return SumFile(path, sum, buffer.data(), kReadSize);
}

bool CFileChecksum::SumFile(const CPathName& path, int32_t* sum, uint8_t* buffer, uint32_t size) {
  if (path.IsEmpty() || size < kBlock) return false;
  // Whole blocks in every read but the last, so the ticks fall as they would for any read
  // size that is a multiple of the block.
  size -= size % kBlock;
  CFile file;
  if (!file.Open(path, CFile::modeRead | CFile::shareDenyNone | CFile::typeBinary)) return false;
  uint32_t total = 0;
  try {
    for (;;) {
      UINT n = file.Read(buffer, size);
      total += AddBytes(buffer, n);
      if (n < size) break;
    }
  } catch (CException* e) {
    e->Delete();
    return false;
  }
  *sum = int32_t(total);
  return true;
}

uint32_t CFileChecksum::AddBytes(const uint8_t* bytes, uint32_t count) {
  uint32_t blocks = count / kBlock;
  uint32_t whole = blocks * kBlock;
  uint64_t sum = SumBlocks(bytes, whole);
  for (uint32_t i = whole; i < count; ++i) sum += bytes[i];
  // The ticks of these blocks, as counting them one by one would give.
  for (uint32_t left = blocks; left > 0;) {
    uint32_t untilTick = uint32_t((kTickAfter - m_nTickBytes) / kBlock + 1);
    if (left < untilTick) {
      m_nTickBytes += int(left) * kBlock;
      break;
    }
    left -= untilTick;
    m_nTickBytes = 0;
    ++m_nTicks;
    if (m_pOwner) m_pOwner->OnProgress(nullptr, 1);
  }
  return uint32_t(sum);
}
