// The PCX reader: header, run-length data fed in chunks of any size, planar recombination and
// the trailing palette of 8-bit pictures.
#include "readers/MlwPcxImage.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "readers/MlwRasterImage.h"
#include "store/MlwImageData.h"

MlwPcxImage::MlwPcxImage(MlwRasterImage* owner) : MlwRasterBase(owner) { m_valid = 1; }

MlwPcxImage::~MlwPcxImage() = default;

void MlwPcxImage::ReleaseStore::operator()(MlwImageData* data) const { MlwImageData::Release(data); }

int MlwPcxImage::IsPcx(const unsigned char* data, unsigned length) {
  static const unsigned char kSignature[1] = {10};
  return MatchesSignature(data, length, kSignature, sizeof kSignature);
}

void MlwPcxImage::ProcessData(const unsigned char* data, unsigned length) {
  BeginInput(data, length);
  while (m_bytesLeft > 0) RunState();
}

void MlwPcxImage::RunState() {
  switch (m_state) {
    case State::Header: ReadHeader(); return;
    case State::Image: ReadImageData(); return;
    case State::PaletteMarker: ReadPaletteMarker(); return;
    case State::Palette: ReadPalette(); return;
    case State::Done:
    case State::Error: ClearInput(); return;
  }
  // A value outside the states: the reader's own state is damaged.
  Fail();
}

void MlwPcxImage::Fail() {
  // A failure without a reason of its own is a damaged file.
  Refuse(kMlwDamaged, "PCX file: damaged");
  m_state = State::Error;
  ClearInput();
}

void MlwPcxImage::Finish() {
  m_done = 1;
  m_state = State::Done;
  ClearInput();
}

void MlwPcxImage::ReadHeader() {
  if (m_bytesLeft < kHeaderBytes) {
    KeepInput();
    return;
  }
  m_littleEndian = 1;
  unsigned char header[kHeaderBytes];
  ReadBytes(header, kHeaderBytes);
  auto u16 = [&](int at) { return static_cast<int>(header[at] | header[at + 1] << 8); };
  // A file that starts like PCX but whose header is not run-length PCX is not read at all:
  // searching on through the data would keep any file starting with the byte 10 waiting as
  // a picture for ever.
  if (header[0] != 10 || header[2] != 1) {
    Refuse(kMlwNotRead, "PCX file: only run-length encoded files are read (encoding %d)", header[2]);
    Fail();
    return;
  }
  const int bits = header[3];
  const int planes = header[65];
  const long long width = static_cast<long long>(u16(8)) - u16(4) + 1;
  const long long height = static_cast<long long>(u16(10)) - u16(6) + 1;
  const long long bytesPerLine = u16(66);

  int depth = 0;
  int paletteCount = 0;
  if (bits == 1 && planes == 1) {
    depth = 1, paletteCount = 2;
  } else if (bits == 1 && planes == 4) {
    depth = 4, paletteCount = 16;
  } else if (bits == 8 && planes == 1) {
    depth = 8, paletteCount = 256;
  } else if (bits == 8 && planes == 3) {
    depth = 24;
  } else {
    Refuse(kMlwNotRead,
           "PCX file: %d bits in %d planes are not read (only 1 bit in 1 or 4, 8 bits in 1 or 3)", bits,
           planes);
    Fail();
    return;
  }
  // Each plane of a scan line must hold the pixels of its row; recombination reads that far.
  const long long planeNeed = (width * bits + 7) / 8;
  if (width < 1 || height < 1 || bytesPerLine < planeNeed ||
      !MlwImageData::CanHold(width, height, depth, paletteCount, &m_reason, "PCX")) {
    Fail();
    return;
  }
  m_width = static_cast<int>(width);
  m_height = static_cast<int>(height);
  m_depth = depth;
  m_planes = planes;
  m_bytesPerLine = static_cast<int>(bytesPerLine);
  m_rowBytes = planes * m_bytesPerLine;
  m_color = 0;
  if (!AllocPalette(paletteCount) || !AllocRow()) {
    Refuse(kMlwTooLarge, "PCX file: no memory for its palette and row");
    Fail();
    return;
  }
  if (depth == 4 || depth == 1)
    for (int i = 0; i < paletteCount; ++i)
      m_palette[i] = {header[16 + 3 * i], header[17 + 3 * i], header[18 + 3 * i]};
  // Black-and-white pictures take their two colours from the header, as their writers put
  // them there (often white for 0); two equal entries (old files leave zeros) mean black and
  // white.
  if (depth == 1 && std::memcmp(&m_palette[0], &m_palette[1], sizeof(MlwColor)) == 0) {
    m_palette[0] = {0, 0, 0};
    m_palette[1] = {255, 255, 255};
  }
  m_planeLine.reset(new (std::nothrow) unsigned char[m_rowBytes]);
  if (!m_planeLine) {
    Refuse(kMlwTooLarge, "PCX file: no memory for a scan line");
    Fail();
    return;
  }
  if (depth == 8) {
    m_heldRows.reset(MlwImageData::Create(m_width, m_height, 8, 0));
    if (m_heldRows) m_heldRows->AddRef();
    if (!m_heldRows || m_heldRows->m_height != m_height) {
      Refuse(kMlwTooLarge, "PCX file: no memory to hold its rows until its palette comes");
      Fail();
      return;
    }
  }
  m_valid = 1;
  m_paletteEntriesRead = 0;
  m_state = State::Image;
  if (depth != 8 && m_owner) m_owner->HeaderReady();
}

