// Deflates the files of one packing job on worker threads, ahead of the order in which
// libzip writes them, within a bound on the memory the finished entries hold.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct DeflatedEntry {
  std::vector<uint8_t> data;  // the raw deflate stream
  uint64_t size = 0;          // bytes read from the file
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
  static constexpr uint64_t kLargestHeld = 16u << 20;

  // `paths` in the order libzip will ask for them; `sizes` as listed (for the memory bound).
  DeflatePool(std::vector<std::string> paths, std::vector<uint64_t> sizes, int level, unsigned threads,
              uint64_t budget);
  ~DeflatePool();
  DeflatePool(const DeflatePool&) = delete;
  DeflatePool& operator=(const DeflatePool&) = delete;

  // Whether entry `i` is deflated here (otherwise libzip deflates it).
  bool Held(size_t i) const { return m_usable && m_sizes[i] <= kLargestHeld; }
  // Waits until entry `i` is done; it stays valid until Release(i).
  const DeflatedEntry& Wait(size_t i);
  // Frees entry `i`'s data, making room for later entries.
  void Release(size_t i);

 private:
  void Work();
  void Deflate(size_t i, DeflatedEntry& out);

  std::vector<std::string> m_paths;
  std::vector<uint64_t> m_sizes;
  int m_level;
  uint64_t m_budget;
  std::vector<DeflatedEntry> m_entries;
  std::vector<uint8_t> m_done, m_released;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  size_t m_next = 0;     // the next entry a worker takes
  size_t m_oldest = 0;   // the first entry not yet released
  size_t m_wanted = 0;   // entries up to here are started whatever the bound
  uint64_t m_inUse = 0;  // bytes held by started and finished entries
  bool m_stop = false;
  bool m_usable = false;  // at least one worker runs
  std::vector<std::thread> m_workers;
};
