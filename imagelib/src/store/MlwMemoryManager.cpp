// The frame pool and the swap file that blocks of every pixel store page through.
#include "store/MlwMemoryManager.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include <windows.h>
#include <tw/twpath.h>

#include "store/MlwImageDataBlock.h"

namespace {

MlwMemoryManager* g_manager = nullptr;

// Creates the manager when the library is loaded and destroys it (closing and deleting the
// swap file) when it is unloaded.
struct ManagerLifetime {
  ManagerLifetime() { MlwMemoryManager::Get(); }
  ~ManagerLifetime() {
    delete g_manager;
    g_manager = nullptr;
  }
} g_lifetime;

// The system's temporary folder as a host path.
std::string TempFolder() {
  char buffer[MAX_PATH];
  DWORD n = GetTempPathA(MAX_PATH, buffer);
  std::string s;
  if (n > 0 && n < MAX_PATH) s = TwHostPath(buffer);
  if (s.empty()) {
    const char* dir = std::getenv("TMPDIR");
    s = dir && *dir ? dir : "/tmp";
  }
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

constexpr size_t kArenaBytes = size_t(1) << MlwMemoryManager::kArenaShift;

// An arena on an arena-sized boundary (so that the kernel can back it with one huge page),
// or null.
unsigned char* MapArena() {
  void* raw = mmap(nullptr, 2 * kArenaBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (start + kArenaBytes - 1) & ~uintptr_t(kArenaBytes - 1);
  if (aligned > start) munmap(raw, aligned - start);
  if (start + kArenaBytes > aligned)
    munmap(reinterpret_cast<void*>(aligned + kArenaBytes), start + kArenaBytes - aligned);
  madvise(reinterpret_cast<void*>(aligned), kArenaBytes, MADV_HUGEPAGE);
  return reinterpret_cast<unsigned char*>(aligned);
}

}  // namespace

MlwMemoryManager& MlwMemoryManager::Get() {
  if (!g_manager) g_manager = new MlwMemoryManager;
  return *g_manager;
}

void MlwMemoryManager::Restart() {
  delete g_manager;
  g_manager = new MlwMemoryManager;
}

MlwMemoryManager::MlwMemoryManager() {
  m_frames.reserve(kDefaultFrames);
  m_holders.reserve(kDefaultFrames);
  m_slotInUse.reserve(16);
  OpenSwapFile();
}

MlwMemoryManager::~MlwMemoryManager() {
  // Blocks that outlive the manager must not reach back into it.
  for (MlwImageDataBlock* b : m_holders)
    if (b) {
      b->m_resident = 0;
      b->m_frame = nullptr;
      b->m_frameIndex = -1;
    }
  for (unsigned char* a : m_arenas) munmap(a, kArenaBytes);
  if (m_swapFd >= 0) close(m_swapFd);
  if (!m_swapPath.empty()) unlink(m_swapPath.c_str());
}

// The swap file is made with mkstemp: a fresh name and an owner-only file created in one
// step, so no other process can take the name between naming and opening. It is unlinked
// at once; the open descriptor keeps it alive until unload and nothing is left behind
// when the process dies.
void MlwMemoryManager::OpenSwapFile() {
  m_swapFolder = TempFolder();
  std::string tmpl = m_swapFolder + "/MlwXXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    m_lastErrno = errno ? errno : EIO;
    return;
  }
  m_swapFd = fd;
  m_swapPath = name.data();
  if (unlink(m_swapPath.c_str()) == 0) m_swapPath.clear();
}

int MlwMemoryManager::GetMaxMemory() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_maxFrames >> 4;
}

bool MlwMemoryManager::CanPage(long long blocks, long long* room) const {
  std::lock_guard<std::mutex> hold(m_lock);
  const long long frameBytes = 1LL << kSlotShift;
  long long bytes = static_cast<long long>(m_maxFrames) * frameBytes;
  if (m_swapFd >= 0) {
    long long freeSlots = 0;
    for (int i = 0; i < m_slotsUsed; ++i) freeSlots += m_slotInUse[i] ? 0 : 1;
    bytes += freeSlots * frameBytes;
    struct statvfs fs;
    if (fstatvfs(m_swapFd, &fs) == 0) {
      const unsigned long long available = static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize;
      bytes += available > (1ULL << 62) ? (1LL << 62) : static_cast<long long>(available);
    }
  }
  if (room) *room = bytes;
  return blocks <= m_maxFrames || blocks <= bytes / frameBytes;
}