void MlwPcxImage::PutRun(unsigned char value, unsigned count) {
  while (count > 0 && m_state == State::Image) {
    const unsigned n = std::min(count, m_rowBytesLeft);
    FillRow(value, n);
    count -= n;
  }
}

void MlwPcxImage::ReadImageData() {
  while (m_bytesLeft > 0 && m_state == State::Image) {
    if (m_runState == 1) {
      m_runState = 0;
      PutRun(ReadByte(), static_cast<unsigned>(m_runLength));
      continue;
    }
    // Decode straight into the scan line from the current range of input (the kept bytes,
    // or the chunk) while each data byte and each run fits into it.
    const unsigned range = m_keptBytesLeft > 0 ? m_keptBytesLeft : m_chunkBytesLeft;
    const unsigned char* in = m_readPos;
    unsigned char* out = m_rowWritePos;
    unsigned left = m_rowBytesLeft;
    unsigned used = 0;
    while (used < range && left > 0) {
      const unsigned char b = in[used];
      if (b < 192) {
        *out++ = b;
        --left;
        ++used;
        continue;
      }
      const unsigned length = b & 63;
      if (used + 1 >= range || length > left) break;  // split from its value, or crossing the line
      std::memset(out, in[used + 1], length);
      out += length;
      left -= length;
      used += 2;
    }
    m_rowWritePos = out;
    m_rowBytesLeft = left;
    SkipBytes(used);
    if (left == 0) {
      RowDone();
    } else if (used < range) {
      // A run whose value lies in the next range, or that goes on into the next scan line.
      m_runLength = ReadByte() & 63;
      m_runState = 1;
    }
  }
}

void MlwPcxImage::RowDone() {
  unsigned char* row = m_rowBuffer;
  const int w = m_width;
  if (m_depth == 24) {
    std::memcpy(m_planeLine.get(), row, static_cast<size_t>(m_rowBytes));
    const unsigned char* red = m_planeLine.get();
    const unsigned char* green = m_planeLine.get() + m_bytesPerLine;
    const unsigned char* blue = m_planeLine.get() + 2 * m_bytesPerLine;
    for (int i = 0; i < w; ++i) {
      row[3 * i] = blue[i];
      row[3 * i + 1] = green[i];
      row[3 * i + 2] = red[i];
    }
  } else if (m_depth == 4) {
    std::memcpy(m_planeLine.get(), row, static_cast<size_t>(m_rowBytes));
    std::memset(row, 0, static_cast<size_t>((w + 1) / 2));
    for (int i = 0; i < w; ++i) {
      const int shift = 7 - (i & 7);
      int index = 0;
      for (int plane = 0; plane < 4; ++plane)
        index |= ((m_planeLine[plane * m_bytesPerLine + i / 8] >> shift) & 1) << plane;
      row[i / 2] |= static_cast<unsigned char>((i & 1) ? index : index << 4);
    }
  }
  if (m_depth == 8) {
    unsigned char* held = m_heldRows->AccessRow(m_rowsDone, true);
    if (!held) {
      Fail();
      return;
    }
    std::memcpy(held, row, static_cast<size_t>(w));
  } else if (m_owner) {
    m_owner->AddRow(row, nullptr);
  }
  m_rowWritePos = m_rowBuffer;
  m_rowBytesLeft = static_cast<unsigned>(m_rowBytes);
  if (++m_rowsDone == m_height) {
    if (m_depth == 8) {
      m_state = State::PaletteMarker;
    } else {
      m_done = 1;
      m_state = State::Done;
    }
  }
}

void MlwPcxImage::ReadPaletteMarker() {
  // The 256-colour palette must follow the image data at once. Without it the picture has no
  // colours, which is an error rather than a finished picture with nothing in it.
  if (ReadByte() != kPaletteMarker) {
    Refuse(kMlwDamaged, "PCX file: damaged (no 256-colour palette after the pixels)");
    Fail();
    return;
  }
  m_state = State::Palette;
}

void MlwPcxImage::ReadPalette() {
  while (m_bytesLeft >= 3 && m_paletteEntriesRead < 256) {
    MlwColor& c = m_palette[m_paletteEntriesRead++];
    c.red = ReadByte();
    c.green = ReadByte();
    c.blue = ReadByte();
  }
  if (m_paletteEntriesRead < 256) {
    if (m_bytesLeft > 0) KeepInput();
    return;
  }
  if (m_owner) {
    m_owner->HeaderReady();
    for (int y = 0; y < m_height; ++y) {
      const unsigned char* held = m_heldRows->AccessRow(y, false);
      if (!held) {
        Fail();
        return;
      }
      std::memcpy(m_rowBuffer, held, static_cast<size_t>(m_heldRows->m_rowBytes));
      m_owner->AddRow(m_rowBuffer, nullptr);
    }
  }
  m_heldRows.reset();
  Finish();
}
