// LZW decoding for GIF (least significant bit first) and TIFF (most significant bit first, early change).
#include "codecs/MlwLzw.h"

#include <bit>
#include <cstring>

namespace {

// The byte at index i of a piece as it lies in memory.
inline uint64_t PieceByte(unsigned char byte, unsigned i) {
  const unsigned shift = std::endian::native == std::endian::little ? 8 * i : 56 - 8 * i;
  return static_cast<uint64_t>(byte) << shift;
}

}  // namespace

MlwLzw::MlwLzw(int rowLength, int mode, int minimumCodeSize)
    : MlwCompression(rowLength),
      m_minCodeSize(minimumCodeSize),
      m_clearCode(0),
      m_codeWidth(0),
      m_widthLimit(0),
      m_nextFree(0),
      m_previousCode(-1),
      m_mode(mode == kTiff ? kTiff : kGif),
      m_early(mode == kTiff ? 1 : 0),
      m_bitBuffer(0),
      m_bitCount(0) {
  // Roots are the output bytes themselves, so the clear code can be at most 256; a size of
  // 0 would leave no room for the end code.
  if (minimumCodeSize < 1 || minimumCodeSize > 8) {
    m_valid = 0;
    return;
  }
  // Only the roots need values: every other entry is written when its code is defined, and
  // a code beyond the defined ones is refused before anything reads it.
  m_clearCode = 1 << minimumCodeSize;
  for (int i = 0; i < m_clearCode; ++i) {
    m_piece[i] = PieceByte(static_cast<unsigned char>(i), 0);
    m_prefix[i] = 0;
    m_length[i] = 1;
    m_first[i] = static_cast<unsigned char>(i);
  }
  Reset();
}

MlwLzw::~MlwLzw() = default;

void MlwLzw::Reset() {
  m_codeWidth = m_minCodeSize + 1;
  m_widthLimit = 1 << m_codeWidth;
  m_nextFree = m_clearCode + 2;
  m_previousCode = -1;
}

inline void MlwLzw::WriteString(int code, unsigned char* out) const {
  // From the last piece back to the first; every piece but the last is whole.
  const unsigned length = m_length[code];
  const unsigned own = (length - 1) % kPieceBytes + 1;
  unsigned char* q = out + (length - own);
  std::memcpy(q, &m_piece[code], kPieceBytes);
  int c = code;
  while (q > out) {
    c = m_prefix[c];
    q -= kPieceBytes;
    std::memcpy(q, &m_piece[c], kPieceBytes);
  }
}

void MlwLzw::PutLong(int code, bool repeatFirst) {
  unsigned length = m_length[code];
  WriteString(code, m_stack);
  if (repeatFirst) m_stack[length++] = m_first[code];
  PutBytes(m_stack, length);
}

template <bool kMsbFirst>
void MlwLzw::Decode(const unsigned char* data, unsigned length) {
  // The state lives in locals while decoding: the row bytes written could otherwise alias
  // every member. Members are brought up to date around every call that may read them.
  const unsigned char* p = data;
  const unsigned char* const end = data + length;
  uint64_t bits = m_bitBuffer;
  int count = m_bitCount;
  int width = m_codeWidth;
  int widenAt = m_widthLimit - m_early;  // the next free code that makes codes wider
  int nextFree = m_nextFree;
  int previous = m_previousCode;
  const int clear = m_clearCode;
  const int tableEnd = kMaxCodes - m_early;  // entries are made while the next free is below
  uint64_t* const piece = m_piece;
  uint16_t* const prefixOf = m_prefix;
  uint16_t* const lengthOf = m_length;
  unsigned char* const firstOf = m_first;
  unsigned char* out = m_rowBuffer + m_fill;
  // Strings are written straight into the row while they and the bytes a piece may write
  // after them fit; others go through the stack.
  unsigned char* const rowEnd = m_rowBuffer + m_rowLength;

  // Defines the next free code as the string of from followed by byte.
  auto addEntry = [&](int from, unsigned char byte) {
    const int k = nextFree;
    const unsigned n = lengthOf[from];
    const unsigned own = n % kPieceBytes;  // bytes of from's own piece, 0 when whole
    if (own != 0) {
      piece[k] = piece[from] | PieceByte(byte, own);
      prefixOf[k] = prefixOf[from];
    } else {
      piece[k] = PieceByte(byte, 0);
      prefixOf[k] = static_cast<uint16_t>(from);
    }
    lengthOf[k] = static_cast<uint16_t>(n + 1);
    firstOf[k] = firstOf[from];
    if (++nextFree >= widenAt && width < kMaxWidth) {
      ++width;
      widenAt = (1 << width) - m_early;
    }
  };
  auto putLong = [&](int code, bool repeatFirst) {
    m_fill = static_cast<int>(out - m_rowBuffer);
    PutLong(code, repeatFirst);
    out = m_rowBuffer + m_fill;
  };

  for (;;) {
    if (count < width) {
      if (end - p >= 8) {
        // Six or seven whole bytes at once; count stays below 64.
        const int take = (63 - count) >> 3;
        uint64_t v = 0;
        if (kMsbFirst) {
          for (int i = 0; i < 8; ++i) v = v << 8 | p[i];
          bits = bits << (8 * take) | v >> (64 - 8 * take);
        } else {
          for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
          bits |= (v & ((uint64_t{1} << (8 * take)) - 1)) << count;
        }
        p += take;
        count += 8 * take;
      } else {
        while (count <= 56 && p < end) {
          if (kMsbFirst)
            bits = bits << 8 | *p;
          else
            bits |= static_cast<uint64_t>(*p) << count;
          ++p;
          count += 8;
        }
        if (count < width) break;
      }
    }
    const unsigned mask = (1u << width) - 1;
    int code;
    if (kMsbFirst) {
      count -= width;
      code = static_cast<int>((bits >> count) & mask);
    } else {
      code = static_cast<int>(bits & mask);
      bits >>= width;
      count -= width;
    }

    // Roots and defined entries take the first branch; clear, end, the code about to be
    // defined and codes beyond it the second.
    if (static_cast<unsigned>(code - clear) > 1u && code < nextFree) {
      if (previous >= 0 && nextFree < tableEnd) addEntry(previous, firstOf[code]);
    } else {
      if (code == clear) {
        width = m_minCodeSize + 1;
        widenAt = (1 << width) - m_early;
        nextFree = clear + 2;
        previous = -1;
        continue;
      }
      if (code == clear + 1) {
        m_end = 1;
        break;
      }
      // The code about to be defined: the previous string and its own first byte. It needs
      // a previous string that exists (in TIFF mode code 4095 can be decoded this way
      // without ever being defined).
      if (code > nextFree || previous < 0 || previous >= nextFree) {
        m_valid = 0;
        break;
      }
      if (nextFree >= tableEnd) {
        putLong(previous, true);
        previous = code;
        continue;
      }
      addEntry(previous, firstOf[previous]);
    }
    previous = code;
    const int n = lengthOf[code];
    if (n + (kPieceBytes - 1) <= rowEnd - out) {
      WriteString(code, out);
      out += n;
    } else {
      putLong(code, false);
    }
  }
  m_bitBuffer = bits;
  m_bitCount = count;
  m_codeWidth = width;
  m_widthLimit = widenAt + m_early;
  m_nextFree = nextFree;
  m_previousCode = previous;
  m_fill = static_cast<int>(out - m_rowBuffer);
}

void MlwLzw::Decompress(const unsigned char* data, unsigned length) {
  if (m_end || !m_valid || length == 0) return;
  if (m_mode == kTiff)
    Decode<true>(data, length);
  else
    Decode<false>(data, length);
}
