// The TIFF reader's decoder for LZW strips, new style and old style.
#include "readers/MlwTiffLzw.h"

#include "readers/MlwTiffImage.h"

MlwTiffLzw::MlwTiffLzw(MlwTiffImage* reader, int rowLength, bool oldStyle)
    : MlwLzw(rowLength, oldStyle ? kGif : kTiff, 8), m_reader(reader) {}

MlwTiffLzw::~MlwTiffLzw() = default;

void MlwTiffLzw::OutputRow(unsigned char* row) {
  if (m_reader) m_reader->PutStripRow(row);
}

bool MlwTiffLzw::IsOldStyle(const unsigned char* start, unsigned length) {
  return length >= 2 && start[0] == 0 && (start[1] & 1) != 0;
}
