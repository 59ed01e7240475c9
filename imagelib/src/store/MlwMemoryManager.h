// The library-wide pool of frames that pixel blocks occupy while resident, with the swap
// file that holds the rows of blocks that lost their frame.
//
// Every picture of the process shares the pool, and pictures may live on different threads:
// the operations that change or read the pool's tables take its lock. They are called per
// block (a block made resident, written out or destroyed), never per row or pixel.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "store/MlwReason.h"

class MlwImageDataBlock;

class MlwMemoryManager {
 public:
  static constexpr unsigned kFrameBytes = 65528;  // one frame; a block always fits
  static constexpr int kSlotShift = 16;           // slot n starts at byte n << 16
  static constexpr int kDefaultFrames = 16;
  static constexpr int kMinFrames = 6;
  // Frames are cut from arenas of 2 MiB (32 frames 64 KiB apart) mapped with huge pages asked
  // for: a large pool takes a few page faults instead of one every 4 KiB, and a new frame is
  // zero without a clearing pass.
  static constexpr int kArenaShift = 21;
  static constexpr int kFramesPerArena = (1 << kArenaShift) >> kSlotShift;

  // The one manager of the library; created at load (or at first use, whichever is
  // earlier) and destroyed at unload.
  static MlwMemoryManager& Get();
  // Replaces the library-wide manager by a new one (a new swap file in the temporary folder
  // of the moment). Only while no store exists: tests use it.
  static void Restart();

  MlwMemoryManager();
  ~MlwMemoryManager();
  MlwMemoryManager(const MlwMemoryManager&) = delete;
  MlwMemoryManager& operator=(const MlwMemoryManager&) = delete;

  // Frames div 16.
  int GetMaxMemory() const;
  // Frames = n div 64, at least 6; cuts the pool down at once when it is smaller.
  void SetMaxMemory(int n);

  // Gives the block a frame (evicting the frame's holder) and reads its rows back.
  // False when no frame could be had; the block stays not resident.
  bool MakeResident(MlwImageDataBlock* block, bool readBack = true);
  // Reads back the rows of a resident block that MakeResident without read-back left in its
  // slot.
  void RestorePending(MlwImageDataBlock* block);
  // Takes the frame from the block, writing its rows to its swap slot when dirty.
  void SwapOut(MlwImageDataBlock* block);
  // A block is being destroyed: forget it as the holder of its frame and free its slot.
  void Release(MlwImageDataBlock* block);

  // Whether a store of this many blocks can page: it fits the pool, or the swap file can grow
  // to hold it (the free space of the swap file's folder, and the free slots already in the
  // file). room gets the bytes there are for it.
  bool CanPage(long long blocks, long long* room) const;
  // The folder of the swap file (the temporary folder at its creation).
  const std::string& SwapFolder() const { return m_swapFolder; }
  // Why the last frame, read or write of the swap file failed, for the pictures that lost
  // rows through it.
  MlwReason FailureReason() const;

  // State, for the tests and for diagnosis.
  int FramesInPool() const { return static_cast<int>(m_frames.size()); }
  int MaxFrames() const { return m_maxFrames; }
  int RingPosition() const { return m_ring; }
  int SwapSlotsUsed() const { return m_slotsUsed; }
  const MlwImageDataBlock* Holder(int frame) const { return m_holders[frame]; }
  const unsigned char* Frame(int frame) const { return m_frames[frame]; }
  bool HasSwapFile() const { return m_swapFd >= 0; }
  // Failed reads and writes of the swap file (and a swap file that could not be created
  // when a block had to be written). The rows concerned come back as zeros.
  unsigned SwapErrors() const { return m_swapErrors; }
  const std::string& SwapPath() const { return m_swapPath; }
  // Bytes read back from and written to the swap file since the manager was made.
  uint64_t SwapBytesRead() const { return m_swapBytesRead; }
  uint64_t SwapBytesWritten() const { return m_swapBytesWritten; }

 private:
  // The work of MakeResident and SwapOut, with the lock held.
  bool MakeResidentLocked(MlwImageDataBlock* block, bool readBack);
  void SwapOutLocked(MlwImageDataBlock* block);
  void OpenSwapFile();
  // The memory of frame index (the next one the pool takes), or null when none can be had.
  unsigned char* NewFrame(int index);
  // Gives back the memory of frames keep .. (their arenas' end) no longer in the pool.
  void FreeFramesFrom(int keep);
  // A frame no block holds, or -1; then the frame the ring gives.
  int TakeFreeFrame();
  int RingVictim();
  // Whether the frame went to its block too recently to be taken from it.
  bool Protected(int index) const;
  int TakeSlot();
  // count bytes from byte at of the slot on.
  bool WriteSlot(int slot, const unsigned char* bytes, size_t count, size_t at = 0);
  bool ReadSlot(int slot, unsigned char* bytes, size_t count, size_t at = 0);

  std::vector<unsigned char*> m_frames;  // frame table; size = frames in pool
  std::vector<unsigned char*> m_arenas;  // frame i lies in arena i / kFramesPerArena
  int m_maxFrames = kDefaultFrames;
  int m_ring = 0;                             // frame to hand out next
  std::vector<MlwImageDataBlock*> m_holders;  // the block in each frame, or none
  std::vector<uint64_t> m_handedAt;           // the hand-out that gave each frame its block
  uint64_t m_handOuts = 0;                    // frames handed to blocks so far
  std::vector<int> m_freeFrames;              // frames destroyed blocks left, last freed on top
  int m_slotsUsed = 0;
  std::vector<unsigned char> m_slotInUse;
  int m_swapFd = -1;
  std::string m_swapPath;
  std::string m_swapFolder;
  unsigned m_swapErrors = 0;
  uint64_t m_swapBytesRead = 0;
  uint64_t m_swapBytesWritten = 0;
  // The last failure: errno of a swap file call (0 for none), or no frame to be had.
  int m_lastErrno = 0;
  int m_noFrame = 0;
  // Guards everything above once the manager is made.
  mutable std::mutex m_lock;
};
