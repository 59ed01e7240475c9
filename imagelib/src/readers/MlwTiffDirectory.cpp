// The TIFF reader's header and first directory: the EPS preview's header, the TIFF header,
// the entries and their values, and the checks that end in the picture's header.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "store/MlwLimits.h"
#include "readers/MlwRasterImage.h"
#include "readers/MlwTiffImage.h"
#include "store/MlwImageData.h"

namespace {

// Array tags give at most one value per strip, and a picture has at most this many rows;
// values beyond are never used.
constexpr uint32_t kMaxArrayValues = static_cast<uint32_t>(MlwImageData::kMaxHeight);
// Values read of per-sample tags (BitsPerSample, SampleFormat) to see that they agree.
constexpr uint32_t kMaxSampleValues = kMlwMaxTiffSampleValues;

enum Tag {
  TagImageWidth = 256,
  TagImageLength = 257,
  TagBitsPerSample = 258,
  TagCompression = 259,
  TagPhotometric = 262,
  TagFillOrder = 266,
  TagStripOffsets = 273,
  TagSamplesPerPixel = 277,
  TagRowsPerStrip = 278,
  TagStripByteCounts = 279,
  TagPlanarConfiguration = 284,
  TagT4Options = 292,
  TagT6Options = 293,
  TagPredictor = 317,
  TagColorMap = 320,
  TagTileWidth = 322,
  TagTileLength = 323,
  TagTileOffsets = 324,
  TagTileByteCounts = 325,
  TagSampleFormat = 339,
};

}  // namespace

int MlwTiffImage::TypeSize(int type) {
  switch (type) {
    case 1:  // BYTE
    case 2:  // ASCII
    case 6:  // SBYTE
    case 7:  // UNDEFINED
      return 1;
    case 3:  // SHORT
    case 8:  // SSHORT
      return 2;
    case 4:   // LONG
    case 9:   // SLONG
    case 11:  // FLOAT
      return 4;
    default:  // RATIONAL, SRATIONAL, DOUBLE and unknown types
      return 8;
  }
}

unsigned MlwTiffImage::ReadValue(int type) {
  switch (type) {
    case 1: return ReadByte();
    case 3: return ReadShort(2);
    case 4:
    case 9: return ReadLong(2);
    case 6: {
      unsigned b = ReadByte();
      return b >= 128 ? 256 - b : b;
    }
    case 8: {
      unsigned v = ReadShort(2);
      return v >= 32768 ? 65536 - v : v;
    }
    default: return 0;
  }
}

void MlwTiffImage::ReadFirstBytes() {
  if (!NeedBytes(0, 4)) return;
  unsigned char magic[4];
  for (unsigned char& m : magic) m = ReadByte();
  if (magic[0] == 'I' || magic[0] == 'M') {
    m_state = State::TiffHeader;
    return;
  }
  if (!(magic[0] == 0xC5 && magic[1] == 0xD0 && magic[2] == 0xD3 && magic[3] == 0xC6)) {
    Fail();
    return;
  }
  if (!NeedBytes(0, kEpsHeaderBytes)) return;
  SkipBytes(20);
  const uint64_t tiffOffset = ReadLong(1);
  // The TIFF section cannot begin inside the header.
  if (tiffOffset < kEpsHeaderBytes) {
    Fail();
    return;
  }
  // Restart the store at the TIFF section: what has arrived of it is taken out of the store
  // itself (it may have come in earlier chunks), the rest is skipped as it arrives.
  const uint64_t received = m_stored;
  const size_t sectionBytes = received > tiffOffset ? static_cast<size_t>(received - tiffOffset) : 0;
  std::unique_ptr<unsigned char[]> section;
  if (sectionBytes > 0) {
    section.reset(new (std::nothrow) unsigned char[sectionBytes]);
    if (!section) {
      Refuse(kMlwTooLarge, "EPS file: no memory for its TIFF section");
      Fail();
      return;
    }
    CopyStored(tiffOffset, static_cast<unsigned>(sectionBytes), section.get());
  }
  DropInput();
  if (sectionBytes > 0) {
    if (!StoreBytes(section.get(), sectionBytes)) {
      Refuse(kMlwTooLarge, "EPS file: no memory to hold its TIFF section");
      Fail();
      return;
    }
  } else {
    m_skip = tiffOffset - received;
  }
  m_state = State::TiffHeader;
}

