// LZW decoding for GIF (least significant bit first) and TIFF (most significant bit first, early change).
#include "codecs/MlwLzw.h"

#include <cstring>

MlwLzw::MlwLzw(int rowLength, int mode, int minimumCodeSize)
    : MlwCompression(rowLength),
      m_minCodeSize(minimumCodeSize),
      m_clearCode(0),
      m_codeWidth(0),
      m_widthLimit(0),
      m_nextFree(0),
      m_firstByte(-1),
      m_previousCode(-1),
      m_mode(mode == kTiff ? kTiff : kGif),
      m_early(mode == kTiff ? 1 : 0),
      m_bitBuffer(0),
      m_bitCount(0) {
  std::memset(m_suffix, 0, sizeof m_suffix);
  std::memset(m_prefix, 0, sizeof m_prefix);
  std::memset(m_length, 0, sizeof m_length);
  // Roots are the output bytes themselves, so the clear code can be at most 256; a size of
  // 0 would leave no room for the end code.
  if (minimumCodeSize < 1 || minimumCodeSize > 8) {
    m_valid = 0;
    return;
  }
  m_clearCode = 1 << minimumCodeSize;
  for (int i = 0; i < m_clearCode; ++i) {
    m_suffix[i] = static_cast<unsigned char>(i);
    m_length[i] = 1;
  }
  Reset();
}

MlwLzw::~MlwLzw() = default;

void MlwLzw::Reset() {
  m_codeWidth = m_minCodeSize + 1;
  m_widthLimit = 1 << m_codeWidth;
  m_nextFree = m_clearCode + 2;
  m_previousCode = -1;
  m_firstByte = -1;
}

inline bool MlwLzw::DecodeCode(int code) {
  if (code == m_clearCode + 1) {
    m_end = 1;
    return false;
  }
  if (code > m_nextFree) {
    m_valid = 0;
    return false;
  }
  if (code == m_clearCode) {
    Reset();
    return true;
  }

  int start = code;  // where the walk down the table begins
  int length;
  bool pending = code == m_nextFree;  // the entry about to be defined: previous + its first byte
  if (pending) {
    // Needs a previous string that exists: a root or an entry already defined (in TIFF
    // mode code 4095 can be decoded this way without ever being defined).
    if (m_previousCode < 0 || m_previousCode >= m_nextFree) {
      m_valid = 0;
      return false;
    }
    start = m_previousCode;
    length = m_length[start] + 1;
  } else {
    length = m_length[code];
  }

  unsigned char* out;
  bool direct = m_fill + length <= m_rowLength;
  out = direct ? m_rowBuffer + m_fill : m_stack;

  // Write the string from its last byte back to its first. Locals, as every byte store
  // could otherwise alias the members.
  unsigned char* p = out + length - 1;
  if (pending) *p-- = static_cast<unsigned char>(m_firstByte);
  const int clear = m_clearCode;
  const unsigned char* suffix = m_suffix;
  const uint16_t* prefix = m_prefix;
  int c = start;
  while (c >= clear) {
    *p-- = suffix[c];
    c = prefix[c];
  }
  *p = static_cast<unsigned char>(c);
  m_firstByte = c;

  if (direct) {
    m_fill += length;
    if (m_fill == m_rowLength) {
      OutputRow(m_rowBuffer);
      m_fill = 0;
    }
  } else {
    PutBytes(m_stack, static_cast<unsigned>(length));
  }

  if (m_previousCode >= 0 && m_nextFree + m_early < kMaxCodes) {
    m_prefix[m_nextFree] = static_cast<uint16_t>(m_previousCode);
    m_suffix[m_nextFree] = static_cast<unsigned char>(m_firstByte);
    m_length[m_nextFree] = static_cast<uint16_t>(m_length[m_previousCode] + 1);
    ++m_nextFree;
    if (m_nextFree >= m_widthLimit - m_early && m_codeWidth < kMaxWidth) {
      ++m_codeWidth;
      m_widthLimit <<= 1;
    }
  }
  m_previousCode = code;
  return true;
}

void MlwLzw::Decompress(const unsigned char* data, unsigned length) {
  if (m_end || !m_valid) return;
  uint32_t bits = m_bitBuffer;
  int count = m_bitCount;
  const unsigned char* p = data;
  const unsigned char* end = data + length;
  if (m_mode == kGif) {
    while (p < end) {
      bits |= static_cast<uint32_t>(*p++) << count;
      count += 8;
      while (count >= m_codeWidth) {
        int width = m_codeWidth;
        int code = static_cast<int>(bits & ((1u << width) - 1));
        bits >>= width;
        count -= width;
        if (!DecodeCode(code)) return;
      }
    }
  } else {
    while (p < end) {
      bits = (bits << 8) | *p++;
      count += 8;
      while (count >= m_codeWidth) {
        int width = m_codeWidth;
        count -= width;
        int code = static_cast<int>((bits >> count) & ((1u << width) - 1));
        bits &= (1u << count) - 1;
        if (!DecodeCode(code)) return;
      }
    }
  }
  m_bitBuffer = bits;
  m_bitCount = count;
}
