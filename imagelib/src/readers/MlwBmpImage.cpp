// The BMP reader.
#include "readers/MlwBmpImage.h"

#include "store/MlwLimits.h"
#include "store/MlwImageData.h"
#include "readers/MlwRasterImage.h"

// Largest gap before the pixel data that is skipped; beyond it the offset is not believed.
static constexpr unsigned long long kMaxGap = kMlwMaxBmpGapBytes;

MlwBmpImage::MlwBmpImage(MlwRasterImage* owner) : MlwRasterBase(owner) {}

MlwBmpImage::~MlwBmpImage() = default;

int MlwBmpImage::IsBmp(const unsigned char* data, unsigned length) {
  static const unsigned char kSignature[2] = {'B', 'M'};
  return MatchesSignature(data, length, kSignature, sizeof kSignature);
}

void MlwBmpImage::ProcessData(const unsigned char* data, unsigned length) {
  BeginInput(data, length);
  while (m_bytesLeft > 0) RunState();
}

void MlwBmpImage::RunState() {
  switch (m_state) {
    case State::Header: ReadHeader(); return;
    case State::InfoHeader: ReadInfoHeader(); return;
    case State::Palette: ReadPalette(); return;
    case State::Gap: SkipGap(); return;
    case State::Rows: PutAllInput(); return;
    case State::Done:
    case State::Error: ClearInput(); return;
  }
  // A value outside the states: the reader's own state is damaged.
  Fail();
}

void MlwBmpImage::Fail() {
  m_valid = 0;
  m_failed = 1;
  m_state = State::Error;
  ClearInput();
}

void MlwBmpImage::ReadHeader() {
  if (m_bytesLeft < kFileHeaderBytes) {
    KeepInput();
    return;
  }
  m_littleEndian = 1;
  if (ReadByte() != 'B') return;
  if (ReadByte() != 'M') return;
  ReadLong(2);  // file size
  ReadLong(2);  // reserved words
  m_pixelOffset = ReadLong(2);
  m_headerSize = ReadLong(2);
  switch (m_headerSize) {
    case 40: m_headerKind = Windows40; break;
    case 12: m_headerKind = Os2v1; break;
    case 64: m_headerKind = Os2v2; break;
    default:
      m_headerKind = Refused;
      Refuse(kMlwNotRead,
             "BMP file: an information header of %u bytes is not read (only 12, 40 and 64 bytes%s)",
             m_headerSize,
             m_headerSize == 108 || m_headerSize == 124 ? "; 108 and 124 are the headers of versions 4 and 5"
                                                        : "");
      Fail();
      return;
  }
  m_state = State::InfoHeader;
}