void MlwTiffImage::ReadTiffHeader() {
  if (!NeedBytes(0, 8)) return;
  const unsigned order = ReadByte();
  if (order == 'I')
    m_littleEndian = 1;
  else if (order == 'M')
    m_littleEndian = 0;
  else {
    Fail();
    return;
  }
  const unsigned second = ReadByte();
  const unsigned version = ReadShort(2);
  if (second == order && version == 43) {
    Refuse(kMlwNotRead, "%s file: BigTIFF (version 43) is not read", FormatName());
    Fail();
    return;
  }
  if (second != order || version != 42) {
    Fail();
    return;
  }
  m_directoryPosition = ReadLong(2);
  // A directory inside the header is no directory.
  if (m_directoryPosition < 8) {
    Fail();
    return;
  }
  m_state = State::EntryCount;
}

void MlwTiffImage::ReadEntryCount() {
  if (!NeedBytes(m_directoryPosition, 2)) return;
  m_entryCount = static_cast<int>(ReadShort(2));
  if (m_entryCount == 0) {
    Fail();
    return;
  }
  m_entryIndex = 0;
  m_directoryPosition += 2;
  m_state = State::Entry;
}

bool MlwTiffImage::ValuesInline() const {
  return static_cast<uint64_t>(TypeSize(m_fieldType)) * m_valueCount <= 4;
}

void MlwTiffImage::ReadEntry() {
  if (!NeedBytes(m_directoryPosition, 12)) return;
  m_tag = static_cast<int>(ReadShort(2));
  m_fieldType = static_cast<int>(ReadShort(2));
  m_valueCount = ReadLong(2);
  const uint32_t field = ReadLong(2);
  m_valueOffset = ValuesInline() ? m_directoryPosition + 8 : field;
  State state;
  switch (m_tag) {
    case TagStripOffsets: state = State::StripOffsets; break;
    case TagStripByteCounts: state = State::StripByteCounts; break;
    case TagColorMap: state = State::ColorMap; break;
    case TagImageWidth:
    case TagImageLength:
    case TagBitsPerSample:
    case TagCompression:
    case TagPhotometric:
    case TagFillOrder:
    case TagSamplesPerPixel:
    case TagRowsPerStrip:
    case TagPlanarConfiguration:
    case TagT4Options:
    case TagT6Options:
    case TagPredictor:
    case TagSampleFormat: state = State::BitsPerSample; break;
    case TagTileWidth:
    case TagTileLength:
    case TagTileOffsets:
    case TagTileByteCounts:
      m_tiled = 1;
      NextEntry();
      return;
    default: NextEntry(); return;
  }
  if (m_valueCount == 0) {  // a tag without values is as good as absent
    NextEntry();
    return;
  }
  m_state = state;
  // Values inside the entry are stored already; values elsewhere may have to be waited for.
  if (ValuesInline()) ReadValues();
}

void MlwTiffImage::ReadArray(uint64_t offset, uint32_t count, uint32_t* out) {
  const unsigned size = static_cast<unsigned>(TypeSize(m_fieldType));
  const uint32_t perPiece = kBlockSize / size;
  uint32_t done = 0;
  while (done < count) {
    const uint32_t k = std::min(perPiece, count - done);
    if (!NeedBytes(offset + static_cast<uint64_t>(done) * size, static_cast<uint64_t>(k) * size)) return;
    for (uint32_t i = 0; i < k; ++i) out[done + i] = ReadValue(m_fieldType);
    done += k;
  }
}

