// The reader framework: input primitives, kept input and the row builder.
#include "readers/MlwRasterBase.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <new>

#include "readers/MlwRasterImage.h"

// Unread input lies in two pieces, read in order: bytes kept from earlier calls, then the current
// chunk. BeginInput joins them, the read functions drain the kept piece before moving m_readPos to
// the chunk, and KeepInput packs what remains into m_kept for the next call. On the output side
// PutRowBytes and FillRow fill one reusable row buffer and call the virtual RowDone whenever it is
// full. Refuse records why a reader gave up, which the dispatcher later reports.
MlwRasterBase::MlwRasterBase(MlwRasterImage* owner) : m_owner(owner) {}

MlwRasterBase::~MlwRasterBase() {
  delete[] m_kept;
  delete[] m_rowBuffer;
  delete[] m_palette;
}

void MlwRasterBase::CopyRow(unsigned char* destination, const unsigned char* source, unsigned length) {
  std::memcpy(destination, source, length);
}

void MlwRasterBase::CopyMaskRow(unsigned char* destination, const unsigned char* source, unsigned length) {
  std::memcpy(destination, source, length);
}

// The same buffer is reused for the next row, so the pointer given to AddRow shows this row only
// until more bytes are put. Without an owner the row is dropped.
void MlwRasterBase::RowDone() {
  if (m_owner) m_owner->AddRow(m_rowBuffer, nullptr);
  m_rowWritePos = m_rowBuffer;
  m_rowBytesLeft = static_cast<unsigned>(m_rowBytes);
}

const char* MlwRasterBase::FormatName() const {
  return MlwRasterImage::TypeName(m_owner ? m_owner->m_type : MlwImageUnknown);
}

// Leaves the input and m_done alone, so the caller must still return or clear the input itself.
// m_failed tells a refused file from one whose header has merely not been read yet, as m_valid is
// 0 in both cases.
void MlwRasterBase::Refuse(DWORD code, const char* format, ...) {
  m_valid = 0;
  m_failed = 1;
  va_list args;
  va_start(args, format);
  m_reason.SetV(code, format, args);
  va_end(args);
}

bool MlwRasterBase::AllocPalette(int count) {
  delete[] m_palette;
  m_palette = nullptr;
  // The count is reset with the pointer and set again only after the allocation, so a failure
  // never leaves a count without entries.
  m_paletteCount = 0;
  if (count < 0) return false;
  if (count == 0) return true;
  m_palette = new (std::nothrow) MlwColor[count]();
  if (!m_palette) return false;
  m_paletteCount = count;
  return true;
}

void MlwRasterBase::BeginInput(const unsigned char* data, unsigned length) {
  // A failed reader, or a null chunk with a length, sees no input; kept bytes are dropped too.
  if (m_inputFailed || (!data && length)) {
    m_chunk = data;
    m_chunkBytesLeft = m_keptBytesLeft = m_bytesLeft = 0;
    return;
  }
  m_chunk = data;
  m_chunkBytesLeft = length;
  // Kept bytes are bounded, so the sum cannot wrap for any chunk the caller can hold.
  m_bytesLeft = length + m_keptBytesLeft < length ? ~0u : length + m_keptBytesLeft;
  // Kept bytes are read from the front of m_kept, where KeepInput puts them. A handler that leaves
  // bytes for later must therefore have called KeepInput.
  m_readPos = m_keptBytesLeft > 0 ? m_kept : data;
}

unsigned char MlwRasterBase::ReadByte() {
  if (m_keptBytesLeft > 0) {
    unsigned char b = *m_readPos++;
    --m_keptBytesLeft;
    --m_bytesLeft;
    // No chunk byte is read while kept bytes remain, so the chunk is entered at its start.
    if (m_keptBytesLeft == 0) m_readPos = m_chunk;
    return b;
  }
  if (m_chunkBytesLeft > 0) {
    unsigned char b = *m_readPos++;
    --m_chunkBytesLeft;
    --m_bytesLeft;
    return b;
  }
  return 0;
}

