// The GIF reader: header, colour tables, extensions, interlaced and plain image data.
#include "readers/MlwGifImage.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "readers/MlwGifLzw.h"
#include "readers/MlwRasterImage.h"

namespace {

// Interlace passes: how often each received row is delivered, and the positions skipped at
// the start of the pass and after every row.
constexpr int kDeliveries[4] = {8, 4, 2, 1};
constexpr int kSkips[4] = {0, 4, 2, 1};

}  // namespace

MlwGifImage::MlwGifImage(MlwRasterImage* owner) : MlwRasterBase(owner) {}

MlwGifImage::~MlwGifImage() = default;

int MlwGifImage::IsGif(const unsigned char* data, unsigned length) {
  static const unsigned char kSignature[3] = {'G', 'I', 'F'};
  return MatchesSignature(data, length, kSignature, sizeof kSignature);
}

void MlwGifImage::ProcessData(const unsigned char* data, unsigned length) {
  BeginInput(data, length);
  while (m_bytesLeft > 0) RunState();
}

void MlwGifImage::RunState() {
  switch (m_state) {
    case State::Header: ReadHeader(); return;
    case State::GlobalTable:
    case State::LocalTable: ReadColorTable(); return;
    case State::BlockType: ReadBlockType(); return;
    case State::Extension: ReadExtension(); return;
    case State::SkipSubBlocks: SkipSubBlocks(); return;
    case State::Descriptor: ReadDescriptor(); return;
    case State::ImageData: ReadImageData(); return;
    case State::Done:
    case State::Error: ClearInput(); return;
  }
  // A value outside the states: the reader's own state is damaged.
  Fail();
}

void MlwGifImage::Fail() {
  // A failure without a reason of its own is a damaged file.
  Refuse(kMlwDamaged, "GIF file: damaged");
  m_state = State::Error;
  ClearInput();
}

int MlwGifImage::DepthFor(int n) { return n == 1 ? 1 : n <= 4 ? 4 : 8; }

bool MlwGifImage::SetColorTable(int n) {
  m_depth = DepthFor(n);
  m_tableEntries = 1 << n;
  const int entries = 1 << m_depth;
  if (entries != m_paletteCount || !m_palette) return AllocPalette(entries);
  std::memset(m_palette, 0, sizeof(MlwColor) * static_cast<size_t>(entries));
  return true;
}

void MlwGifImage::SetRowBytes() {
  long long bytes = (static_cast<long long>(m_width) * m_depth + 7) / 8;
  m_rowBytes = static_cast<int>(bytes);  // at most 65535 for a 16-bit width
}

void MlwGifImage::ReadHeader() {
  if (m_bytesLeft < kHeaderBytes) {
    KeepInput();
    return;
  }
  m_littleEndian = 1;
  // A byte that does not fit the signature is dropped and the search starts again.
  if (ReadByte() != 'G') return;
  if (ReadByte() != 'I') return;
  if (ReadByte() != 'F') return;
  SkipBytes(3);  // version
  m_width = static_cast<int>(ReadShort(2));
  m_height = static_cast<int>(ReadShort(2));
  const int packed = ReadByte();
  m_backgroundIndex = ReadByte();
  SkipBytes(1);  // aspect ratio
  m_color = 1;
  m_topDown = 1;
  if (!SetColorTable((packed & 7) + 1)) {
    Refuse(kMlwTooLarge, "GIF file: no memory for its colour table");
    Fail();
    return;
  }
  SetRowBytes();
  m_valid = 1;
  m_entriesRead = 0;
  m_state = (packed & 0x80) ? State::GlobalTable : State::BlockType;
}

void MlwGifImage::ReadColorTable() {
  while (m_bytesLeft >= 3 && m_entriesRead < m_tableEntries) {
    MlwColor& c = m_palette[m_entriesRead++];
    c.red = ReadByte();
    c.green = ReadByte();
    c.blue = ReadByte();
  }
  if (m_entriesRead >= m_tableEntries) {
    if (m_state == State::GlobalTable) {
      m_state = State::BlockType;
    } else {
      m_state = State::ImageData;
      AnnounceHeader();
    }
    return;
  }
  KeepInput();
}