void MlwTiffImage::ReadValues() {
  const uint64_t size = static_cast<uint64_t>(TypeSize(m_fieldType)) * m_valueCount;
  const uint64_t end = m_valueOffset + size;
  // The whole range first, so that nothing is applied before every value has arrived.
  if (end > kMaxInputBytes) {
    Fail();
    return;
  }
  if (end > m_stored) {
    m_resumeState = m_state;
    m_state = State::Wait;
    m_neededEnd = end;
    m_stop = 1;
    return;
  }
  const unsigned typeSize = static_cast<unsigned>(TypeSize(m_fieldType));
  switch (m_tag) {
    case TagStripOffsets:
    case TagStripByteCounts: {
      // Sized by the values the file holds (the range is stored), and never more than a
      // picture can have strips.
      const uint32_t count = std::min(m_valueCount, kMaxArrayValues);
      std::unique_ptr<uint32_t[]> values(new (std::nothrow) uint32_t[count]);
      if (!values) {
        Fail();
        return;
      }
      ReadArray(m_valueOffset, count, values.get());
      if (m_tag == TagStripOffsets) {
        m_stripOffsets = std::move(values);
        m_stripOffsetCount = count;
      } else {
        m_stripByteCounts = std::move(values);
        m_stripByteCountCount = count;
      }
      break;
    }
    case TagColorMap: {
      // All reds, then all greens, then all blues; at most 256 entries are used.
      const uint32_t n = m_valueCount / 3;
      const uint32_t k = std::min<uint32_t>(n, 256);
      m_colorMap.reset(new (std::nothrow) uint16_t[3 * 256]());
      m_colorMapCount = 0;
      if (!m_colorMap) {
        Fail();
        return;
      }
      uint32_t part[256];
      for (int c = 0; c < 3; ++c) {
        ReadArray(m_valueOffset + static_cast<uint64_t>(c) * n * typeSize, k, part);
        for (uint32_t i = 0; i < k; ++i) m_colorMap[c * 256 + i] = static_cast<uint16_t>(part[i]);
      }
      m_colorMapCount = k;
      break;
    }
    case TagBitsPerSample:
    case TagSampleFormat: {
      uint32_t values[kMaxSampleValues];
      const uint32_t count = std::min(m_valueCount, kMaxSampleValues);
      ReadArray(m_valueOffset, count, values);
      bool mixed = false;
      for (uint32_t i = 1; i < count; ++i) mixed = mixed || values[i] != values[0];
      if (m_tag == TagBitsPerSample) {
        m_bitsPerSample = static_cast<int>(std::min<uint32_t>(values[0], 0x7FFFFFFF));
        m_mixedBitsAt = 0;
        for (uint32_t i = 1; i < count && !m_mixedBitsAt; ++i)
          if (values[i] != values[0]) {
            m_mixedBitsAt = static_cast<int>(i);
            m_otherBits = static_cast<int>(std::min<uint32_t>(values[i], 0x7FFFFFFF));
          }
      } else {
        m_sampleFormat = mixed ? -1 : static_cast<int>(std::min<uint32_t>(values[0], 0x7FFFFFFF));
      }
      break;
    }
    default: {
      if (!NeedBytes(m_valueOffset, typeSize)) return;
      const uint32_t v = ReadValue(m_fieldType);
      const int clipped = static_cast<int>(std::min<uint32_t>(v, 0x7FFFFFFF));
      switch (m_tag) {
        case TagImageWidth: m_width = clipped; break;
        case TagImageLength: m_height = clipped; break;
        case TagCompression: m_compression = clipped; break;
        case TagPhotometric: m_photometric = clipped; break;
        case TagFillOrder: m_fillOrder = clipped; break;
        case TagSamplesPerPixel: m_samplesPerPixel = clipped; break;
        case TagRowsPerStrip: m_rowsPerStrip = v; break;
        case TagPlanarConfiguration: m_planarConfiguration = clipped; break;
        case TagT4Options: m_t4Options = clipped; break;
        case TagT6Options: m_t6Options = clipped; break;
        case TagPredictor: m_predictor = clipped; break;
        default: break;
      }
      break;
    }
  }
  if (m_state == State::Error) return;
  m_state = State::Entry;
  NextEntry();
}

void MlwTiffImage::NextEntry() {
  ++m_entryIndex;
  if (m_entryIndex < m_entryCount) {
    m_directoryPosition += 12;
    m_state = State::Entry;
    return;
  }
  SetUpImage();
}

