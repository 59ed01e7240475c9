// The TIFF reader's input store: every byte received, kept in pageable blocks addressed by
// file offset, the ranges the state handlers read from it, and the release of what no strip
// reads again.
#include <algorithm>
#include <cstring>
#include <new>

#include "readers/MlwTiffImage.h"
#include "store/MlwImageDataBlock.h"

namespace {

// A block of the input store is one frame seen as two rows of half a frame.
constexpr unsigned kBlockRowBytes = MlwTiffImage::kBlockSize / 2;

}  // namespace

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
        std::unique_ptr<std::unique_ptr<MlwImageDataBlock>[]> table(
            new (std::nothrow) std::unique_ptr<MlwImageDataBlock>[capacity]);
        if (!table) return false;
        for (int i = 0; i <= m_lastBlock; ++i) table[i] = std::move(m_blocks[i]);
        m_blocks = std::move(table);
        m_blockTableCapacity = capacity;
      }
      // A block wholly below the low-water mark would never be read: none is made.
      std::unique_ptr<MlwImageDataBlock> block;
      if (static_cast<uint64_t>(m_lastBlock + 2) * kBlockSize > m_lowWater) {
        block.reset(new (std::nothrow) MlwImageDataBlock(kBlockRowBytes, 2));
        if (!block || !block->m_rows) return false;
      }
      m_blocks[++m_lastBlock] = std::move(block);
      m_blockFill = 0;
      m_blockRoom = kBlockSize;
    }
    MlwImageDataBlock* block = m_blocks[m_lastBlock].get();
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
  for (int i = 0; i <= m_lastBlock; ++i) m_blocks[i].reset();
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
    m_blocks[m_firstLiveBlock].reset();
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
  MlwImageDataBlock* first = m_blocks[b].get();
  const bool two = p + length > kBlockSize;
  MlwImageDataBlock* second = two ? m_blocks[b + 1].get() : nullptr;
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
    MlwImageDataBlock* block = m_blocks[b].get();
    if (block && block->MakeResident())
      std::memcpy(destination, block->Bytes() + p, n);
    else
      std::memset(destination, 0, n);
    destination += n;
    offset += n;
    length -= n;
  }
}