void MlwGifImage::ReadBlockType() {
  switch (ReadByte()) {
    case 0x2C: m_state = State::Descriptor; break;
    case 0x21: m_state = State::Extension; break;
    default:  // the trailer or anything else before the first image
      Refuse(kMlwDamaged, "GIF file: damaged (no picture before its end, or an unknown block)");
      Fail();
      break;
  }
}

void MlwGifImage::ReadExtension() {
  // Waits for a whole standard graphic control extension, whatever the label says.
  if (m_bytesLeft < kExtensionBytes) {
    KeepInput();
    return;
  }
  const unsigned char label = ReadByte();
  m_extensionBytesLeft = 0;
  if (label == 0xF9) {
    // The block is skipped by its own size; the fields are read only when it holds them.
    int size = ReadByte();
    if (size >= 4) {
      const int packed = ReadByte();
      SkipBytes(2);  // delay
      const int index = ReadByte();
      if (packed & 1) {
        m_transparentIndex = index;
        m_hasMask = 1;
      }
      size -= 4;
    }
    m_extensionBytesLeft = size;
  }
  m_state = State::SkipSubBlocks;
}

void MlwGifImage::SkipSubBlocks() {
  while (m_bytesLeft > 0) {
    if (m_extensionBytesLeft == 0) {
      m_extensionBytesLeft = ReadByte();
      if (m_extensionBytesLeft == 0) {
        m_state = State::BlockType;
        return;
      }
      continue;
    }
    const unsigned n = std::min(static_cast<unsigned>(m_extensionBytesLeft), m_bytesLeft);
    SkipBytes(n);
    m_extensionBytesLeft -= static_cast<int>(n);
  }
}

void MlwGifImage::ReadDescriptor() {
  if (m_bytesLeft < kDescriptorBytes) {
    KeepInput();
    return;
  }
  SkipBytes(4);  // left and top
  m_width = static_cast<int>(ReadShort(2));
  m_height = static_cast<int>(ReadShort(2));
  const int packed = ReadByte();
  // A picture without pixels cannot be stored, and its rows could never be completed.
  if (m_width == 0 || m_height == 0) {
    Refuse(kMlwDamaged, "GIF file: a picture of %d x %d pixels has no pixels", m_width, m_height);
    Fail();
    return;
  }
  m_interlaced = (packed & 0x40) ? 1 : 0;
  m_passCount = m_interlaced ? 4 : 1;
  if (packed & 0x80) {
    if (!SetColorTable((packed & 7) + 1)) {
      Refuse(kMlwTooLarge, "GIF file: no memory for its colour table");
      Fail();
      return;
    }
  }
  SetRowBytes();
  if (m_hasMask) {
    m_maskBytes = ((m_width + 7) / 8 + 3) & ~3;
    m_maskRow.reset(new (std::nothrow) unsigned char[m_maskBytes]());
    if (!m_maskRow) {
      Refuse(kMlwTooLarge, "GIF file: no memory for its mask row");
      Fail();
      return;
    }
  }
  if (packed & 0x80) {
    m_entriesRead = 0;
    m_state = State::LocalTable;
  } else {
    m_state = State::ImageData;
    AnnounceHeader();
  }
}

void MlwGifImage::AnnounceHeader() {
  if (m_owner) m_owner->HeaderReady();
}

