/*
 * Picks a format reader from the leading bytes of the first non-empty chunk and hands it every
 * chunk from then on, so a caller can feed a picture without knowing its format. ProcessData makes
 * this choice once, through DetectType and CreateReader, and a failed choice is final. The queries
 * and row copies go straight to the chosen reader and give neutral answers while there is none.
 */
#include "MlwRasterImage.h"

#include <new>

#include "MlwBmpImage.h"
#include "MlwRasterBase.h"
#include "MlwReaderFactory.h"

namespace {

struct Signature {
  unsigned char bytes[4];
  unsigned length;
  MlwImageType type;
};

// Tested in this order; the first match wins.
const Signature kSignatures[] = {
    {{'B', 'M'}, 2, MlwImageBmp},
    {{'G', 'I', 'F'}, 3, MlwImageGif},
    {{0xFF, 0xD8}, 2, MlwImageJpeg},
    {{0x0A}, 1, MlwImagePcx},
    {{'I', 'I', 0x2A, 0x00}, 4, MlwImageTiff},
    {{'M', 'M', 0x00, 0x2A}, 4, MlwImageTiff},
    {{0xC5, 0xD0, 0xD3, 0xC6}, 4, MlwImageEps},
};

MlwRasterBase* CreateReader(MlwImageType type, MlwRasterImage* owner) {
  switch (type) {
    case MlwImageBmp: return new (std::nothrow) MlwBmpImage(owner);
    case MlwImageGif: return MlwCreateGifImage(owner);
    case MlwImageJpeg: return MlwCreateJpegImage(owner);
    case MlwImagePcx: return MlwCreatePcxImage(owner);
    case MlwImageTiff:
    case MlwImageEps: return MlwCreateTiffImage(owner);
    default: return nullptr;
  }
}

}  // namespace

MlwRasterImage::MlwRasterImage() = default;

MlwRasterImage::~MlwRasterImage() { delete m_reader; }

// A chunk shorter than a signature is compared on the bytes it has, so a lone 'B' already gives
// MlwImageBmp. The first bytes in the table all differ, so at most one entry can match at any
// length.
MlwImageType MlwRasterImage::DetectType(const unsigned char* data, unsigned length) {
  if (!data || length == 0) return MlwImageUnknown;
  for (const Signature& s : kSignatures) {
    bool match = true;
    for (unsigned i = 0; i < s.length && i < length; ++i)
      if (data[i] != s.bytes[i]) {
        match = false;
        break;
      }
    if (match) return s.type;
  }
  return MlwImageUnknown;
}

void MlwRasterImage::ProcessData(const unsigned char* data, unsigned length) {
  if (m_reader) {
    m_reader->ProcessData(data, length);
    return;
  }
  if (m_state != MlwDetectNothing) return;
  // An empty first chunk has no leading bytes to test; wait for one that has.
  if (!data || length == 0) return;
  MlwImageType type = DetectType(data, length);
  MlwRasterBase* reader = type == MlwImageUnknown ? nullptr : CreateReader(type, this);
  if (!reader) {
    m_state = MlwDetectUnknown;
    return;
  }
  // Reader, state and type are set before the data goes in, so calls back into this object during
  // the first chunk find them in place.
  m_reader = reader;
  m_state = MlwDetectChosen;
  m_type = type;
  m_reader->ProcessData(data, length);
}

// Without a reader the answer is 1 while the format is still open and 0 once detection has failed.
// IsDone stays 0 in both cases, so only this call reveals the failure.
int MlwRasterImage::IsValid() {
  if (m_reader) return m_reader->IsValid();
  return m_state == MlwDetectNothing ? 1 : 0;
}
int MlwRasterImage::IsDone() { return m_reader ? m_reader->IsDone() : 0; }
int MlwRasterImage::GetWidth() { return m_reader ? m_reader->GetWidth() : 0; }
int MlwRasterImage::GetHeight() { return m_reader ? m_reader->GetHeight() : 0; }
int MlwRasterImage::GetDepth() { return m_reader ? m_reader->GetDepth() : 0; }
int MlwRasterImage::GetNumPalette() { return m_reader ? m_reader->GetNumPalette() : 0; }
MlwColor* MlwRasterImage::GetPalette() { return m_reader ? m_reader->GetPalette() : nullptr; }
int MlwRasterImage::IsColor() { return m_reader ? m_reader->IsColor() : 1; }
int MlwRasterImage::HasMask() { return m_reader ? m_reader->HasMask() : 0; }
int MlwRasterImage::IsTopDown() { return m_reader ? m_reader->IsTopDown() : 1; }

void MlwRasterImage::CopyRow(unsigned char* destination, const unsigned char* source, unsigned length) {
  if (m_reader) m_reader->CopyRow(destination, source, length);
}

void MlwRasterImage::CopyMaskRow(unsigned char* destination, const unsigned char* source, unsigned length) {
  if (m_reader) m_reader->CopyMaskRow(destination, source, length);
}
