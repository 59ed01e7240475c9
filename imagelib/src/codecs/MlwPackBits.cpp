// The PackBits run-length decompressor.
#include "codecs/MlwPackBits.h"

// Expands PackBits runs with a state machine that resumes wherever the last piece stopped: m_state
// tells what the next byte means, m_count how many bytes the run still owes. PutBytes and
// FillBytes divide the output into rows.
MlwPackBits::MlwPackBits(int rowLength) : MlwCompression(rowLength), m_count(0), m_state(kHeader) {}

MlwPackBits::~MlwPackBits() = default;

void MlwPackBits::Decompress(const unsigned char* data, unsigned length) {
  const unsigned char* p = data;
  const unsigned char* end = data + length;
  while (p < end) {
    switch (m_state) {
      case kHeader: {
        unsigned h = *p++;
        if (h < 128) {
          m_count = static_cast<int>(h) + 1;
          m_state = kLiteral;
        } else if (h > 128) {
          // Header 254 gives 3 copies of the next byte; 129 gives the longest run, 128.
          m_count = 257 - static_cast<int>(h);
          m_state = kRepeatByte;
        }
        // 128 is a no-op.
        break;
      }
      case kRepeatByte:
        FillBytes(*p++, static_cast<unsigned>(m_count));
        m_count = 0;
        m_state = kHeader;
        break;
      default: {
        unsigned avail = static_cast<unsigned>(end - p);
        // When the piece ends first, m_count keeps the rest of the literal run for the next call.
        unsigned n = avail < static_cast<unsigned>(m_count) ? avail : static_cast<unsigned>(m_count);
        PutBytes(p, n);
        p += n;
        m_count -= static_cast<int>(n);
        if (m_count == 0) m_state = kHeader;
        break;
      }
    }
  }
}
