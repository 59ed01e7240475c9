// The TIFF reader's state machine: construction, the signatures, and the loop that runs the
// state handlers over the input store. The store, the directory and the strips have files of
// their own (MlwTiffInputStore.cpp, MlwTiffDirectory.cpp, MlwTiffStrips.cpp).
#include "readers/MlwTiffImage.h"

#include "codecs/MlwCompression.h"
#include "store/MlwImageDataBlock.h"

MlwTiffImage::MlwTiffImage(MlwRasterImage* owner) : MlwRasterBase(owner) { m_valid = 1; }

MlwTiffImage::~MlwTiffImage() {
  // The decoder, the arrays and the input store's blocks go with their owners.
}

int MlwTiffImage::IsTiff(const unsigned char* data, unsigned length) {
  static const unsigned char kIntel[4] = {'I', 'I', 0x2A, 0x00};
  static const unsigned char kMotorola[4] = {'M', 'M', 0x00, 0x2A};
  return MatchesSignature(data, length, kIntel, 4) || MatchesSignature(data, length, kMotorola, 4);
}

int MlwTiffImage::IsEps(const unsigned char* data, unsigned length) {
  static const unsigned char kEps[4] = {0xC5, 0xD0, 0xD3, 0xC6};
  return MatchesSignature(data, length, kEps, 4);
}

void MlwTiffImage::Fail() {
  // A failure without a reason of its own is a damaged file.
  Refuse(kMlwDamaged, "%s file: damaged", FormatName());
  m_state = State::Error;
  m_stop = 1;
  ClearInput();
}

void MlwTiffImage::ProcessData(const unsigned char* data, unsigned length) {
  StoreInput(data, length);
  if (m_skip > 0) return;
  m_stop = 0;
  if (m_state == State::Wait) {
    if (m_neededEnd > m_stored) return;
    m_state = m_resumeState;
  }
  while (!m_stop && m_skip == 0) {
    if (m_state == State::Wait) return;
    RunState();
  }
}

void MlwTiffImage::RunState() {
  switch (m_state) {
    case State::FirstBytes: ReadFirstBytes(); return;
    case State::TiffHeader: ReadTiffHeader(); return;
    case State::EntryCount: ReadEntryCount(); return;
    case State::Entry: ReadEntry(); return;
    case State::StripOffsets:
    case State::BitsPerSample:
    case State::StripByteCounts:
    case State::ColorMap: ReadValues(); return;
    case State::NextStrip: NextStrip(); return;
    case State::FeedStrip: FeedStrip(); return;
    case State::Wait: m_stop = 1; return;
    case State::Done:
    case State::Error:
      ClearInput();
      m_stop = 1;
      return;
  }
  // A value outside the states: the reader's own state is damaged.
  Fail();
}
