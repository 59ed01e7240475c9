// Worker threads that deflate whole files ahead of the archive writer.
#include "DeflatePool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <new>

namespace {

// What an entry costs while it is being deflated: the file and the deflate bound.
uint64_t Cost(uint64_t size) { return size + compressBound(uLong(std::min<uint64_t>(size, 1u << 30))); }

}  // namespace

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
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_released[i] || !m_done[i]) return;
  m_released[i] = 1;
  m_inUse -= m_entries[i].data.capacity();
  std::vector<uint8_t>().swap(m_entries[i].data);
  while (m_oldest < m_released.size() && (m_released[m_oldest] || !Held(m_oldest))) ++m_oldest;
  m_cv.notify_all();
}

void DeflatePool::Work() {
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
      m_cv.wait(lock);
      continue;
    }
    ++m_next;
    m_inUse += cost;
    lock.unlock();
    DeflatedEntry entry;
    Deflate(i, entry);
    lock.lock();
    m_inUse = m_inUse - cost + entry.data.capacity();
    m_entries[i] = std::move(entry);
    m_done[i] = 1;
    m_cv.notify_all();
  }
}

void DeflatePool::Deflate(size_t i, DeflatedEntry& out) {
  int fd = open(m_paths[i].c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    out.openErrno = errno ? errno : EIO;
    return;
  }
  struct stat st;
  uint64_t size = 0;
  if (fstat(fd, &st) == 0) {
    size = uint64_t(st.st_size);
    out.mtime = st.st_mtime;
    out.hasMtime = true;
  }
  std::vector<uint8_t> raw;
  try {
    // The file as it is now, however its size has changed since it was listed.
    raw.resize(size_t(std::min<uint64_t>(size, kLargestHeld)) + 1);
    size_t have = 0;
    for (;;) {
      if (have == raw.size()) {
        // A file that keeps growing while it is read is not held without end.
        if (raw.size() > 2 * kLargestHeld) {
          out.readErrno = EFBIG;
          close(fd);
          return;
        }
        raw.resize(raw.size() * 2);
      }
      ssize_t n = read(fd, raw.data() + have, raw.size() - have);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        out.readErrno = errno ? errno : EIO;
        close(fd);
        return;
      }
      if (n == 0) break;
      have += size_t(n);
    }
    close(fd);
    fd = -1;
    raw.resize(have);
    out.size = have;
    // crc32 and deflate take at most 4 GiB a call; files held here are far smaller.
    out.crc = uint32_t(crc32(crc32(0L, Z_NULL, 0), raw.data(), uInt(raw.size())));

    // The raw deflate stream libzip writes itself: same window, memory level and strategy.
    z_stream z{};
    if (deflateInit2(&z, m_level, Z_DEFLATED, -MAX_WBITS, MAX_MEM_LEVEL, Z_DEFAULT_STRATEGY) != Z_OK) {
      out.outOfMemory = true;
      return;
    }
    out.data.resize(deflateBound(&z, uLong(raw.size())) + 16);
    z.next_in = raw.data();
    z.avail_in = uInt(raw.size());
    z.next_out = out.data.data();
    z.avail_out = uInt(out.data.size());
    int rc = deflate(&z, Z_FINISH);
    size_t written = out.data.size() - z.avail_out;
    deflateEnd(&z);
    if (rc != Z_STREAM_END) {
      out.outOfMemory = true;
      out.data.clear();
      return;
    }
    out.data.resize(written);
    out.data.shrink_to_fit();
  } catch (const std::bad_alloc&) {
    if (fd >= 0) close(fd);
    out.outOfMemory = true;
    out.data.clear();
  }
}