// The information header after its size field: read once all of it is there, so that the
// smallest files are read and every split of the input reads alike.
void MlwBmpImage::ReadInfoHeader() {
  if (m_bytesLeft < m_headerSize - 4) {
    KeepInput();
    return;
  }
  const unsigned long long pixelOffset = m_pixelOffset;
  const unsigned headerSize = m_headerSize;
  long long width, height;
  unsigned depth;
  if (m_headerKind == Os2v1) {
    width = ReadShort(2);
    height = ReadShort(2);
    SkipBytes(2);
    depth = ReadShort(2);
  } else {
    width = static_cast<int32_t>(ReadLong(2));
    height = static_cast<int32_t>(ReadLong(2));
    SkipBytes(2);
    depth = ReadShort(2);
    const unsigned compression = ReadLong(2);
    if (compression != 0) {  // compressed files are not read
      Refuse(kMlwNotRead, "BMP file: compressed rows (method %u) are not read", compression);
      Fail();
      return;
    }
    SkipBytes(m_headerKind == Os2v2 ? 44 : 20);
  }
  // A negative height marks a file stored top row first.
  m_topDown = 0;
  if (height < 0) {
    height = -height;
    m_topDown = 1;
  }
  // Only these depths have rows the library can store and show; 16- and 32-bit rows are
  // wider than the row buffer holds.
  if (depth != 1 && depth != 4 && depth != 8 && depth != 24) {
    Refuse(kMlwNotRead, "BMP file: %u-bit pixels are not read (only 1, 4, 8 and 24)", depth);
    Fail();
    return;
  }
  const int paletteCount = depth <= 8 ? 1 << depth : 0;
  if (!MlwImageData::CanHold(width, height, depth, paletteCount, &m_reason, "BMP")) {
    Refuse(kMlwTooLarge, "BMP file: too large");
    Fail();
    return;
  }
  m_width = static_cast<int>(width);
  m_height = static_cast<int>(height);
  m_depth = static_cast<int>(depth);
  m_rowBytes = static_cast<int>(MlwImageData::RowBytesFor(width, depth));
  m_color = 1;
  m_paletteEntryBytes = m_headerKind == Os2v1 ? 3 : 4;

  // Where the pixel data starts. A file whose data begins before the end of a full palette
  // carries a short palette; reading a full one would take pixels for colours. Data that
  // begins past the end of the palette (or of the header) is reached by skipping the gap.
  const unsigned long long headerEnd = 14ull + headerSize;
  const unsigned long long paletteEnd =
      headerEnd + static_cast<unsigned long long>(paletteCount) * m_paletteEntryBytes;
  m_paletteEntriesInFile = paletteCount;
  m_gapLeft = 0;
  if (paletteCount > 0 && pixelOffset >= headerEnd && pixelOffset < paletteEnd) {
    unsigned long long bytes = pixelOffset - headerEnd;
    m_paletteEntriesInFile = static_cast<int>(bytes / m_paletteEntryBytes);
    m_gapLeft = static_cast<unsigned>(bytes % m_paletteEntryBytes);
  } else if (pixelOffset > paletteEnd && pixelOffset - paletteEnd <= kMaxGap) {
    m_gapLeft = static_cast<unsigned>(pixelOffset - paletteEnd);
  }

  if (!AllocPalette(paletteCount) || !AllocRow()) {
    Refuse(kMlwTooLarge, "BMP file: no memory for its palette and row");
    Fail();
    return;
  }
  m_valid = 1;
  m_paletteIndex = 0;
  if (paletteCount > 0 && m_paletteEntriesInFile > 0) {
    m_state = State::Palette;
    return;
  }
  StartRows();
}

// After the palette (or the header): announce the header, then skip to the pixel data.
void MlwBmpImage::StartRows() {
  m_state = m_gapLeft > 0 ? State::Gap : State::Rows;
  if (m_owner) m_owner->HeaderReady();
}

void MlwBmpImage::ReadPalette() {
  // Entries are read while 4 bytes are left, also the 3-byte entries of a 12-byte header.
  while (m_bytesLeft >= 4 && m_paletteIndex < m_paletteEntriesInFile) {
    MlwColor& c = m_palette[m_paletteIndex];
    c.blue = ReadByte();
    c.green = ReadByte();
    c.red = ReadByte();
    if (m_paletteEntryBytes == 4) ReadByte();
    ++m_paletteIndex;
  }
  if (m_paletteIndex >= m_paletteEntriesInFile) {
    StartRows();
    return;
  }
  if (m_bytesLeft > 0) KeepInput();
}

void MlwBmpImage::SkipGap() {
  unsigned n = m_gapLeft < m_bytesLeft ? m_gapLeft : m_bytesLeft;
  SkipBytes(n);
  m_gapLeft -= n;
  if (m_gapLeft == 0) m_state = State::Rows;
}

void MlwBmpImage::RowDone() {
  ++m_rowsDelivered;
  MlwRasterBase::RowDone();
  if (m_rowsDelivered >= static_cast<unsigned>(m_height)) {
    ClearInput();
    m_state = State::Done;
    m_done = 1;
  }
}
