// The GIF LZW encoder: a hash table of the strings seen, codes packed into sub-blocks.
#include "codecs/MlwLzwWrite.h"

#include <cstring>

// Turns bytes into a GIF LZW code stream: the current string grows while the hash table knows it,
// and its code goes out once the next byte makes a new one. The constructor starts the stream,
// Compress may be called repeatedly with the unfinished string carried in m_currentPrefix, and
// Finish or the destructor ends it. OutputCode packs codes into m_buffer, which leaves as
// sub-blocks. Code widths must grow in step with a decoder.
MlwLzwWrite::MlwLzwWrite(FILE* file, int codeSize)
    : m_file(file),
      m_codeWidth(0),
      m_clearCode(0),
      m_endCode(0),
      m_bitCount(0),
      m_byteIndex(0),
      m_bitOffset(0),
      m_widthLimit(0),
      m_nextFree(0),
      m_currentPrefix(0),
      m_currentByte(0),
      m_slot(0),
      m_probeStep(1),
      m_minimumCodeSize(codeSize < 2 ? 2 : (codeSize > 8 ? 8 : codeSize)),
      m_firstBytePending(1),
      m_finished(0),
      m_failed(0) {
  std::memset(m_buffer, 0, sizeof m_buffer);
  const unsigned char size = static_cast<unsigned char>(m_minimumCodeSize);
  WriteBytes(&size, 1);
  ClearTable(m_minimumCodeSize);
  OutputCode(m_clearCode);
  m_firstBytePending = 1;
}

MlwLzwWrite::~MlwLzwWrite() {
  if (!m_finished) Finish();
}

// Failure is sticky: after a short write, or with a null file, nothing more is written, though
// encoding carries on.
void MlwLzwWrite::WriteBytes(const unsigned char* data, size_t length) {
  if (m_failed || !m_file) {
    m_failed = 1;
    return;
  }
  if (std::fwrite(data, 1, length, m_file) != length) m_failed = 1;
}

void MlwLzwWrite::ClearTable(int minimumCodeSize) {
  m_codeWidth = minimumCodeSize + 1;
  m_clearCode = 1 << minimumCodeSize;
  m_endCode = m_clearCode + 1;
  m_nextFree = m_clearCode + 2;
  m_widthLimit = 1 << m_codeWidth;
  // Wiping the codes is enough: 0 marks a free slot, and prefixes and suffixes are compared only
  // where the code is not 0.
  std::memset(m_slotCodes, 0, sizeof m_slotCodes);
}

void MlwLzwWrite::FlushFullBytes() {
  const int full = m_bitCount >> 3;
  unsigned char block[1 + kBufferBytes];
  block[0] = static_cast<unsigned char>(full);
  std::memcpy(block + 1, m_buffer, static_cast<size_t>(full));
  WriteBytes(block, static_cast<size_t>(full) + 1);
  const int rest = m_bitCount & 7;
  // OutputCode ORs into this byte, so it must hold just the bits not yet sent, or 0.
  m_buffer[0] = rest ? m_buffer[full] : 0;
  m_bitCount = rest;
}

void MlwLzwWrite::OutputCode(int code) {
  // Flushing from 252 keeps the block length within one byte: 251 full bytes and 7 bits plus a
  // 12-bit code make 2027 bits, so 253 full bytes.
  if ((m_bitCount >> 3) >= kFlushBytes) FlushFullBytes();
  m_byteIndex = m_bitCount >> 3;
  m_bitOffset = m_bitCount & 7;
  // A code of at most 12 bits starting at bit 0..7 spans at most three bytes; the bytes
  // after the partial one are written whole, so no stale bits survive.
  const unsigned v = static_cast<unsigned>(code & 0xFFF) << m_bitOffset;
  m_buffer[m_byteIndex] = static_cast<unsigned char>(m_buffer[m_byteIndex] | (v & 0xFF));
  m_buffer[m_byteIndex + 1] = static_cast<unsigned char>(v >> 8);
  m_buffer[m_byteIndex + 2] = static_cast<unsigned char>(v >> 16);
  m_bitCount += m_codeWidth;
}

void MlwLzwWrite::Compress(const unsigned char* data, unsigned length) {
  if (m_finished || length == 0) return;
  unsigned i = 0;
  if (m_firstBytePending) {
    m_currentPrefix = data[0];
    m_firstBytePending = 0;
    i = 1;
  }
  int prefix = m_currentPrefix;
  for (; i < length; ++i) {
    const int c = data[i];
    int h = FirstSlot(prefix, c);
    int code = m_slotCodes[h];
    if (code != 0) {
      if (m_slotPrefixes[h] == prefix && m_slotSuffixes[h] == c) {
        prefix = code;
        continue;
      }
      const int step = ProbeStep(h);
      bool found = false;
      // At most 4090 entries share 5003 slots, so a free slot ends the search for an unknown
      // string.
      for (;;) {
        h = NextSlot(h, step);
        code = m_slotCodes[h];
        if (code == 0) break;
        if (m_slotPrefixes[h] == prefix && m_slotSuffixes[h] == c) {
          found = true;
          break;
        }
      }
      m_probeStep = step;
      if (found) {
        prefix = code;
        continue;
      }
    }
    // A new string: its prefix goes out, the string gets the next code while there is one.
    m_slot = h;
    m_currentByte = c;
    OutputCode(prefix);
    int assigned = m_nextFree;
    if (m_nextFree <= kMaxCode) {
      m_slotPrefixes[h] = prefix;
      m_slotSuffixes[h] = static_cast<unsigned char>(c);
      m_slotCodes[h] = m_nextFree;
      ++m_nextFree;
    }
    // A decoder defines each entry one code later. With code size 8, assigning 512 here means it
    // has just defined 511 and reads the next code with 10 bits.
    if (assigned >= m_widthLimit) {
      if (m_codeWidth < kMaxWidth) {
        ++m_codeWidth;
        m_widthLimit <<= 1;
      } else {
        // Must precede ClearTable, which resets the width: the decoder still reads this code with
        // 12 bits.
        OutputCode(m_clearCode);
        ClearTable(m_minimumCodeSize);
      }
    }
    prefix = c;
  }
  m_currentPrefix = prefix;
}

bool MlwLzwWrite::Finish() {
  if (m_finished) return !m_failed;
  // Set first, so that later Compress calls and the destructor add nothing to the ended stream.
  m_finished = 1;
  if (!m_firstBytePending) {
    OutputCode(m_currentPrefix);
    // A decoder adds an entry for that last string and widens before the next code.
    if (m_nextFree >= m_widthLimit && m_codeWidth < kMaxWidth) {
      ++m_codeWidth;
      m_widthLimit <<= 1;
    }
  }
  OutputCode(m_endCode);
  const int bytes = (m_bitCount + 7) >> 3;
  unsigned char block[2 + kBufferBytes];
  block[0] = static_cast<unsigned char>(bytes);
  std::memcpy(block + 1, m_buffer, static_cast<size_t>(bytes));
  block[1 + bytes] = 0;
  if (bytes > 0)
    WriteBytes(block, static_cast<size_t>(bytes) + 2);
  else
    WriteBytes(block + 1 + bytes, 1);
  return !m_failed;
}
