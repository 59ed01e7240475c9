// Worker threads that deflate whole files ahead of the archive writer.
#include "DeflatePool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <libdeflate.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "HostPath.h"

namespace {

// The most the workers' raw deflate stream of `size` bytes can take, at any level.
uint64_t DeflateBound(uint64_t size) { return libdeflate_deflate_compress_bound(nullptr, size_t(size)); }

// What an entry costs while it is being deflated: the file and the deflate bound.
uint64_t Cost(uint64_t size) { return size + DeflateBound(std::min<uint64_t>(size, 1u << 30)); }

// The output buffer an entry of `size` bytes is given before its file is read.
uint64_t OutputBound(uint64_t size) { return DeflateBound(std::min<uint64_t>(size, 1u << 30)) + 16; }

// Buffers that are kept are made in a few sizes (powers of two from 64 KiB), so that one
// left by an entry fits the entries that follow; larger ones are made to measure.
uint64_t Rounded(uint64_t bytes) {
  if (bytes > DeflatePool::kLargestKept) return bytes;
  uint64_t r = 64u << 10;
  while (r < bytes) r <<= 1;
  return r;
}

// Makes `buffer` hold `bytes`, replacing it by a rounded one when it is too small: its
// contents are not kept.
void Fit(ByteBuffer& buffer, uint64_t bytes) {
  if (buffer.capacity() < bytes) {
    ByteBuffer().swap(buffer);
    buffer.reserve(size_t(Rounded(bytes)));
  }
  buffer.resize(size_t(bytes));
}

}  // namespace

int DeflatePool::LibdeflateLevel(int zlibLevel) {
  // The cheapest libdeflate level whose output is no larger than zlib's at `zlibLevel`, on
  // web pages (bench/zip's deflate benchmark): from level 6 on, libdeflate's 7 is smaller
  // than zlib's 9 at under a third of its time.
  static constexpr int kLevels[10] = {0, 1, 1, 3, 3, 6, 7, 7, 7, 7};
  return kLevels[std::clamp(zlibLevel, 0, 9)];
}

struct DeflatePool::Scratch {
  // libdeflate writes the same raw deflate stream as libzip's zlib for less CPU per byte;
  // it takes the whole file at once, which is how entries are held here anyway. One
  // compressor serves every entry of the worker: it keeps nothing of one call in the next.
  libdeflate_compressor* compressor = nullptr;
  ByteBuffer raw;

  Scratch() = default;
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() { libdeflate_free_compressor(compressor); }

  // The compressor for zlib's `level`.
  bool Begin(int level) {
    if (!compressor) compressor = libdeflate_alloc_compressor(LibdeflateLevel(level));
    return compressor != nullptr;
  }

  // After an entry: a read buffer grown past what is kept is freed.
  void End() {
    if (raw.capacity() > kLargestKept) ByteBuffer().swap(raw);
  }
};

DeflatePool::DeflatePool(std::vector<std::string> paths, std::vector<uint64_t> sizes, int level,
                         unsigned threads, uint64_t budget)
    : m_paths(std::move(paths)),
      m_sizes(std::move(sizes)),
      m_level(level),
      m_budget(budget),
      m_entries(m_paths.size()),
      m_done(m_paths.size(), 0),
      m_released(m_paths.size(), 0) {
  m_usable = true;  // before the workers start: they ask Held()
  for (unsigned t = 0; t < threads; ++t) {
    try {
      m_workers.emplace_back([this] { Work(); });
    } catch (...) {
      break;  // fewer threads; with none at all libzip deflates every entry itself
    }
  }
  if (m_workers.empty()) m_usable = false;  // no worker reads it now
}

DeflatePool::~DeflatePool() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stop = true;
  }
  m_cv.notify_all();
  for (std::thread& t : m_workers) t.join();
}

const DeflatedEntry& DeflatePool::Wait(size_t i) {
  std::unique_lock<std::mutex> lock(m_mutex);
  if (i + 1 > m_wanted) {
    m_wanted = i + 1;
    m_cv.notify_all();
  }
  m_cv.wait(lock, [&] { return m_done[i] != 0; });
  return m_entries[i];
}

void DeflatePool::Release(size_t i) {
  ByteBuffer dropped;  // declared first: freed after the lock is let go
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_released[i] || !m_done[i]) return;
    m_released[i] = 1;
    m_inUse -= m_entries[i].data.capacity();
    dropped.swap(m_entries[i].data);
    KeepSpare(dropped);
    while (m_oldest < m_released.size() && (m_released[m_oldest] || !Held(m_oldest))) ++m_oldest;
  }
  m_cv.notify_all();
}

