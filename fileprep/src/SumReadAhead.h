// Reads and sums the files of the byte-sum pass on worker threads, ahead of the thread that
// reports them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "FileChecksum.h"
#include "PathName.h"

// What summing one file found.
struct FileSumResult {
  bool ok = false;     // opened and read to its end
  int32_t sum = 0;     // the byte sum, when ok
  uint32_t ticks = 0;  // the progress ticks its whole blocks reached, also before a failed read
};

// The files are taken in the order given. Each worker claims the next file nobody has
// claimed, sums it with its own buffer and writes only that file's result; the caller asks
// for the results in order and, when the file it asks for is still unclaimed, sums it itself.
// So the caller's thread does all the reporting while the reading runs ahead of it, and the
// memory is one buffer per thread whatever the number of files.
class CSumReadAhead {
 public:
  static constexpr uint32_t kBufferSize = CFileChecksum::kReadSize;
  // Sums the file at `path` into `result`, with `buffer` (kBufferSize bytes) as its memory.
  // Called on several threads at once.
  using SumFunction = std::function<void(const CPathName& path, uint8_t* buffer, FileSumResult& result)>;

  // Starts up to `workers` threads (never more than there are files; none when `workers`
  // is 0, and fewer when the system refuses a thread).
  CSumReadAhead(std::vector<CPathName> paths, int workers, SumFunction sum = SumWithChecksum);
  // Lets no worker claim another file and joins them all.
  ~CSumReadAhead();
  CSumReadAhead(const CSumReadAhead&) = delete;
  CSumReadAhead& operator=(const CSumReadAhead&) = delete;

  // The result of file `index` (below the number of files), once it is there; unclaimed
  // files up to it are summed on the calling thread.
  const FileSumResult& Take(size_t index);

  // How many workers suit a pass over `files` files of `bytes` bytes on this machine: at
  // most 4, one core being left to the caller; none for a site too small to gain from them.
  static int WorkersFor(size_t files, uint64_t bytes);
  // CFileChecksum's sum of the file, counting its ticks without an owner.
  static void SumWithChecksum(const CPathName& path, uint8_t* buffer, FileSumResult& result);

 private:
  struct Slot {
    FileSumResult result;
    std::atomic<bool> done{false};
  };
  void Work();
  void SumInto(size_t index, uint8_t* buffer);
  void WaitFor(size_t index);

  std::vector<CPathName> m_paths;
  SumFunction m_sum;
  std::unique_ptr<Slot[]> m_slots;
  std::atomic<size_t> m_next{0};  // the first file nobody has claimed
  std::atomic<bool> m_stop{false};
  // The file the caller sleeps on (none: SIZE_MAX); a worker that finishes it wakes the caller.
  std::atomic<size_t> m_waiting;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::unique_ptr<uint8_t[]> m_ownBuffer;  // the caller's, made when it first sums a file
  std::vector<std::thread> m_workers;
};
