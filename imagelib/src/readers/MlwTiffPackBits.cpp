// The TIFF reader's decoder for PackBits strips.
#include "readers/MlwTiffPackBits.h"

#include "readers/MlwTiffImage.h"

MlwTiffPackBits::MlwTiffPackBits(MlwTiffImage* reader, int rowLength)
    : MlwPackBits(rowLength), m_reader(reader) {}

MlwTiffPackBits::~MlwTiffPackBits() = default;

void MlwTiffPackBits::OutputRow(unsigned char* row) {
  if (m_reader) m_reader->PutStripRow(row);
}
