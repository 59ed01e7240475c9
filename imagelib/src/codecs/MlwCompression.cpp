// The base of the row decompressors: valid and end flags, the row being filled.
#include "codecs/MlwCompression.h"

#include <cstring>
#include <new>

MlwCompression::MlwCompression(int rowLength)
    : m_rowLength(rowLength), m_end(0), m_valid(1), m_rowBuffer(nullptr), m_fill(0) {
  // A row of no bytes could never be completed and would make appending spin; such a
  // decoder (or one whose buffer cannot be had) is invalid from the start and emits nothing.
  if (rowLength > 0 && rowLength <= 0x7FFFFFFF - kRowSlack)
    m_rowBuffer = new (std::nothrow) unsigned char[static_cast<size_t>(rowLength) + kRowSlack];
  if (m_rowBuffer)
    std::memset(m_rowBuffer + rowLength, 0, kRowSlack);
  else
    m_valid = 0;
}

MlwCompression::~MlwCompression() { delete[] m_rowBuffer; }

void MlwCompression::OutputRow(unsigned char*) {}

void MlwCompression::PutBytes(const unsigned char* data, unsigned length) {
  if (!m_rowBuffer) return;
  while (length > 0) {
    unsigned room = static_cast<unsigned>(m_rowLength - m_fill);
    unsigned n = length < room ? length : room;
    std::memcpy(m_rowBuffer + m_fill, data, n);
    m_fill += static_cast<int>(n);
    data += n;
    length -= n;
    if (m_fill == m_rowLength) {
      OutputRow(m_rowBuffer);
      m_fill = 0;
    }
  }
}

void MlwCompression::FillBytes(unsigned char value, unsigned count) {
  if (!m_rowBuffer) return;
  while (count > 0) {
    unsigned room = static_cast<unsigned>(m_rowLength - m_fill);
    unsigned n = count < room ? count : room;
    std::memset(m_rowBuffer + m_fill, value, n);
    m_fill += static_cast<int>(n);
    count -= n;
    if (m_fill == m_rowLength) {
      OutputRow(m_rowBuffer);
      m_fill = 0;
    }
  }
}
