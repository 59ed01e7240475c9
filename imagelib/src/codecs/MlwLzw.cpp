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

// Eight input bytes as one number, the first byte highest (MSB-first codes) or lowest.
template <bool kFirstHighest>
inline uint64_t Load64(const unsigned char* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (kFirstHighest == (std::endian::native == std::endian::little)) v = __builtin_bswap64(v);
  return v;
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
  // Roots are the output bytes themselves. Sizes 9 to 11 leave a clear code above 256: the
  // roots above 255 name no byte and stop the decoder like an undefined code. From 12 on
  // the table would have no room for a single entry; 0 leaves none for the end code.
  if (minimumCodeSize < 1 || minimumCodeSize > 11) {
    m_valid = 0;
    return;
  }
  // Only the roots need values: every other entry is written when its code is defined, and
  // a code beyond the defined ones is refused before anything reads it.
  m_clearCode = 1 << minimumCodeSize;
  for (int i = 0; i < m_clearCode && i < 256; ++i) {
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
  //
  // Bit buffer: MSB first, the unused bits are the highest count bits; LSB first, the
  // lowest. Beyond them it holds zeros or the very bits of the bytes that follow, read
  // ahead by a refill that did not count them (p only moves past counted bytes); the next
  // refill ORs the same bits into the same places.
  const unsigned char* p = data;
  const unsigned char* const end = data + length;
  uint64_t bits = m_bitBuffer;
  int count = m_bitCount;
  int width = m_codeWidth;
  unsigned mask = (1u << width) - 1;
  constexpr int kNever = 1 << 30;
  // The next free code that makes codes one bit wider; never once they are 12 bits.
  int widenAt = width < kMaxWidth ? (1 << width) - m_early : kNever;
  int nextFree = m_nextFree;
  int previous = m_previousCode;
  const int clear = m_clearCode;
  // Roots 256 .. clear - 1 (code sizes above 8): none for the usual sizes.
  const unsigned byteless = clear > 256 ? static_cast<unsigned>(clear - 256) : 0u;
  const int tableEnd = kMaxCodes - m_early;  // entries are made while the next free is below
  unsigned char* out = m_rowBuffer + m_fill;
  // Strings are written straight into the row while they and the bytes a piece may write
  // after them fit; others go through the stack.
  unsigned char* const rowEnd = m_rowBuffer + m_rowLength;

  // Defines the next free code as the string of from followed by byte.
  auto addEntry = [&](int from, unsigned char byte) {
    const int k = nextFree;
    const unsigned n = m_length[from];
    const unsigned own = n % kPieceBytes;  // bytes of from's own piece, 0 when whole
    if (own != 0) {
      m_piece[k] = m_piece[from] | PieceByte(byte, own);
      m_prefix[k] = m_prefix[from];
    } else {
      m_piece[k] = PieceByte(byte, 0);
      m_prefix[k] = static_cast<uint16_t>(from);
    }
    m_length[k] = static_cast<uint16_t>(n + 1);
    m_first[k] = m_first[from];
    if (++nextFree >= widenAt) {
      ++width;
      mask = (1u << width) - 1;
      widenAt = width < kMaxWidth ? (1 << width) - m_early : kNever;
    }
  };
  auto putLong = [&](int code, bool repeatFirst) {
    m_fill = static_cast<int>(out - m_rowBuffer);
    PutLong(code, repeatFirst);
    out = m_rowBuffer + m_fill;
  };

  for (;;) {
    if (end - p >= 8) {
      // Refilled before every code, without a branch: the whole bytes that fit below 64
      // bits (none to seven) are counted, the rest is read ahead.
      const uint64_t v = Load64<kMsbFirst>(p);
      if (kMsbFirst)
        bits |= v >> count;
      else
        bits |= v << count;
      const int take = (63 - count) >> 3;
      p += take;
      count += 8 * take;
    } else if (count < width) {
      while (count <= 56 && p < end) {
        if (kMsbFirst)
          bits |= static_cast<uint64_t>(*p) << (56 - count);
        else
          bits |= static_cast<uint64_t>(*p) << count;
        ++p;
        count += 8;
      }
      if (count < width) break;
    }
    int code;
    if (kMsbFirst) {
      code = static_cast<int>(bits >> (64 - width));
      bits <<= width;
    } else {
      code = static_cast<int>(bits & mask);
      bits >>= width;
    }
    count -= width;

    // Roots and defined entries take the first branch; clear, end, the code about to be
    // defined and codes beyond it the second.
    if (static_cast<unsigned>(code - clear) > 1u && code < nextFree) {
      if (static_cast<unsigned>(code - 256) < byteless) {
        m_valid = 0;  // a root of a code size above 8 that is no byte
        break;
      }
      if (previous >= 0 && nextFree < tableEnd) addEntry(previous, m_first[code]);
    } else {
      if (code == clear) {
        width = m_minCodeSize + 1;
        mask = (1u << width) - 1;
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
      addEntry(previous, m_first[previous]);
    }
    previous = code;
    const int n = m_length[code];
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
  m_widthLimit = 1 << width;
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