MlwReason MlwMemoryManager::FailureReason() const {
  std::lock_guard<std::mutex> hold(m_lock);
  MlwReason r;
  if (m_noFrame && m_lastErrno == 0)
    r.Set(kMlwTooLarge, "rows of the picture were lost: no memory for a page of the pixel store");
  else if (m_swapFd < 0)
    r.Set(kMlwNoRoom,
          "rows of the picture were lost: no swap file could be made in the temporary folder %s (%s)",
          m_swapFolder.c_str(), std::strerror(m_lastErrno ? m_lastErrno : EIO));
  else if (m_lastErrno == ENOSPC || m_lastErrno == EDQUOT || m_lastErrno == EFBIG)
    r.Set(kMlwNoRoom,
          "rows of the picture were lost: the swap file in the temporary folder %s could not grow (%s)",
          m_swapFolder.c_str(), std::strerror(m_lastErrno));
  else
    r.Set(kMlwNoRoom,
          "rows of the picture were lost: the swap file in the temporary folder %s could not be written "
          "or read (%s)",
          m_swapFolder.c_str(), std::strerror(m_lastErrno ? m_lastErrno : EIO));
  return r;
}

void MlwMemoryManager::SetMaxMemory(int n) {
  std::lock_guard<std::mutex> hold(m_lock);
  int frames = n >> 6;
  if (frames < kMinFrames) frames = kMinFrames;
  if (frames == m_maxFrames) return;
  int pool = FramesInPool();
  if (frames < pool) {
    // Keep frames 0 .. frames-1 with their holders; the others are written back and freed.
    for (int i = frames; i < pool; ++i)
      if (m_holders[i]) SwapOutLocked(m_holders[i]);
    m_frames.resize(frames);
    m_holders.resize(frames);
    m_handedAt.resize(frames);
    FreeFramesFrom(frames);
    while (m_ring >= frames) m_ring -= frames;
  }
  m_maxFrames = frames;
  // A ring standing at the end of a pool that the new maximum leaves full starts again at
  // frame 0; otherwise it would add a frame beyond the maximum.
  if (m_ring >= m_maxFrames) m_ring = 0;
}

bool MlwMemoryManager::MakeResident(MlwImageDataBlock* block, bool readBack) {
  std::lock_guard<std::mutex> hold(m_lock);
  return MakeResidentLocked(block, readBack);
}

bool MlwMemoryManager::MakeResidentLocked(MlwImageDataBlock* block, bool readBack) {
  if (block->m_resident) return true;
  const int pool = FramesInPool();
  // In this order: a frame that a destroyed block left (no write, and the pool does not
  // grow while it has one); a new frame while the ring stands at the pool's end below the
  // maximum; the ring's frame, written back first when its block changed.
  bool fromRing = false;
  int index = TakeFreeFrame();
  unsigned char* frame = nullptr;
  if (index < 0 && m_ring >= pool) {
    frame = NewFrame(pool);
    if (frame && (m_frames.size() == m_frames.capacity() || m_holders.size() == m_holders.capacity() ||
                  m_handedAt.size() == m_handedAt.capacity())) {
      size_t grown = ((m_frames.size() + 1 + 16) / 16) * 16;
      try {
        m_frames.reserve(grown);
        m_holders.reserve(grown);
        m_handedAt.reserve(grown);
      } catch (const std::bad_alloc&) {
        frame = nullptr;  // no room in the tables: as if there were no new frame
      }
    }
    if (frame) {
      m_frames.push_back(frame);
      m_holders.push_back(nullptr);
      m_handedAt.push_back(0);
      index = pool;
      fromRing = true;
    } else {
      m_noFrame = 1;
      if (pool == 0) return false;
      m_ring = 0;  // no new memory: go on with the frames there are
    }
  }
  if (index < 0) {
    index = RingVictim();
    fromRing = true;
  }
  if (!frame) {
    if (m_holders[index]) SwapOutLocked(m_holders[index]);
    frame = m_frames[index];
  }
  const bool fresh = index >= pool;

  block->m_frame = frame;
  block->m_frameIndex = index;
  size_t bytes = block->ByteCount();
  // A frame handed on from another block still holds that block's rows: rows that were
  // never written must not show them, so whatever is not read back is cleared.
  bool restored = false;
  if (block->m_swapSlot >= 0 && !readBack) {
    // The caller writes the first row now; the others stay in the slot until looked at
    // (RestorePending) or overwritten in turn.
    restored = true;
    block->m_pendingRows = block->m_rowCount > 0 ? block->m_rowCount - 1 : 0;
  } else if (block->m_swapSlot >= 0) {
    restored = ReadSlot(block->m_swapSlot, frame, bytes);
    if (!restored) block->MarkLost();
  }
  if (!restored && !fresh) std::memset(frame, 0, bytes);
  m_holders[index] = block;
  m_handedAt[index] = ++m_handOuts;
  if (fromRing) {
    m_ring = index + 1;
    if (m_ring >= m_maxFrames) m_ring = 0;
    // The pool may be larger than the maximum only transiently (never after
    // SetMaxMemory); keep the ring inside the pool.
    if (m_ring > FramesInPool()) m_ring = 0;
  }
  block->SetRowAddresses();
  block->m_resident = 1;
  return true;
}