// With 3 kept and 10 chunk bytes, skipping 5 uses up the kept bytes and 2 of the chunk, leaving 8.
// A skip beyond the input stops at its end, and the rest is not carried over to the next chunk.
void MlwRasterBase::SkipBytes(unsigned n) {
  unsigned k = std::min(n, m_keptBytesLeft);
  if (k > 0) {
    m_readPos += k;
    m_keptBytesLeft -= k;
    m_bytesLeft -= k;
    n -= k;
    if (m_keptBytesLeft == 0) m_readPos = m_chunk;
  }
  if (m_keptBytesLeft == 0) {
    unsigned c = std::min(n, m_chunkBytesLeft);
    m_readPos += c;
    m_chunkBytesLeft -= c;
    m_bytesLeft -= c;
  }
}

unsigned MlwRasterBase::ReadShort(int order) {
  bool little = order == 2 ? m_littleEndian != 0 : order != 0;
  // Separate statements fix the order of the two reads. Bytes 12 34 (hex) give 0x3412
  // little-endian and 0x1234 big-endian.
  unsigned b0 = ReadByte();
  unsigned b1 = ReadByte();
  return little ? (b0 | b1 << 8) : (b0 << 8 | b1);
}

unsigned MlwRasterBase::ReadLong(int order) {
  bool little = order == 2 ? m_littleEndian != 0 : order != 0;
  unsigned b[4];
  for (unsigned& x : b) x = ReadByte();
  return little ? (b[0] | b[1] << 8 | b[2] << 16 | b[3] << 24) : (b[0] << 24 | b[1] << 16 | b[2] << 8 | b[3]);
}

unsigned MlwRasterBase::ReadBytes(unsigned char* destination, unsigned count) {
  unsigned copied = 0;
  unsigned k = std::min(count, m_keptBytesLeft);
  if (k > 0) {
    std::memcpy(destination, m_readPos, k);
    m_readPos += k;
    m_keptBytesLeft -= k;
    m_bytesLeft -= k;
    copied = k;
    if (m_keptBytesLeft == 0) m_readPos = m_chunk;
  }
  // A request may span both pieces; the chunk part goes behind the bytes already copied.
  if (m_keptBytesLeft == 0 && copied < count) {
    unsigned c = std::min(count - copied, m_chunkBytesLeft);
    if (c > 0) {
      std::memcpy(destination + copied, m_readPos, c);
      m_readPos += c;
      m_chunkBytesLeft -= c;
      m_bytesLeft -= c;
      copied += c;
    }
  }
  return copied;
}

void MlwRasterBase::KeepInput() {
  unsigned kept = m_keptBytesLeft;
  unsigned chunk = m_chunkBytesLeft;
  unsigned long long total = static_cast<unsigned long long>(kept) + chunk;
  if (total > kMaxKeptBytes) {
    // A handler that waits for this much is not reading a picture we can hold.
    Refuse(kMlwTooLarge, "%s file: a piece of %llu bytes would have to be held at once (at most %u)",
           FormatName(), total, kMaxKeptBytes);
    m_inputFailed = 1;
    ClearInput();
    return;
  }
  // While kept bytes remain, m_readPos points into m_kept and the chunk is untouched; otherwise
  // m_readPos is itself the chunk's first unread byte.
  const unsigned char* chunkTail = kept > 0 ? m_chunk : m_readPos;
  if (total > m_keptCapacity) {
    // Doubling saves reallocations when input trickles in: a capacity of 100 with 130 bytes to
    // hold becomes 200, unless the limit is lower.
    unsigned capacity =
        std::max<unsigned>(static_cast<unsigned>(total), std::min(kMaxKeptBytes, m_keptCapacity * 2));
    unsigned char* grown = new (std::nothrow) unsigned char[capacity];
    if (!grown) {
      Refuse(kMlwTooLarge, "%s file: no memory for %u bytes of input", FormatName(), capacity);
      m_inputFailed = 1;
      ClearInput();
      return;
    }
    // m_readPos points into the old buffer, so this copy must come before the delete.
    if (kept > 0) std::memcpy(grown, m_readPos, kept);
    delete[] m_kept;
    m_kept = grown;
    m_keptCapacity = capacity;
  } else if (kept > 0 && m_readPos != m_kept) {
    // Source and destination may overlap within the same buffer, hence memmove.
    std::memmove(m_kept, m_readPos, kept);
  }
  if (chunk > 0) std::memcpy(m_kept + kept, chunkTail, chunk);
  m_keptCount = m_keptBytesLeft = static_cast<unsigned>(total);
  // A zero m_bytesLeft ends the reader's loop, while m_keptBytesLeft stays set for the next
  // BeginInput.
  m_bytesLeft = m_chunkBytesLeft = 0;
}

