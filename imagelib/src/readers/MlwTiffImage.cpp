// The TIFF reader: the input store, the header and first directory, the EPS preview, the
// strips and the row post-processing.
#include "readers/MlwTiffImage.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "codecs/MlwCompression.h"
#include "readers/MlwRasterImage.h"
#include "readers/MlwTiffCcitt.h"
#include "readers/MlwTiffLzw.h"
#include "readers/MlwTiffNoCompression.h"
#include "readers/MlwTiffPackBits.h"
#include "store/MlwImageData.h"
#include "store/MlwImageDataBlock.h"

namespace {

// A block of the input store is one frame seen as two rows of half a frame.
constexpr unsigned kBlockRowBytes = MlwTiffImage::kBlockSize / 2;

// Array tags give at most one value per strip, and a picture has at most this many rows;
// values beyond are never used.
constexpr uint32_t kMaxArrayValues = static_cast<uint32_t>(MlwImageData::kMaxHeight);
// Values read of per-sample tags (BitsPerSample, SampleFormat) to see that they agree.
constexpr uint32_t kMaxSampleValues = 64;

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

bool IsFax(int compression) { return compression == 2 || compression == 3 || compression == 4; }

unsigned char ReverseBits(unsigned char b) {
  b = static_cast<unsigned char>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
  b = static_cast<unsigned char>((b & 0xCC) >> 2 | (b & 0x33) << 2);
  return static_cast<unsigned char>((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

struct ReverseTable {
  unsigned char v[256];
  ReverseTable() {
    for (int i = 0; i < 256; ++i) v[i] = ReverseBits(static_cast<unsigned char>(i));
  }
};

const ReverseTable& Reversed() {
  static const ReverseTable table;
  return table;
}

#if defined(__x86_64__) || defined(__i386__)
// Where output byte j of 48 (16 pixels) comes from: the byte of its pixel two places on or
// back for the first and third byte, itself for the middle one.
constexpr int SwappedSource(int j) { return j % 3 == 0 ? j + 2 : j % 3 == 2 ? j - 2 : j; }

// The shuffle that fills output vector k from input vector from (zero where another does).
struct SwapShuffles {
  alignas(16) unsigned char index[3][3][16];
  constexpr SwapShuffles() : index() {
    for (int k = 0; k < 3; ++k)
      for (int from = 0; from < 3; ++from)
        for (int j = 0; j < 16; ++j) {
          const int src = SwappedSource(16 * k + j);
          index[k][from][j] = static_cast<unsigned char>(src / 16 == from ? src % 16 : 0x80);
        }
  }
};
constexpr SwapShuffles kSwapShuffles;

__attribute__((target("ssse3"))) int SwapRedBlueSsse3(unsigned char* row, int pixels) {
  const auto& ix = kSwapShuffles.index;
  auto idx = [&](int k, int from) { return _mm_load_si128(reinterpret_cast<const __m128i*>(ix[k][from])); };
  const __m128i s00 = idx(0, 0), s01 = idx(0, 1), s10 = idx(1, 0), s11 = idx(1, 1), s12 = idx(1, 2),
                s21 = idx(2, 1), s22 = idx(2, 2);
  int i = 0;
  for (; i + 16 <= pixels; i += 16) {
    __m128i* p = reinterpret_cast<__m128i*>(row + 3 * i);
    const __m128i v0 = _mm_loadu_si128(p), v1 = _mm_loadu_si128(p + 1), v2 = _mm_loadu_si128(p + 2);
    _mm_storeu_si128(p, _mm_or_si128(_mm_shuffle_epi8(v0, s00), _mm_shuffle_epi8(v1, s01)));
    _mm_storeu_si128(p + 1, _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(v0, s10), _mm_shuffle_epi8(v1, s11)),
                                         _mm_shuffle_epi8(v2, s12)));
    _mm_storeu_si128(p + 2, _mm_or_si128(_mm_shuffle_epi8(v1, s21), _mm_shuffle_epi8(v2, s22)));
  }
  return i;
}

bool HaveSsse3() {
  static const bool have = __builtin_cpu_supports("ssse3");
  return have;
}
#endif

// Exchanges the first and third byte of every three: RGB to BGR.
void SwapRedBlue(unsigned char* row, int pixels) {
  int i = 0;
#if defined(__x86_64__) || defined(__i386__)
  if (HaveSsse3()) i = SwapRedBlueSsse3(row, pixels);
#endif
  for (; i < pixels; ++i) {
    const unsigned char t = row[3 * i];
    row[3 * i] = row[3 * i + 2];
    row[3 * i + 2] = t;
  }
}

}  // namespace

MlwTiffImage::MlwTiffImage(MlwRasterImage* owner) : MlwRasterBase(owner) { m_valid = 1; }

MlwTiffImage::~MlwTiffImage() {
  delete m_decoder;
  for (int i = 0; i <= m_lastBlock; ++i) delete m_blocks[i];
  delete[] m_blocks;
  delete[] m_stripOffsets;
  delete[] m_stripByteCounts;
  delete[] m_colorMap;
  delete[] m_stripBuffer;
  delete[] m_laterStripStart;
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

void MlwTiffImage::Fail() {
  // A failure without a reason of its own is a damaged file.
  Refuse(kMlwDamaged, "%s file: damaged", FormatName());
  m_state = State::Error;
  m_stop = 1;
  ClearInput();
}

// --- the input store ---------------------------------------------------------------------------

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

void MlwTiffImage::StoreInput(const unsigned char* data, unsigned length) {
  // Nothing more is needed once the reader is done or has failed.
  if (!m_valid || m_done || !data || length == 0) return;
  if (m_skip > 0) {
    if (length <= m_skip) {
      m_skip -= length;
      return;
    }
    data += m_skip;
    length -= static_cast<unsigned>(m_skip);
    m_skip = 0;
  }
  if (!StoreBytes(data, length)) {
    Refuse(kMlwTooLarge, "%s file: no memory to hold its data", FormatName());
    Fail();
  }
}

bool MlwTiffImage::StoreBytes(const unsigned char* data, unsigned long long length) {
  if (length > kMaxInputBytes || m_stored + length > kMaxInputBytes) {
    Refuse(kMlwTooLarge, "%s file: more than the %llu MB of a file this reader holds", FormatName(),
           kMaxInputBytes >> 20);
    return false;
  }
  while (length > 0) {
    if (m_blockRoom == 0) {
      if (m_lastBlock + 1 >= m_blockTableCapacity) {
        int capacity = std::max(16, m_blockTableCapacity * 2);
        MlwImageDataBlock** table = new (std::nothrow) MlwImageDataBlock*[capacity];
        if (!table) return false;
        for (int i = 0; i <= m_lastBlock; ++i) table[i] = m_blocks[i];
        delete[] m_blocks;
        m_blocks = table;
        m_blockTableCapacity = capacity;
      }
      // A block wholly below the low-water mark would never be read: none is made.
      MlwImageDataBlock* block = nullptr;
      if (static_cast<uint64_t>(m_lastBlock + 2) * kBlockSize > m_lowWater) {
        block = new (std::nothrow) MlwImageDataBlock(kBlockRowBytes, 2);
        if (block && !block->m_rows) {
          delete block;
          block = nullptr;
        }
        if (!block) return false;
      }
      m_blocks[++m_lastBlock] = block;
      m_blockFill = 0;
      m_blockRoom = kBlockSize;
    }
    MlwImageDataBlock* block = m_blocks[m_lastBlock];
    unsigned n = static_cast<unsigned>(std::min<unsigned long long>(length, m_blockRoom));
    if (block) {
      if (!block->MakeResident()) return false;
      std::memcpy(block->Bytes() + m_blockFill, data, n);
      block->SetDirty();
    }
    m_blockFill += n;
    m_blockRoom -= n;
    m_stored += n;
    data += n;
    length -= n;
  }
  return true;
}

void MlwTiffImage::DropInput() {
  for (int i = 0; i <= m_lastBlock; ++i) delete m_blocks[i];
  m_lastBlock = -1;
  m_blockFill = 0;
  m_blockRoom = 0;
  m_stored = 0;
  m_firstLiveBlock = 0;
}

void MlwTiffImage::ReleaseConsumedInput() {
  if (!m_laterStripStart) return;
  // The current strip reads on from its position; later strips from their offsets.
  uint64_t low = m_laterStripStart[m_stripIndex + 1];
  if (m_state == State::FeedStrip && m_stripBytesLeft > 0) low = std::min(low, m_stripPosition);
  if (low <= m_lowWater) return;
  m_lowWater = low;
  // A released block's frame goes back to the pool unwritten, and its swap slot is freed.
  while (m_firstLiveBlock <= m_lastBlock && static_cast<uint64_t>(m_firstLiveBlock + 1) * kBlockSize <= low) {
    delete m_blocks[m_firstLiveBlock];
    m_blocks[m_firstLiveBlock] = nullptr;
    ++m_firstLiveBlock;
  }
}

bool MlwTiffImage::NeedBytes(uint64_t offset, uint64_t length) {
  // Offsets and lengths come from the file as 32-bit values; their sum is taken in 64 bits,
  // and a range beyond what the store can ever hold will never arrive.
  const uint64_t end = offset + length;
  if (end > kMaxInputBytes || length > kBlockSize) {
    if (end > kMaxInputBytes)
      Refuse(kMlwTooLarge, "%s file: data at %llu bytes, past the %llu MB of a file this reader holds",
             FormatName(), static_cast<unsigned long long>(end), kMaxInputBytes >> 20);
    Fail();
    return false;
  }
  if (end > m_stored) {
    m_resumeState = m_state;
    m_state = State::Wait;
    m_neededEnd = end;
    m_stop = 1;
    return false;
  }
  const uint64_t b = offset / kBlockSize;
  const unsigned p = static_cast<unsigned>(offset % kBlockSize);
  MlwImageDataBlock* first = m_blocks[b];
  const bool two = p + length > kBlockSize;
  MlwImageDataBlock* second = two ? m_blocks[b + 1] : nullptr;
  if (!first || (two && !second)) {  // released: never asked for, see ReleaseConsumedInput
    Fail();
    return false;
  }
  // Making the second block resident may take the first one's frame; a few rounds settle
  // it, since the pool holds more than two frames.
  for (int round = 0; round < 3; ++round) {
    if (!first->MakeResident()) break;
    if (second && !second->MakeResident()) break;
    if (first->m_resident && (!second || second->m_resident)) {
      if (two) {
        m_keptBytesLeft = kBlockSize - p;
        m_readPos = first->Bytes() + p;
        m_chunk = second->Bytes();
        m_chunkBytesLeft = static_cast<unsigned>(length) - m_keptBytesLeft;
      } else {
        m_keptBytesLeft = 0;
        m_readPos = m_chunk = first->Bytes() + p;
        m_chunkBytesLeft = static_cast<unsigned>(length);
      }
      m_bytesLeft = static_cast<unsigned>(length);
      return true;
    }
  }
  Fail();
  return false;
}

void MlwTiffImage::CopyStored(uint64_t offset, unsigned length, unsigned char* destination) {
  while (length > 0) {
    const uint64_t b = offset / kBlockSize;
    const unsigned p = static_cast<unsigned>(offset % kBlockSize);
    const unsigned n = std::min(length, kBlockSize - p);
    MlwImageDataBlock* block = m_blocks[b];
    if (block && block->MakeResident())
      std::memcpy(destination, block->Bytes() + p, n);
    else
      std::memset(destination, 0, n);
    destination += n;
    offset += n;
    length -= n;
  }
}

// --- header and directory ----------------------------------------------------------------------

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
      uint32_t* values = new (std::nothrow) uint32_t[count];
      if (!values) {
        Fail();
        return;
      }
      ReadArray(m_valueOffset, count, values);
      if (m_tag == TagStripOffsets) {
        delete[] m_stripOffsets;
        m_stripOffsets = values;
        m_stripOffsetCount = count;
      } else {
        delete[] m_stripByteCounts;
        m_stripByteCounts = values;
        m_stripByteCountCount = count;
      }
      break;
    }
    case TagColorMap: {
      // All reds, then all greens, then all blues; at most 256 entries are used.
      const uint32_t n = m_valueCount / 3;
      const uint32_t k = std::min<uint32_t>(n, 256);
      delete[] m_colorMap;
      m_colorMap = new (std::nothrow) uint16_t[3 * 256]();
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
  m_stripBuffer = new (std::nothrow) unsigned char[kStripStep];
  if (!m_stripBuffer || !AllocRow()) {
    Fail();
    return;
  }
  // From here on the store is read only through FeedStrip: nothing of the directory is
  // read again, and no read operation of the base may use its pointer into the store.
  ClearInput();
  m_laterStripStart = new (std::nothrow) uint32_t[static_cast<size_t>(m_stripCount) + 1];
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

// --- strips ------------------------------------------------------------------------------------

void MlwTiffImage::NextStrip() {
  // Rows a strip did not deliver (damaged or cut short) keep their places: the positions are
  // passed over, so that the rows of later strips land where they belong.
  if (m_stripIndex >= 0) {
    if (m_rowsLeftInStrip > 0 && m_rowsDone < m_height && m_missingRows == 0) {
      m_firstShortStrip = m_stripIndex;
      m_firstShortRows = m_rowsLeftInStrip;
    }
    while (m_rowsLeftInStrip > 0 && m_rowsDone < m_height) {
      --m_rowsLeftInStrip;
      ++m_rowsDone;
      ++m_missingRows;
      if (m_owner) m_owner->AddRow(nullptr, nullptr);
    }
    if (m_rowsDone >= m_height) {
      Finish();
      return;
    }
  }
  ++m_stripIndex;
  delete m_decoder;
  m_decoder = nullptr;
  if (m_stripIndex >= m_stripCount) {
    Finish();
    return;
  }
  const long long first = static_cast<long long>(m_stripIndex) * m_rowsPerStripUsed;
  m_rowsLeftInStrip = static_cast<int>(std::min<long long>(m_rowsPerStripUsed, m_height - first));
  m_stripPosition = m_stripOffsets[m_stripIndex];
  m_stripBytesLeft = m_stripByteCounts ? m_stripByteCounts[m_stripIndex] : 2147483647u;
  m_state = State::FeedStrip;
  ReleaseConsumedInput();
}

MlwCompression* MlwTiffImage::CreateDecoder() {
  switch (m_compression) {
    case 1: return new (std::nothrow) MlwTiffNoCompression(this, m_stripRowBytes);
    case 32773: return new (std::nothrow) MlwTiffPackBits(this, m_stripRowBytes);
    case 5: return new (std::nothrow) MlwTiffLzw(this, m_stripRowBytes, m_oldStyleLzw != 0);
    default:
      // The fax decoder is told the rows of this strip, so that the last row of a short last
      // strip does not wait for an end-of-line code that never comes.
      return new (std::nothrow) MlwTiffCcitt(this, m_width, m_compression, m_t4Options,
                                             m_fillOrder == 2 ? 2 : 1, m_rowsLeftInStrip);
  }
}

void MlwTiffImage::FeedStrip() {
  if (m_stripBytesLeft == 0) {
    m_state = State::NextStrip;
    return;
  }
  if (m_stripPosition >= kMaxInputBytes) {
    m_state = State::NextStrip;  // a strip the store can never hold is missing
    return;
  }
  if (m_stripPosition >= m_stored) {
    m_stop = 1;  // the strip's next byte has not arrived
    return;
  }
  const uint64_t available = std::min(m_stored - m_stripPosition, m_stripBytesLeft);
  // An LZW strip tells its style by its first two bytes.
  if (!m_decoder && m_compression == 5 && available < 2 && m_stripBytesLeft >= 2) {
    m_stop = 1;
    return;
  }
  unsigned n = static_cast<unsigned>(std::min<uint64_t>(available, kStripStep));
  const ReverseTable& reversed = Reversed();
  if (m_compression == 1) {
    // Uncompressed bytes go from the store straight into the row being filled; the row is
    // delivered only once they are copied.
    if (!m_decoder && !(m_decoder = CreateDecoder())) {
      Fail();
      return;
    }
    auto* plain = static_cast<MlwTiffNoCompression*>(m_decoder);
    unsigned room = 0;
    unsigned char* row = plain->RowSpace(&room);
    n = row ? std::min(n, room) : 0;
    CopyStored(m_stripPosition, n, row);
    if (m_fillOrder == 2)
      for (unsigned i = 0; i < n; ++i) row[i] = reversed.v[row[i]];
    m_stripPosition += n;
    m_stripBytesLeft -= n;
    plain->RowSpaceFilled(n);
  } else {
    // The step is copied out of the store before decoding: delivering a row may hand the
    // frames of the store to the pixel store.
    CopyStored(m_stripPosition, n, m_stripBuffer);
    // FillOrder 2: the bits of every byte are reversed. The fax decoder reads either order.
    if (m_fillOrder == 2 && !IsFax(m_compression))
      for (unsigned i = 0; i < n; ++i) m_stripBuffer[i] = reversed.v[m_stripBuffer[i]];
    if (!m_decoder) {
      m_oldStyleLzw = m_compression == 5 && MlwTiffLzw::IsOldStyle(m_stripBuffer, n);
      m_decoder = CreateDecoder();
      if (!m_decoder) {
        Fail();
        return;
      }
    }
    m_stripPosition += n;
    m_stripBytesLeft -= n;
    m_decoder->Decompress(m_stripBuffer, n);
  }
  // A decoder that has stopped (end code or bad data) ends its strip.
  if (m_state == State::FeedStrip && (m_stripBytesLeft == 0 || !m_decoder->IsValid() || m_decoder->IsEnd()))
    m_state = State::NextStrip;
  ReleaseConsumedInput();
}

// --- rows --------------------------------------------------------------------------------------

void MlwTiffImage::PutStripRow(unsigned char* row) {
  // Rows a decoder produces after its strip's rows are complete are dropped.
  if (m_state != State::FeedStrip) return;
  const int spp = m_samplesPerPixel;
  const int bytes = m_stripRowBytes;
  bool swapped = false;  // red and blue already exchanged
  if (m_predictor == 2) {
    if (m_depth == 1) {
      const int n = bytes * 8;
      for (int i = spp; i < n; ++i) {
        int prev = row[(i - spp) >> 3] >> (7 - ((i - spp) & 7)) & 1;
        if (prev) row[i >> 3] ^= static_cast<unsigned char>(0x80 >> (i & 7));
      }
    } else if (m_depth == 4) {
      const int n = bytes * 2;
      for (int i = spp; i < n; ++i) {
        int prev = row[(i - spp) >> 1] >> ((i - spp) & 1 ? 0 : 4) & 15;
        int shift = i & 1 ? 0 : 4;
        int cur = row[i >> 1] >> shift & 15;
        int sum = (cur + prev) & 15;
        row[i >> 1] = static_cast<unsigned char>((row[i >> 1] & ~(15 << shift)) | sum << shift);
      }
    } else if (m_depth == 24 && spp == 3) {
      // The common case, with red and blue exchanged in the same pass.
      unsigned char r = row[0], g = row[1], b = row[2];
      row[0] = b;
      row[2] = r;
      for (int i = 3; i + 2 < bytes; i += 3) {
        r = static_cast<unsigned char>(r + row[i]);
        g = static_cast<unsigned char>(g + row[i + 1]);
        b = static_cast<unsigned char>(b + row[i + 2]);
        row[i] = b;
        row[i + 1] = g;
        row[i + 2] = r;
      }
      swapped = true;
    } else if (spp == 1) {
      unsigned char sum = row[0];
      for (int i = 1; i < bytes; ++i) row[i] = sum = static_cast<unsigned char>(sum + row[i]);
    } else {
      for (int i = spp; i < bytes; ++i) row[i] = static_cast<unsigned char>(row[i] + row[i - spp]);
    }
  }
  if (m_extraSamples > 0) {
    const int step = m_extraSamples + 1;
    if (m_depth == 1) {
      for (int i = 0; i < m_width; ++i) {
        const long long in = static_cast<long long>(i) * step;
        const int bit = row[in >> 3] >> (7 - (in & 7)) & 1;
        const unsigned char mask = static_cast<unsigned char>(0x80 >> (i & 7));
        if (bit)
          row[i >> 3] |= mask;
        else
          row[i >> 3] &= static_cast<unsigned char>(~mask);
      }
      // The bits of the last byte beyond the width come from other samples: cleared.
      if (m_width & 7) row[(m_width - 1) >> 3] &= static_cast<unsigned char>(0xFF00 >> (m_width & 7));
    } else if (m_depth == 4) {
      for (int i = 0; i < m_width; ++i) {
        const long long in = static_cast<long long>(i) * step;
        const int v = row[in >> 1] >> (in & 1 ? 0 : 4) & 15;
        if (i & 1)
          row[i >> 1] = static_cast<unsigned char>((row[i >> 1] & 0xF0) | v);
        else
          row[i >> 1] = static_cast<unsigned char>(v << 4);
      }
    } else if (m_depth == 8) {
      for (int i = 0; i < m_width; ++i) row[i] = row[static_cast<long long>(i) * step];
    } else {
      const int in = 3 + m_extraSamples;
      for (int i = 0; i < m_width; ++i) {
        const long long from = static_cast<long long>(i) * in;
        row[3 * i] = row[from];
        row[3 * i + 1] = row[from + 1];
        row[3 * i + 2] = row[from + 2];
      }
    }
  }
  if (m_photometric == 0)
    for (int i = 0; i < m_rowBytes; ++i) row[i] = static_cast<unsigned char>(~row[i]);
  if (m_depth == 24 && !swapped) SwapRedBlue(row, m_width);
  if (m_extraSamples == 0 && !m_done && m_rowBytesLeft == static_cast<unsigned>(m_rowBytes)) {
    // The decoder's row is the picture's row: handed on as it is, without a copy into the
    // base's row. The zero bytes the decoder keeps after it pad it like the base's row.
    if (m_owner) m_owner->AddRow(row, nullptr);
    AfterRow();
    return;
  }
  PutRowBytes(row, static_cast<unsigned>(m_rowBytes));
}

void MlwTiffImage::RowDone() {
  MlwRasterBase::RowDone();
  AfterRow();
}

void MlwTiffImage::AfterRow() {
  ++m_rowsDone;
  if (--m_rowsLeftInStrip <= 0 && m_state == State::FeedStrip) m_state = State::NextStrip;
  if (m_rowsDone >= m_height) Finish();
}

void MlwTiffImage::Finish() {
  // Rows a strip did not give are not a picture: without them the picture is not done.
  const long long missing = m_missingRows + (m_height - std::min<long long>(m_rowsDone, m_height));
  if (missing > 0) {
    if (m_missingRows > 0)
      Refuse(kMlwDamaged, "%s file: %lld of its %d rows did not decode (the first %d missing in strip %d)",
             FormatName(), missing, m_height, m_firstShortRows, m_firstShortStrip);
    else
      Refuse(kMlwDamaged, "%s file: %lld of its %d rows have no strip", FormatName(), missing, m_height);
    Fail();
    return;
  }
  ClearInput();
  m_state = State::Done;
  m_done = 1;
  m_stop = 1;
}
