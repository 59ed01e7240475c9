// Deflates the files of one packing job on worker threads, ahead of the order in which
// libzip writes them, within a bound on the memory the finished entries hold.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "ZipLimits.h"

// An allocator whose resize leaves new bytes unset: the pool's buffers are filled by read
// and deflate at once, and are resized on every entry they are reused for.
template <typename T>
struct UninitAllocator {
  using value_type = T;
  UninitAllocator() = default;
  template <typename U>
  UninitAllocator(const UninitAllocator<U>&) noexcept {}
  T* allocate(size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, size_t n) noexcept { std::allocator<T>().deallocate(p, n); }
  template <typename U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  friend bool operator==(const UninitAllocator&, const UninitAllocator&) { return true; }
};
using ByteBuffer = std::vector<uint8_t, UninitAllocator<uint8_t>>;

struct DeflatedEntry {
  ByteBuffer data;    // the raw deflate stream (its capacity may be larger)
  uint64_t size = 0;  // bytes read from the file
  uint32_t crc = 0;
  time_t mtime = 0;
  bool hasMtime = false;
  int openErrno = 0;  // non-zero: the file could not be opened
  int readErrno = 0;  // non-zero: reading it failed
  bool outOfMemory = false;
};

class DeflatePool {
 public:
  // Files larger than this are left to libzip's own deflate as it writes, so that no file
  // is held in memory whole.
  static constexpr uint64_t kLargestHeld = kLargestHeldEntry;
  // Buffers up to this size outlive their entry: a worker keeps its read buffer and its
  // deflate stream, and the writer hands finished output buffers back for later entries,
  // so that a job of many files does not allocate and free the same memory for each one.
  static constexpr uint64_t kLargestKept = kLargestKeptBuffer;
  // What the handed-back output buffers may hold in all; they count against the budget.
  static constexpr uint64_t kSpareLimit = kSpareBufferLimit;

  // `paths` in the order libzip will ask for them; `sizes` as listed (for the memory bound).
  DeflatePool(std::vector<std::string> paths, std::vector<uint64_t> sizes, int level, unsigned threads,
              uint64_t budget);
  ~DeflatePool();
  DeflatePool(const DeflatePool&) = delete;
  DeflatePool& operator=(const DeflatePool&) = delete;

  // The libdeflate level the workers use for zlib's `zlibLevel` (0-9): at least as small
  // an output for less CPU.
  static int LibdeflateLevel(int zlibLevel);

  // Whether entry `i` is deflated here (otherwise libzip deflates it).
  bool Held(size_t i) const { return m_usable && m_sizes[i] <= kLargestHeld; }
  // Waits until entry `i` is done; it stays valid until Release(i).
  const DeflatedEntry& Wait(size_t i);
  // Frees entry `i`'s data, making room for later entries.
  void Release(size_t i);

 private:
  struct Scratch;  // what one worker keeps from one entry to the next

  void Work();
  // Reads and deflates entry `i` into `output`; false with the reason in `out`.
  bool Deflate(size_t i, DeflatedEntry& out, ByteBuffer& output, Scratch& scratch);
  // Under the lock: the smallest handed-back buffer of at least `bytes`, or an empty one.
  ByteBuffer TakeSpare(uint64_t bytes);
  // Under the lock: keeps `buffer` for later entries if it is small enough and there is
  // room; otherwise leaves it in `buffer` for the caller to free outside the lock.
  void KeepSpare(ByteBuffer& buffer);

  std::vector<std::string> m_paths;
  std::vector<uint64_t> m_sizes;
  int m_level;
  uint64_t m_budget;
  std::vector<DeflatedEntry> m_entries;
  std::vector<uint8_t> m_done, m_released;
  std::vector<ByteBuffer> m_spare;  // output buffers handed back, for later entries
  uint64_t m_spareBytes = 0;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  size_t m_next = 0;     // the next entry a worker takes
  size_t m_oldest = 0;   // the first entry not yet released
  size_t m_wanted = 0;   // entries up to here are started whatever the bound
  uint64_t m_inUse = 0;  // bytes held by started and finished entries and the spare buffers
  bool m_stop = false;
  bool m_usable = false;  // at least one worker runs
  std::vector<std::thread> m_workers;
};