bool MlwMemoryManager::Protected(int index) const {
  // A frame taken from the free ones lies anywhere in the ring; its block keeps it all the
  // same until kMinFrames - 1 other blocks were made resident after it, so that a caller
  // may hold the rows of kMinFrames blocks made resident one after the other.
  return m_handOuts - m_handedAt[index] < static_cast<uint64_t>(kMinFrames - 1);
}

int MlwMemoryManager::TakeFreeFrame() {
  while (!m_freeFrames.empty()) {
    const int index = m_freeFrames.back();
    m_freeFrames.pop_back();
    if (index < FramesInPool() && !m_holders[index]) return index;
  }
  return -1;
}

int MlwMemoryManager::RingVictim() {
  // The ring's frame, or the next one whose block did not get it too recently.
  const int pool = FramesInPool();
  if (m_ring >= pool) m_ring = 0;
  for (int step = 0; step < pool; ++step) {
    const int index = (m_ring + step) % pool;
    if (!m_holders[index] || !Protected(index)) return index;
  }
  return m_ring;
}

unsigned char* MlwMemoryManager::NewFrame(int index) {
  // Frames join the pool in index order, so the arena is the last one or a new one.
  const size_t arena = static_cast<size_t>(index) / kFramesPerArena;
  if (arena > m_arenas.size()) return nullptr;
  if (arena == m_arenas.size()) {
    unsigned char* a = MapArena();
    if (!a) return nullptr;
    try {
      m_arenas.push_back(a);
    } catch (const std::bad_alloc&) {
      munmap(a, kArenaBytes);
      return nullptr;
    }
  }
  return m_arenas[arena] + (static_cast<size_t>(index % kFramesPerArena) << kSlotShift);
}

void MlwMemoryManager::FreeFramesFrom(int keep) {
  const size_t arenas = (static_cast<size_t>(keep) + kFramesPerArena - 1) / kFramesPerArena;
  while (m_arenas.size() > arenas) {
    munmap(m_arenas.back(), kArenaBytes);
    m_arenas.pop_back();
  }
  // The rest of a partly kept arena reads as zeros again when a frame there is next taken.
  if (keep % kFramesPerArena) {
    unsigned char* from = m_arenas.back() + (static_cast<size_t>(keep % kFramesPerArena) << kSlotShift);
    madvise(from, kArenaBytes - (static_cast<size_t>(keep % kFramesPerArena) << kSlotShift), MADV_DONTNEED);
  }
}

void MlwMemoryManager::SwapOut(MlwImageDataBlock* block) {
  std::lock_guard<std::mutex> hold(m_lock);
  SwapOutLocked(block);
}

