// The TIFF reader's decoder for uncompressed strips.
#include "readers/MlwTiffNoCompression.h"

#include "readers/MlwTiffImage.h"

// Rows given to OutputRow go on to the reader, which may change them in place; without a reader
// they are dropped.
MlwTiffNoCompression::MlwTiffNoCompression(MlwTiffImage* reader, int rowLength)
    : MlwNoCompression(rowLength), m_reader(reader) {}

MlwTiffNoCompression::~MlwTiffNoCompression() = default;

void MlwTiffNoCompression::OutputRow(unsigned char* row) {
  if (m_reader) m_reader->PutStripRow(row);
}
