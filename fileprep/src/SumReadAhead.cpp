// The read-ahead of the byte-sum pass: workers that sum files in order, results taken in order.
#include "SumReadAhead.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <system_error>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "FileChecksum.h"
#include "PrepLimits.h"

namespace {

constexpr size_t kNobody = SIZE_MAX;
// Starting and joining a worker costs some 30 to 100 microseconds, and opening a file some
// 13: a site of fewer files and bytes than kLeastFilesForReadAhead and
// kLeastBytesForReadAhead (PrepLimits.h) is summed in about a millisecond, and workers make
// it no faster.
// The caller spins this long on a file a worker is reading before it sleeps: most files take
// less, and a sleep and its wake-up cost more than that.
constexpr auto kSpin = std::chrono::microseconds(50);

void Pause() {
#if defined(__SSE2__)
  _mm_pause();
#else
  std::this_thread::yield();
#endif
}

}  // namespace

CSumReadAhead::CSumReadAhead(std::vector<CPathName> paths, int workers, SumFunction sum)
    : m_paths(std::move(paths)),
      m_sum(std::move(sum)),
      m_slots(new Slot[m_paths.size()]),
      m_waiting(kNobody) {
  size_t want = workers > 0 ? std::min(size_t(workers), m_paths.size()) : 0;
  m_workers.reserve(want);
  try {
    for (size_t i = 0; i < want; ++i) m_workers.emplace_back([this] { Work(); });
  } catch (const std::system_error&) {
    // Fewer workers: what they leave unclaimed, the caller sums itself.
  }
}

CSumReadAhead::~CSumReadAhead() {
  m_stop.store(true);
  for (std::thread& t : m_workers) t.join();
}

void CSumReadAhead::SumWithChecksum(const CPathName& path, uint8_t* buffer, FileSumResult& result) {
  CFileChecksum checksum(nullptr);
  int32_t sum = 0;
  result.ok = checksum.SumFile(path, &sum, buffer, kBufferSize);
  result.sum = result.ok ? sum : 0;
  result.ticks = checksum.m_nTicks;
}

int CSumReadAhead::WorkersFor(size_t files, uint64_t bytes) {
  if (files < 2 || (files < kLeastFilesForReadAhead && bytes < kLeastBytesForReadAhead)) return 0;
  int cores = int(std::thread::hardware_concurrency());
  int workers = std::min(kMostReadAheadWorkers, cores - 1);
  return workers > 0 ? workers : 0;
}

void CSumReadAhead::SumInto(size_t index, uint8_t* buffer) {
  Slot& slot = m_slots[index];
  try {
    m_sum(m_paths[index], buffer, slot.result);
  } catch (...) {
    // Whatever could not be summed counts as unreadable; nothing leaves a worker.
    slot.result.ok = false;
  }
  slot.done.store(true);
  // Both sides use sequentially consistent order on `done` and `m_waiting`: either the caller
  // sees `done` before it sleeps, or this sees the caller waiting and wakes it under the lock.
  if (m_waiting.load() == index) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_wake.notify_one();
  }
}

void CSumReadAhead::Work() {
  std::unique_ptr<uint8_t[]> buffer;
  try {
    buffer.reset(new uint8_t[kBufferSize]);
  } catch (const std::bad_alloc&) {
    return;  // the caller sums what this would have
  }
  while (!m_stop.load(std::memory_order_relaxed)) {
    size_t index = m_next.fetch_add(1);
    if (index >= m_paths.size()) return;
    SumInto(index, buffer.get());
  }
}

void CSumReadAhead::WaitFor(size_t index) {
  Slot& slot = m_slots[index];
  auto until = std::chrono::steady_clock::now() + kSpin;
  for (int round = 0; !slot.done.load(std::memory_order_acquire); ++round) {
    if ((round & 63) == 63 && std::chrono::steady_clock::now() > until) {
      std::unique_lock<std::mutex> lock(m_mutex);
      m_waiting.store(index);
      m_wake.wait(lock, [&] { return slot.done.load(); });
      m_waiting.store(kNobody);
      return;
    }
    Pause();
  }
}

const FileSumResult& CSumReadAhead::Take(size_t index) {
  Slot& slot = m_slots[index];
  while (!slot.done.load(std::memory_order_acquire)) {
    size_t next = m_next.load();
    if (next > index) {
      WaitFor(index);  // a worker has it
      break;
    }
    // Unclaimed (and so are the files before it that were skipped): the caller sums them.
    if (m_next.compare_exchange_weak(next, next + 1)) {
      if (!m_ownBuffer) m_ownBuffer.reset(new uint8_t[kBufferSize]);
      SumInto(next, m_ownBuffer.get());
    }
  }
  return slot.result;
}
