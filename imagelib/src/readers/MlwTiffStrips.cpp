// The TIFF reader's strips: their decoders, the feeding of strip data, and the
// post-processing of each decoded row before it goes to the row builder.
#include <algorithm>
#include <cstring>
#include <new>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "codecs/MlwCompression.h"
#include "readers/MlwRasterImage.h"
#include "readers/MlwTiffCcitt.h"
#include "readers/MlwTiffImage.h"
#include "readers/MlwTiffLzw.h"
#include "readers/MlwTiffNoCompression.h"
#include "readers/MlwTiffPackBits.h"

namespace {

bool IsFax(int compression) { return compression == 2 || compression == 3 || compression == 4; }

unsigned char ReverseBits(unsigned char b) {
  b = static_cast<unsigned char>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
  b = static_cast<unsigned char>((b & 0xCC) >> 2 | (b & 0x33) << 2);
  return static_cast<unsigned char>((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

struct ReverseTable {
  unsigned char v[256];
  ReverseTable() {
    for (int i = 0; i < 256; ++i) v[i] = ReverseBits(static_cast<unsigned char>(i));
  }
};

const ReverseTable& Reversed() {
  static const ReverseTable table;
  return table;
}

#if defined(__x86_64__) || defined(__i386__)
// Where output byte j of 48 (16 pixels) comes from: the byte of its pixel two places on or
// back for the first and third byte, itself for the middle one.
constexpr int SwappedSource(int j) { return j % 3 == 0 ? j + 2 : j % 3 == 2 ? j - 2 : j; }

// The shuffle that fills output vector k from input vector from (zero where another does).
struct SwapShuffles {
  alignas(16) unsigned char index[3][3][16];
  constexpr SwapShuffles() : index() {
    for (int k = 0; k < 3; ++k)
      for (int from = 0; from < 3; ++from)
        for (int j = 0; j < 16; ++j) {
          const int src = SwappedSource(16 * k + j);
          index[k][from][j] = static_cast<unsigned char>(src / 16 == from ? src % 16 : 0x80);
        }
  }
};
constexpr SwapShuffles kSwapShuffles;

__attribute__((target("ssse3"))) int SwapRedBlueSsse3(unsigned char* row, int pixels) {
  const auto& ix = kSwapShuffles.index;
  auto idx = [&](int k, int from) { return _mm_load_si128(reinterpret_cast<const __m128i*>(ix[k][from])); };
  const __m128i s00 = idx(0, 0), s01 = idx(0, 1), s10 = idx(1, 0), s11 = idx(1, 1), s12 = idx(1, 2),
                s21 = idx(2, 1), s22 = idx(2, 2);
  int i = 0;
  for (; i + 16 <= pixels; i += 16) {
    __m128i* p = reinterpret_cast<__m128i*>(row + 3 * i);
    const __m128i v0 = _mm_loadu_si128(p), v1 = _mm_loadu_si128(p + 1), v2 = _mm_loadu_si128(p + 2);
    _mm_storeu_si128(p, _mm_or_si128(_mm_shuffle_epi8(v0, s00), _mm_shuffle_epi8(v1, s01)));
    _mm_storeu_si128(p + 1, _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(v0, s10), _mm_shuffle_epi8(v1, s11)),
                                         _mm_shuffle_epi8(v2, s12)));
    _mm_storeu_si128(p + 2, _mm_or_si128(_mm_shuffle_epi8(v1, s21), _mm_shuffle_epi8(v2, s22)));
  }
  return i;
}

bool HaveSsse3() {
  static const bool have = __builtin_cpu_supports("ssse3");
  return have;
}
#endif

// Exchanges the first and third byte of every three: RGB to BGR.
void SwapRedBlue(unsigned char* row, int pixels) {
  int i = 0;
#if defined(__x86_64__) || defined(__i386__)
  if (HaveSsse3()) i = SwapRedBlueSsse3(row, pixels);
#endif
  for (; i < pixels; ++i) {
    const unsigned char t = row[3 * i];
    row[3 * i] = row[3 * i + 2];
    row[3 * i + 2] = t;
  }
}

}  // namespace

void MlwTiffImage::NextStrip() {
  // Rows a strip did not deliver (damaged or cut short) keep their places: the positions are
  // passed over, so that the rows of later strips land where they belong.
  if (m_stripIndex >= 0) {
    if (m_rowsLeftInStrip > 0 && m_rowsDone < m_height && m_missingRows == 0) {
      m_firstShortStrip = m_stripIndex;
      m_firstShortRows = m_rowsLeftInStrip;
    }
    while (m_rowsLeftInStrip > 0 && m_rowsDone < m_height) {
      --m_rowsLeftInStrip;
      ++m_rowsDone;
      ++m_missingRows;
      if (m_owner) m_owner->AddRow(nullptr, nullptr);
    }
    if (m_rowsDone >= m_height) {
      Finish();
      return;
    }
  }
  ++m_stripIndex;
  m_decoder.reset();
  if (m_stripIndex >= m_stripCount) {
    Finish();
    return;
  }
  const long long first = static_cast<long long>(m_stripIndex) * m_rowsPerStripUsed;
  m_rowsLeftInStrip = static_cast<int>(std::min<long long>(m_rowsPerStripUsed, m_height - first));
  m_stripPosition = m_stripOffsets[m_stripIndex];
  m_stripBytesLeft = m_stripByteCounts ? m_stripByteCounts[m_stripIndex] : 2147483647u;
  m_state = State::FeedStrip;
  ReleaseConsumedInput();
}

MlwCompression* MlwTiffImage::CreateDecoder() {
  switch (m_compression) {
    case 1: return new (std::nothrow) MlwTiffNoCompression(this, m_stripRowBytes);
    case 32773: return new (std::nothrow) MlwTiffPackBits(this, m_stripRowBytes);
    case 5: return new (std::nothrow) MlwTiffLzw(this, m_stripRowBytes, m_oldStyleLzw != 0);
    default:
      // The fax decoder is told the rows of this strip, so that the last row of a short last
      // strip does not wait for an end-of-line code that never comes.
      return new (std::nothrow) MlwTiffCcitt(this, m_width, m_compression, m_t4Options,
                                             m_fillOrder == 2 ? 2 : 1, m_rowsLeftInStrip);
  }
}

void MlwTiffImage::FeedStrip() {
  if (m_stripBytesLeft == 0) {
    m_state = State::NextStrip;
    return;
  }
  if (m_stripPosition >= kMaxInputBytes) {
    m_state = State::NextStrip;  // a strip the store can never hold is missing
    return;
  }
  if (m_stripPosition >= m_stored) {
    m_stop = 1;  // the strip's next byte has not arrived
    return;
  }
  const uint64_t available = std::min(m_stored - m_stripPosition, m_stripBytesLeft);
  // An LZW strip tells its style by its first two bytes.
  if (!m_decoder && m_compression == 5 && available < 2 && m_stripBytesLeft >= 2) {
    m_stop = 1;
    return;
  }
  unsigned n = static_cast<unsigned>(std::min<uint64_t>(available, kStripStep));
  const ReverseTable& reversed = Reversed();
  if (m_compression == 1) {
    // Uncompressed bytes go from the store straight into the row being filled; the row is
    // delivered only once they are copied.
    if (!m_decoder) m_decoder.reset(CreateDecoder());
    if (!m_decoder) {
      Fail();
      return;
    }
    auto* plain = static_cast<MlwTiffNoCompression*>(m_decoder.get());
    unsigned room = 0;
    unsigned char* row = plain->RowSpace(&room);
    n = row ? std::min(n, room) : 0;
    CopyStored(m_stripPosition, n, row);
    if (m_fillOrder == 2)
      for (unsigned i = 0; i < n; ++i) row[i] = reversed.v[row[i]];
    m_stripPosition += n;
    m_stripBytesLeft -= n;
    plain->RowSpaceFilled(n);
  } else {
    // The step is copied out of the store before decoding: delivering a row may hand the
    // frames of the store to the pixel store.
    CopyStored(m_stripPosition, n, m_stripBuffer.get());
    // FillOrder 2: the bits of every byte are reversed. The fax decoder reads either order.
    if (m_fillOrder == 2 && !IsFax(m_compression))
      for (unsigned i = 0; i < n; ++i) m_stripBuffer[i] = reversed.v[m_stripBuffer[i]];
    if (!m_decoder) {
      m_oldStyleLzw = m_compression == 5 && MlwTiffLzw::IsOldStyle(m_stripBuffer.get(), n);
      m_decoder.reset(CreateDecoder());
      if (!m_decoder) {
        Fail();
        return;
      }
    }
    m_stripPosition += n;
    m_stripBytesLeft -= n;
    m_decoder->Decompress(m_stripBuffer.get(), n);
  }
  // A decoder that has stopped (end code or bad data) ends its strip.
  if (m_state == State::FeedStrip && (m_stripBytesLeft == 0 || !m_decoder->IsValid() || m_decoder->IsEnd()))
    m_state = State::NextStrip;
  ReleaseConsumedInput();
}

// --- rows --------------------------------------------------------------------------------------

void MlwTiffImage::PutStripRow(unsigned char* row) {
  // Rows a decoder produces after its strip's rows are complete are dropped.
  if (m_state != State::FeedStrip) return;
  const int spp = m_samplesPerPixel;
  const int bytes = m_stripRowBytes;
  bool swapped = false;  // red and blue already exchanged
  if (m_predictor == 2) {
    if (m_depth == 1) {
      const int n = bytes * 8;
      for (int i = spp; i < n; ++i) {
        int prev = row[(i - spp) >> 3] >> (7 - ((i - spp) & 7)) & 1;
        if (prev) row[i >> 3] ^= static_cast<unsigned char>(0x80 >> (i & 7));
      }
    } else if (m_depth == 4) {
      const int n = bytes * 2;
      for (int i = spp; i < n; ++i) {
        int prev = row[(i - spp) >> 1] >> ((i - spp) & 1 ? 0 : 4) & 15;
        int shift = i & 1 ? 0 : 4;
        int cur = row[i >> 1] >> shift & 15;
        int sum = (cur + prev) & 15;
        row[i >> 1] = static_cast<unsigned char>((row[i >> 1] & ~(15 << shift)) | sum << shift);
      }
    } else if (m_depth == 24 && spp == 3) {
      // The common case, with red and blue exchanged in the same pass.
      unsigned char r = row[0], g = row[1], b = row[2];
      row[0] = b;
      row[2] = r;
      for (int i = 3; i + 2 < bytes; i += 3) {
        r = static_cast<unsigned char>(r + row[i]);
        g = static_cast<unsigned char>(g + row[i + 1]);
        b = static_cast<unsigned char>(b + row[i + 2]);
        row[i] = b;
        row[i + 1] = g;
        row[i + 2] = r;
      }
      swapped = true;
    } else if (spp == 1) {
      unsigned char sum = row[0];
      for (int i = 1; i < bytes; ++i) row[i] = sum = static_cast<unsigned char>(sum + row[i]);
    } else {
      for (int i = spp; i < bytes; ++i) row[i] = static_cast<unsigned char>(row[i] + row[i - spp]);
    }
  }
  if (m_extraSamples > 0) {
    const int step = m_extraSamples + 1;
    if (m_depth == 1) {
      for (int i = 0; i < m_width; ++i) {
        const long long in = static_cast<long long>(i) * step;
        const int bit = row[in >> 3] >> (7 - (in & 7)) & 1;
        const unsigned char mask = static_cast<unsigned char>(0x80 >> (i & 7));
        if (bit)
          row[i >> 3] |= mask;
        else
          row[i >> 3] &= static_cast<unsigned char>(~mask);
      }
      // The bits of the last byte beyond the width come from other samples: cleared.
      if (m_width & 7) row[(m_width - 1) >> 3] &= static_cast<unsigned char>(0xFF00 >> (m_width & 7));
    } else if (m_depth == 4) {
      for (int i = 0; i < m_width; ++i) {
        const long long in = static_cast<long long>(i) * step;
        const int v = row[in >> 1] >> (in & 1 ? 0 : 4) & 15;
        if (i & 1)
          row[i >> 1] = static_cast<unsigned char>((row[i >> 1] & 0xF0) | v);
        else
          row[i >> 1] = static_cast<unsigned char>(v << 4);
      }
    } else if (m_depth == 8) {
      for (int i = 0; i < m_width; ++i) row[i] = row[static_cast<long long>(i) * step];
    } else {
      const int in = 3 + m_extraSamples;
      for (int i = 0; i < m_width; ++i) {
        const long long from = static_cast<long long>(i) * in;
        row[3 * i] = row[from];
        row[3 * i + 1] = row[from + 1];
        row[3 * i + 2] = row[from + 2];
      }
    }
  }
  if (m_photometric == 0)
    for (int i = 0; i < m_rowBytes; ++i) row[i] = static_cast<unsigned char>(~row[i]);
  if (m_depth == 24 && !swapped) SwapRedBlue(row, m_width);
  if (m_extraSamples == 0 && !m_done && m_rowBytesLeft == static_cast<unsigned>(m_rowBytes)) {
    // The decoder's row is the picture's row: handed on as it is, without a copy into the
    // base's row. The zero bytes the decoder keeps after it pad it like the base's row.
    if (m_owner) m_owner->AddRow(row, nullptr);
    AfterRow();
    return;
  }
  PutRowBytes(row, static_cast<unsigned>(m_rowBytes));
}

void MlwTiffImage::RowDone() {
  MlwRasterBase::RowDone();
  AfterRow();
}

void MlwTiffImage::AfterRow() {
  ++m_rowsDone;
  if (--m_rowsLeftInStrip <= 0 && m_state == State::FeedStrip) m_state = State::NextStrip;
  if (m_rowsDone >= m_height) Finish();
}

void MlwTiffImage::Finish() {
  // Rows a strip did not give are not a picture: without them the picture is not done.
  const long long missing = m_missingRows + (m_height - std::min<long long>(m_rowsDone, m_height));
  if (missing > 0) {
    if (m_missingRows > 0)
      Refuse(kMlwDamaged, "%s file: %lld of its %d rows did not decode (the first %d missing in strip %d)",
             FormatName(), missing, m_height, m_firstShortRows, m_firstShortStrip);
    else
      Refuse(kMlwDamaged, "%s file: %lld of its %d rows have no strip", FormatName(), missing, m_height);
    Fail();
    return;
  }
  ClearInput();
  m_state = State::Done;
  m_done = 1;
  m_stop = 1;
}