void MlwMemoryManager::SwapOutLocked(MlwImageDataBlock* block) {
  if (!block->m_resident || !block->m_frame) return;
  block->m_resident = 0;
  if (block->m_frameIndex >= 0 && block->m_frameIndex < FramesInPool() &&
      m_holders[block->m_frameIndex] == block)
    m_holders[block->m_frameIndex] = nullptr;
  unsigned char* frame = block->m_frame;
  block->m_frame = nullptr;
  block->m_frameIndex = -1;
  for (unsigned j = 0; j < block->m_rowCount; ++j) block->m_rows[j].address = nullptr;
  // Rows not read back yet are in the slot as they are: only the others are written.
  const size_t pending = static_cast<size_t>(block->m_pendingRows) * block->m_rowBytes;
  block->m_pendingRows = 0;
  if (!block->m_dirty) return;
  if (block->m_swapSlot < 0) block->m_swapSlot = TakeSlot();
  if (block->m_swapSlot < 0 ||
      !WriteSlot(block->m_swapSlot, frame + pending, block->ByteCount() - pending, pending)) {
    // The rows are lost; the slot no longer holds them either, so they come back as zeros.
    ++m_swapErrors;
    block->MarkLost();
    if (block->m_swapSlot >= 0 && block->m_swapSlot < m_slotsUsed) m_slotInUse[block->m_swapSlot] = 0;
    block->m_swapSlot = -1;
  }
  block->m_dirty = 0;
}

void MlwMemoryManager::RestorePending(MlwImageDataBlock* block) {
  std::lock_guard<std::mutex> hold(m_lock);
  if (!block->m_pendingRows) return;
  // The rows left in the slot lie at the front of the frame (rows are bottom-up).
  const size_t bytes = static_cast<size_t>(block->m_pendingRows) * block->m_rowBytes;
  block->m_pendingRows = 0;
  if (!block->m_resident || block->m_swapSlot < 0 || !ReadSlot(block->m_swapSlot, block->m_frame, bytes, 0)) {
    if (block->m_frame) std::memset(block->m_frame, 0, bytes);
    block->MarkLost();
  }
}

void MlwMemoryManager::Release(MlwImageDataBlock* block) {
  std::lock_guard<std::mutex> hold(m_lock);
  block->m_pendingRows = 0;
  if (block->m_resident && block->m_frameIndex >= 0 && block->m_frameIndex < FramesInPool() &&
      m_holders[block->m_frameIndex] == block) {
    m_holders[block->m_frameIndex] = nullptr;
    try {
      m_freeFrames.push_back(block->m_frameIndex);
    } catch (const std::bad_alloc&) {
      // not remembered: the ring comes to the frame all the same
    }
  }
  block->m_resident = 0;
  block->m_frame = nullptr;
  block->m_frameIndex = -1;
  if (block->m_swapSlot >= 0 && block->m_swapSlot < m_slotsUsed) m_slotInUse[block->m_swapSlot] = 0;
  block->m_swapSlot = -1;
}

int MlwMemoryManager::TakeSlot() {
  for (int i = 0; i < m_slotsUsed; ++i)
    if (!m_slotInUse[i]) {
      m_slotInUse[i] = 1;
      return i;
    }
  if (m_slotInUse.size() == static_cast<size_t>(m_slotsUsed)) {
    try {
      m_slotInUse.resize(m_slotsUsed + 16, 0);
    } catch (const std::bad_alloc&) {
      m_noFrame = 1;
      return -1;  // no slot: the block's rows are lost
    }
  }
  m_slotInUse[m_slotsUsed] = 1;
  return m_slotsUsed++;
}

bool MlwMemoryManager::WriteSlot(int slot, const unsigned char* bytes, size_t count, size_t at) {
  if (m_swapFd < 0) return false;
  off_t offset = static_cast<off_t>((static_cast<int64_t>(slot) << kSlotShift) + static_cast<int64_t>(at));
  while (count > 0) {
    ssize_t n = pwrite(m_swapFd, bytes, count, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A full folder shows here, as the file grows: ENOSPC (or a short write before it).
      m_lastErrno = n < 0 ? errno : ENOSPC;
      return false;
    }
    m_swapBytesWritten += static_cast<uint64_t>(n);
    bytes += n;
    count -= static_cast<size_t>(n);
    offset += n;
  }
  return true;
}

bool MlwMemoryManager::ReadSlot(int slot, unsigned char* bytes, size_t count, size_t at) {
  if (m_swapFd < 0) return false;
  off_t offset = static_cast<off_t>((static_cast<int64_t>(slot) << kSlotShift) + static_cast<int64_t>(at));
  while (count > 0) {
    ssize_t n = pread(m_swapFd, bytes, count, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ++m_swapErrors;
      m_lastErrno = n < 0 ? errno : EIO;
      return false;
    }
    m_swapBytesRead += static_cast<uint64_t>(n);
    bytes += n;
    count -= static_cast<size_t>(n);
    offset += n;
  }
  return true;
}