void MlwRasterBase::ClearInput() { m_bytesLeft = m_chunkBytesLeft = m_keptBytesLeft = 0; }

bool MlwRasterBase::AllocRow() {
  if (m_rowBuffer) return true;
  long long rowBytes = m_rowBytes;
  // Reserves at least three bytes a pixel plus three, whatever the depth: 10 pixels at 8 bits need
  // 10 bytes but get 33. The 64-bit arithmetic keeps a huge width from wrapping before the limit
  // is tested.
  long long size = std::max(static_cast<long long>(m_width) * 3 + 3, rowBytes);
  if (m_width < 1 || rowBytes < 1 || size > kMaxRowBufferBytes) {
    Refuse(kMlwTooLarge, "%s file: a row of %d pixels is not read (at most %lld bytes a row)", FormatName(),
           m_width, kMaxRowBufferBytes);
    return false;
  }
  m_rowBuffer = new (std::nothrow) unsigned char[size]();
  if (!m_rowBuffer) {
    Refuse(kMlwTooLarge, "%s file: no memory for a row of %lld bytes", FormatName(), size);
    return false;
  }
  m_rowBufferSize = static_cast<unsigned>(size);
  m_rowWritePos = m_rowBuffer;
  m_rowBytesLeft = static_cast<unsigned>(rowBytes);
  return true;
}

void MlwRasterBase::PutRowBytes(const unsigned char* data, unsigned count) {
  if (m_done || count == 0) return;
  if (!m_rowBuffer && !AllocRow()) return;
  // RowDone may set m_done, and the surplus bytes are then dropped. An override that does neither
  // that nor restart m_rowBytesLeft would keep this loop from ending.
  while (count > 0 && !m_done) {
    unsigned n = std::min(count, m_rowBytesLeft);
    std::memcpy(m_rowWritePos, data, n);
    m_rowWritePos += n;
    m_rowBytesLeft -= n;
    data += n;
    count -= n;
    if (m_rowBytesLeft == 0) RowDone();
  }
}

void MlwRasterBase::FillRow(unsigned char value, unsigned count) {
  if (m_done || count == 0) return;
  if (!m_rowBuffer && !AllocRow()) return;
  while (count > 0 && !m_done) {
    unsigned n = std::min(count, m_rowBytesLeft);
    std::memset(m_rowWritePos, value, n);
    m_rowWritePos += n;
    m_rowBytesLeft -= n;
    count -= n;
    if (m_rowBytesLeft == 0) RowDone();
  }
}

void MlwRasterBase::PutAllInput() {
  if (m_keptBytesLeft > 0) {
    const unsigned char* p = m_readPos;
    unsigned n = m_keptBytesLeft;
    // The piece is marked as consumed before its rows go out, so a RowDone override sees counters
    // that no longer include it.
    m_keptBytesLeft = 0;
    m_bytesLeft -= n;
    m_readPos = m_chunk;
    PutRowBytes(p, n);
  }
  if (m_chunkBytesLeft > 0) {
    const unsigned char* p = m_readPos;
    unsigned n = m_chunkBytesLeft;
    m_chunkBytesLeft = 0;
    m_bytesLeft -= n;
    m_readPos += n;
    PutRowBytes(p, n);
  }
  ClearInput();
}

int MlwRasterBase::MatchesSignature(const unsigned char* data, unsigned length,
                                    const unsigned char* signature, unsigned signatureLength) {
  if (!data || length == 0) return 0;
  // Stops at the shorter of the two lengths, so a chunk of 2 bytes is tested against only the
  // first 2 of a 4-byte signature.
  for (unsigned i = 0; i < signatureLength && i < length; ++i)
    if (data[i] != signature[i]) return 0;
  return 1;
}
