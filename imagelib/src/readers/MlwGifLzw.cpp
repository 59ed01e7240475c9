// The GIF reader's LZW decoder, which hands each decoded row to the reader.
#include "readers/MlwGifLzw.h"

#include "readers/MlwGifImage.h"

MlwGifLzw::MlwGifLzw(MlwGifImage* reader, int width, int minimumCodeSize)
    : MlwLzw(width, kGif, minimumCodeSize), m_reader(reader) {}

MlwGifLzw::~MlwGifLzw() = default;

void MlwGifLzw::OutputRow(unsigned char* row) {
  if (m_reader) m_reader->PutRow(row);
}