ByteBuffer DeflatePool::TakeSpare(uint64_t bytes) {
  ByteBuffer taken;
  size_t best = m_spare.size();
  for (size_t k = 0; k < m_spare.size(); ++k)
    if (m_spare[k].capacity() >= bytes &&
        (best == m_spare.size() || m_spare[k].capacity() < m_spare[best].capacity()))
      best = k;
  if (best == m_spare.size()) return taken;
  taken.swap(m_spare[best]);
  m_spare[best].swap(m_spare.back());
  m_spare.pop_back();
  // From here the entry's cost accounts for it.
  m_spareBytes -= taken.capacity();
  m_inUse -= taken.capacity();
  return taken;
}

void DeflatePool::KeepSpare(ByteBuffer& buffer) {
  uint64_t bytes = buffer.capacity();
  if (bytes == 0 || bytes > kLargestKept || m_spareBytes + bytes > kSpareLimit) return;
  try {
    m_spare.emplace_back();
  } catch (...) {
    return;
  }
  m_spare.back().swap(buffer);
  m_spareBytes += bytes;
  m_inUse += bytes;
}

void DeflatePool::Work() {
  Scratch scratch;
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    while (!m_stop && m_next < m_paths.size() && !Held(m_next)) {
      m_done[m_next] = 1;  // libzip's own
      ++m_next;
    }
    if (m_stop || m_next >= m_paths.size()) return;
    size_t i = m_next;
    uint64_t cost = Cost(m_sizes[i]);
    // The bound keeps later entries waiting; the oldest unreleased entry and every entry
    // the writer already waits for always go ahead.
    if (m_inUse + cost > m_budget && i > m_oldest && i >= m_wanted) {
      if (m_spare.empty()) {
        m_cv.wait(lock);
        continue;
      }
      // Buffers kept for later entries give way to an entry that needs the room.
      std::vector<ByteBuffer> dropped;
      dropped.swap(m_spare);
      m_inUse -= m_spareBytes;
      m_spareBytes = 0;
      lock.unlock();
      dropped.clear();
      lock.lock();
      continue;
    }
    ++m_next;
    m_inUse += cost;
    ByteBuffer output = TakeSpare(OutputBound(m_sizes[i]));
    lock.unlock();
    DeflatedEntry entry;
    bool deflated = false;
    try {
      deflated = Deflate(i, entry, output, scratch);
    } catch (...) {
      entry.outOfMemory = true;
    }
    scratch.End();
    if (deflated) {
      entry.data.swap(output);
      // Not kept for later entries: held at the size of the stream while it waits.
      if (entry.data.capacity() > kLargestKept) entry.data.shrink_to_fit();
    }
    lock.lock();
    if (!deflated) KeepSpare(output);  // an entry that failed gives its buffer back
    m_inUse = m_inUse - cost + entry.data.capacity();
    m_entries[i] = std::move(entry);
    m_done[i] = 1;
    m_cv.notify_all();
  }
}

bool DeflatePool::Deflate(size_t i, DeflatedEntry& out, ByteBuffer& output, Scratch& scratch) {
  int fd = zippath::OpenPlainFile(m_paths[i]);
  if (fd < 0) {
    out.openErrno = errno ? errno : EIO;
    return false;
  }
  struct stat st;
  uint64_t size = 0;
  if (fstat(fd, &st) == 0) {
    size = uint64_t(st.st_size);
    out.mtime = st.st_mtime;
    out.hasMtime = true;
  }
  // The file as it is now, however its size has changed since it was listed: read into a
  // window that starts one byte past the size and doubles while the file fills it.
  ByteBuffer& raw = scratch.raw;
  size_t window = size_t(std::min<uint64_t>(size, kLargestHeld)) + 1;
  size_t have = 0;
  try {
    Fit(raw, window);
    for (;;) {
      if (have == window) {
        // A file that keeps growing while it is read is not held without end.
        if (window > 2 * kLargestHeld) {
          out.readErrno = EFBIG;
          close(fd);
          return false;
        }
        window *= 2;
        raw.resize(window);
      }
      ssize_t n = read(fd, raw.data() + have, window - have);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        out.readErrno = errno ? errno : EIO;
        close(fd);
        return false;
      }
      if (n == 0) break;
      have += size_t(n);
    }
  } catch (...) {
    close(fd);
    throw;
  }
  close(fd);
  out.size = have;
  out.crc = libdeflate_crc32(0, raw.data(), have);

  if (!scratch.Begin(m_level)) {
    out.outOfMemory = true;
    return false;
  }
  Fit(output, DeflateBound(have));
  size_t written =
      libdeflate_deflate_compress(scratch.compressor, raw.data(), have, output.data(), output.size());
  if (written == 0) {  // only when the output does not fit, which the bound rules out
    out.outOfMemory = true;
    return false;
  }
  output.resize(written);
  return true;
}
