// The TIFF reader's decoder for fax strips.
#include "readers/MlwTiffCcitt.h"

#include "readers/MlwTiffImage.h"

MlwTiffCcitt::MlwTiffCcitt(MlwTiffImage* reader, int pixelsPerRow, int compression, int t4Options,
                           int fillOrder, int rowsPerStrip)
    : MlwCcittCompression(pixelsPerRow, compression, t4Options, fillOrder, rowsPerStrip), m_reader(reader) {}

MlwTiffCcitt::~MlwTiffCcitt() = default;

// PutStripRow edits the row in place (predictor, extra samples, inversion, red and blue exchange)
// and drops it once the strip has all its rows.
void MlwTiffCcitt::OutputRow(unsigned char* row) {
  if (m_reader) m_reader->PutStripRow(row);
}