void MlwTiffImage::SetUpImage() {
  // What this reader can show as the file means it; everything else is refused rather than
  // shown wrongly.
  const int bits = m_bitsPerSample;
  const int spp = m_samplesPerPixel;
  const int photometric = m_photometric;
  if (m_tiled) return Refuse(kMlwNotRead, "TIFF file: tiled pictures are not read (only strips)"), Fail();
  if (!m_stripOffsets || m_stripOffsetCount == 0)
    return Refuse(kMlwDamaged, "TIFF file: damaged (no strip offsets)"), Fail();
  if (m_width <= 0 || m_height <= 0)
    return Refuse(kMlwDamaged, "TIFF file: a picture of %d x %d pixels has no pixels", m_width, m_height),
           Fail();
  if (photometric < 0)
    return Refuse(kMlwDamaged, "TIFF file: damaged (no PhotometricInterpretation)"), Fail();
  if (spp < 1) return Refuse(kMlwDamaged, "TIFF file: damaged (SamplesPerPixel %d)", spp), Fail();
  // The first value is the size of every sample; a later one that differs, inside the
  // samples a pixel has, would make the rows something else.
  if (m_mixedBitsAt > 0 && m_mixedBitsAt < spp)
    return Refuse(kMlwNotRead, "TIFF file: samples of different sizes (%d and %d bits) are not read", bits,
                  m_otherBits),
           Fail();
  if (m_sampleFormat != 1) {
    if (m_sampleFormat == 2) return Refuse(kMlwNotRead, "TIFF file: signed samples are not read"), Fail();
    if (m_sampleFormat == 3)
      return Refuse(kMlwNotRead, "TIFF file: floating-point samples are not read"), Fail();
    return Refuse(kMlwNotRead, "TIFF file: sample format %d is not read (only unsigned integers)",
                  m_sampleFormat),
           Fail();
  }
  if (bits != 1 && bits != 4 && bits != 8)
    return Refuse(kMlwNotRead, "TIFF file: %d-bit samples are not read (only 1, 4 and 8)", bits), Fail();
  // Planes one after the other are only the same as pixels together for one sample.
  if (m_planarConfiguration == 2 && spp > 1)
    return Refuse(kMlwNotRead, "TIFF file: separate planes of %d samples are not read", spp), Fail();
  if (m_planarConfiguration != 1 && m_planarConfiguration != 2)
    return Refuse(kMlwDamaged, "TIFF file: damaged (PlanarConfiguration %d)", m_planarConfiguration), Fail();
  switch (photometric) {
    case 0:  // WhiteIsZero
    case 1:  // BlackIsZero
      break;
    case 2:  // RGB
      if (bits != 8) return Refuse(kMlwNotRead, "TIFF file: RGB of %d-bit samples is not read", bits), Fail();
      if (spp < 3) return Refuse(kMlwDamaged, "TIFF file: damaged (RGB of %d samples)", spp), Fail();
      break;
    case 3:  // palette
      if (!m_colorMap || m_colorMapCount == 0)
        return Refuse(kMlwDamaged, "TIFF file: damaged (a palette picture without ColorMap)"), Fail();
      break;
    default: {
      const char* kind = photometric == 4   ? "transparency masks are"
                         : photometric == 5 ? "CMYK (separated) colour is"
                         : photometric == 6 ? "YCbCr colour is"
                         : photometric == 8 || photometric == 9 || photometric == 10 ? "CIELab colour is"
                                                                                     : nullptr;
      if (kind) return Refuse(kMlwNotRead, "TIFF file: %s not read", kind), Fail();
      return Refuse(kMlwNotRead, "TIFF file: PhotometricInterpretation %d is not read", photometric), Fail();
    }
  }
  switch (m_compression) {
    case 1:
    case 5:
    case 32773: break;
    case 2:
    case 3:
    case 4:
      if (bits != 1 || spp != 1)
        return Refuse(kMlwNotRead, "TIFF file: fax compression of %d samples of %d bits is not read", spp,
                      bits),
               Fail();
      break;
    default: {
      const int c = m_compression;
      const char* kind = c == 6 || c == 7           ? "JPEG"
                         : c == 8 || c == 32946     ? "Deflate"
                         : c == 34925               ? "LZMA"
                         : c == 50001               ? "WebP"
                         : c == 50000               ? "Zstandard"
                         : c == 34712               ? "JPEG 2000"
                         : c == 32809 || c == 32771 ? "ThunderScan or old RGB"
                                                    : nullptr;
      if (kind) return Refuse(kMlwNotRead, "TIFF file: %s compression is not read", kind), Fail();
      return Refuse(kMlwNotRead, "TIFF file: compression %d is not read", c), Fail();
    }
  }
  if (m_predictor != 1 && m_predictor != 2)
    return Refuse(kMlwNotRead, "TIFF file: predictor %d is not read (only horizontal differencing)",
                  m_predictor),
           Fail();
  const int depth = bits == 8 && photometric == 2 ? 24 : bits;
  const int paletteCount = photometric == 3 ? 1 << depth : 0;
  if (!MlwImageData::CanHold(m_width, m_height, depth, paletteCount, &m_reason, FormatName()))
    return Refuse(kMlwTooLarge, "TIFF file: too large"), Fail();
  m_depth = depth;
  m_extraSamples = std::max(0, depth == 24 ? spp - 3 : spp - 1);
  m_color = photometric == 2 || photometric == 3;
  m_rowBytes = static_cast<int>((static_cast<long long>(m_width) * depth + 7) / 8);
  long long stripRowBytes = m_rowBytes;
  if (m_extraSamples > 0)
    stripRowBytes = depth == 24 ? static_cast<long long>(spp) * m_width
                                : (static_cast<long long>(spp) * m_width * depth + 7) / 8;
  if (stripRowBytes > kMaxStripRowBytes) {
    Refuse(kMlwTooLarge, "TIFF file: strip rows of %lld bytes are not read (at most %lld)", stripRowBytes,
           static_cast<long long>(kMaxStripRowBytes));
    Fail();
    return;
  }
  m_stripRowBytes = static_cast<int>(stripRowBytes);
  m_topDown = 1;

  // RowsPerStrip 0, absent or beyond the height: the whole picture is one strip.
  m_rowsPerStripUsed = m_rowsPerStrip == 0 || m_rowsPerStrip >= static_cast<uint32_t>(m_height)
                           ? m_height
                           : static_cast<int>(m_rowsPerStrip);
  long long strips = (static_cast<long long>(m_height) + m_rowsPerStripUsed - 1) / m_rowsPerStripUsed;
  strips = std::min<long long>(strips, m_stripOffsetCount);
  if (m_stripByteCounts) strips = std::min<long long>(strips, m_stripByteCountCount);
  m_stripCount = static_cast<int>(strips);

  if (paletteCount > 0) {
    if (!AllocPalette(paletteCount)) {
      Fail();
      return;
    }
    // Entries the colour map does not give stay black, so every pixel value has a colour.
    const int k = std::min<int>(paletteCount, static_cast<int>(m_colorMapCount));
    for (int i = 0; i < k; ++i) {
      m_palette[i].red = static_cast<unsigned char>(m_colorMap[i] >> 8);
      m_palette[i].green = static_cast<unsigned char>(m_colorMap[256 + i] >> 8);
      m_palette[i].blue = static_cast<unsigned char>(m_colorMap[512 + i] >> 8);
    }
  }
  m_stripBuffer.reset(new (std::nothrow) unsigned char[kStripStep]);
  if (!m_stripBuffer || !AllocRow()) {
    Fail();
    return;
  }
  // From here on the store is read only through FeedStrip: nothing of the directory is
  // read again, and no read operation of the base may use its pointer into the store.
  ClearInput();
  m_laterStripStart.reset(new (std::nothrow) uint32_t[static_cast<size_t>(m_stripCount) + 1]);
  if (m_laterStripStart) {  // without it nothing is released
    m_laterStripStart[m_stripCount] = 0xFFFFFFFFu;
    for (int i = m_stripCount - 1; i >= 0; --i)
      m_laterStripStart[i] = std::min(m_stripOffsets[i], m_laterStripStart[i + 1]);
  }
  if (m_owner) m_owner->HeaderReady();
  m_state = State::NextStrip;
  m_stripIndex = -1;
  m_rowsLeftInStrip = m_rowsPerStripUsed;
}