void MlwGifImage::ReadImageData() {
  if (!m_decoder) {
    const int minCodeSize = ReadByte();
    // Sizes up to 11 go to the decoder (writers use them for 8-bit indexes too); 1 is
    // outside the format's rule but decodes. From 12 on no table entry would fit.
    if (minCodeSize < 1 || minCodeSize > 11) {
      Refuse(kMlwNotRead, "GIF file: an LZW code size of %d is not read (1 to 11)", minCodeSize);
      Fail();
      return;
    }
    m_decoder.reset(new (std::nothrow) MlwGifLzw(this, m_width, minCodeSize));
    if (!m_decoder || !m_decoder->IsValid()) {
      Refuse(kMlwTooLarge, "GIF file: no memory for its decoder");
      Fail();
      return;
    }
  }
  while (m_bytesLeft > 0 && m_state == State::ImageData) {
    if (m_dataBytesLeft == 0) {
      m_dataBytesLeft = ReadByte();
      if (m_dataBytesLeft == 0) {
        m_state = State::Done;
        m_done = 1;
        ClearInput();
        return;
      }
      continue;
    }
    unsigned n = std::min(static_cast<unsigned>(m_dataBytesLeft), m_bytesLeft);
    if (m_keptBytesLeft == 0) {
      // Straight from the caller's chunk: consume first, as finishing the picture in
      // the decoder's call drops the rest of the input.
      const unsigned char* p = m_readPos;
      n = std::min(n, m_chunkBytesLeft);
      SkipBytes(n);
      m_dataBytesLeft -= static_cast<int>(n);
      m_decoder->Decompress(p, n);
    } else {
      n = ReadBytes(m_subBlock, n);  // a sub-block holds at most 255 bytes
      m_dataBytesLeft -= static_cast<int>(n);
      m_decoder->Decompress(m_subBlock, n);
    }
  }
}

void MlwGifImage::PutRow(unsigned char* row) {
  if (m_done || m_state != State::ImageData) return;
  const int width = m_width;
  if (m_maskRow) {
    std::memset(m_maskRow.get(), 0, static_cast<size_t>(m_maskBytes));
    const unsigned char transparent = static_cast<unsigned char>(m_transparentIndex);
    const unsigned char background = static_cast<unsigned char>(m_backgroundIndex);
    for (int i = 0; i < width; ++i)
      if (row[i] == transparent) {
        row[i] = background;
        m_maskRow[i >> 3] |= static_cast<unsigned char>(0x80 >> (i & 7));
      }
  }
  if (m_depth == 1) {
    int out = 0;
    unsigned acc = 0;
    for (int i = 0; i < width; ++i) {
      acc = (acc << 1) | (row[i] != 0 ? 1u : 0u);
      if ((i & 7) == 7) {
        row[out++] = static_cast<unsigned char>(acc);
        acc = 0;
      }
    }
    if (width & 7) row[out] = static_cast<unsigned char>(acc << (8 - (width & 7)));
  } else if (m_depth == 4) {
    // Indexes above 15 keep their low bits so they cannot reach the next pixel's nibble.
    int i = 0, out = 0;
    for (; i + 1 < width; i += 2)
      row[out++] = static_cast<unsigned char>((row[i] & 0x0F) << 4 | (row[i + 1] & 0x0F));
    if (i < width) row[out] = static_cast<unsigned char>((row[i] & 0x0F) << 4);
  }
  PutRowBytes(row, static_cast<unsigned>(m_rowBytes));
}

void MlwGifImage::Skip(int positions) {
  for (int k = 0; k < positions && m_rowPosition < m_height; ++k) {
    if (m_owner) m_owner->AddRow(nullptr, nullptr);
    ++m_rowPosition;
  }
}

void MlwGifImage::Deliver(int times) {
  for (int k = 0; k < times && m_rowPosition < m_height; ++k) {
    if (m_owner) m_owner->AddRow(m_rowBuffer, m_maskRow.get());
    ++m_rowPosition;
  }
}

void MlwGifImage::EndPassIfComplete() {
  while (m_rowPosition >= m_height) {
    ++m_pass;
    if (m_pass >= m_passCount) {
      ClearInput();
      m_state = State::Done;
      m_done = 1;
      return;
    }
    m_rowPosition = 0;
    Skip(kSkips[m_pass]);
  }
}

void MlwGifImage::RowDone() {
  if (!m_done) {
    if (m_interlaced) {
      Deliver(kDeliveries[m_pass]);
      Skip(kSkips[m_pass]);
    } else {
      Deliver(1);
    }
    EndPassIfComplete();
  }
  m_rowWritePos = m_rowBuffer;
  m_rowBytesLeft = static_cast<unsigned>(m_rowBytes);
}
