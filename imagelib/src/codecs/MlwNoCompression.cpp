// The pass-through decompressor: input bytes are row bytes.
#include "codecs/MlwNoCompression.h"

#include <algorithm>

// Copies input unchanged into the row buffer and emits full rows. A caller may instead write at
// RowSpace and then report the count to RowSpaceFilled; both ways advance m_fill.
MlwNoCompression::MlwNoCompression(int rowLength) : MlwCompression(rowLength) {}

MlwNoCompression::~MlwNoCompression() = default;

void MlwNoCompression::Decompress(const unsigned char* data, unsigned length) { PutBytes(data, length); }

unsigned char* MlwNoCompression::RowSpace(unsigned* room) {
  *room = m_rowBuffer ? static_cast<unsigned>(m_rowLength - m_fill) : 0;
  return m_rowBuffer ? m_rowBuffer + m_fill : nullptr;
}

void MlwNoCompression::RowSpaceFilled(unsigned count) {
  if (!m_rowBuffer) return;
  // A count above the room is cut, so m_fill cannot pass the row length.
  m_fill += static_cast<int>(std::min(count, static_cast<unsigned>(m_rowLength - m_fill)));
  if (m_fill == m_rowLength) {
    OutputRow(m_rowBuffer);
    m_fill = 0;
  }
}
