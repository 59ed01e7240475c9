/*
 * Feeds files to libzip through callback sources, in two forms: one reads the file from disk for
 * libzip to deflate, the other hands over a stream that a DeflatePool worker has finished. Both
 * answer the same set of libzip commands and share one PackProgress, which counts the entries
 * begun and records a cancel or a failed read. Opening a source announces the entry, reading it
 * reports percentages, and freeing it deletes its state. A progress callback that answers non-zero
 * makes the current command fail, which is how a cancel reaches libzip.
 */
#include "FileSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <new>

#include "HostPath.h"

namespace {

// The state of one file read from disk. The path is what gets opened; the name is only passed to
// the progress callbacks. The fd is -1 whenever no file is open, so CLOSE and FREE can both check
// it without closing twice.
struct FileSource {
  std::string path;
  std::string name;
  PackProgress* progress;
  int fd = -1;
  uint64_t size = 0;
  uint64_t done = 0;
  int lastPercent = -1;
  zip_error_t error{};
};

// An empty file counts as complete, and so does one that has grown past its size at opening, so
// the result stays within 0 to 100. For example, 8192 of 20000 bytes gives 40.
int Percent(uint64_t done, uint64_t size) {
  if (size == 0) return 100;
  if (done >= size) return 100;
  return int(done * 100 / size);
}

// Calls one progress callback of a source (FileSource or HeldSource); a non-zero answer
// cancels the job.
template <typename Source>
bool Report(Source* src, ZipProgressFn fn, void* context, int number) {
  if (!fn) return true;
  if (fn(src->name.c_str(), number, context) != 0) {
    src->progress->cancelled = true;
    zip_error_set(&src->error, ZIP_ER_CANCELLED, 0);
    return false;
  }
  return true;
}

// Tells that a source's entry begins: the share of the job's entries begun before it.
template <typename Source>
bool ReportEntryBegins(Source* src) {
  PackProgress* pp = src->progress;
  // Computed before the count goes up: with an entryCount of 4 the entries report 0, 25, 50 and
  // 75.
  const int entryPercent = pp->entryCount ? int(pp->entriesBegun * 100 / pp->entryCount) : 0;
  ++pp->entriesBegun;
  return Report(src, pp->entryFn, pp->entryContext, entryPercent);
}

// A libzip source calling `callback` with `src`; src is freed when libzip makes none.
template <typename Source>
zip_source_t* MakeSource(zip_t* archive, zip_source_callback callback, Source* src) {
  if (!src) return nullptr;
  zip_error_init(&src->error);
  zip_source_t* zs = zip_source_function(archive, callback, src);
  // On success libzip holds src and the FREE command deletes it, so it is deleted here only when
  // no source was made.
  if (!zs) {
    zip_error_fini(&src->error);
    delete src;
  }
  return zs;
}

// Serves a file straight from disk. A failing command returns -1 and leaves its reason in
// src->error, which libzip fetches with ZIP_SOURCE_ERROR.
zip_int64_t Callback(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* src = static_cast<FileSource*>(state);
  switch (cmd) {
    case ZIP_SOURCE_OPEN: {
      PackProgress* pp = src->progress;
      // Announced before the file is opened, so a cancel at this point leaves no descriptor open.
      if (!ReportEntryBegins(src)) return -1;
      src->fd = zippath::OpenPlainFile(src->path);
      if (src->fd < 0) {
        pp->readFailed = true;
        zip_error_set(&src->error, ZIP_ER_OPEN, errno);
        return -1;
      }
      struct stat st;
      // The size is only the divisor for percentages. If fstat fails it is 0, and Percent then
      // answers 100 from the first read on.
      src->size = fstat(src->fd, &st) == 0 ? uint64_t(st.st_size) : 0;
      src->done = 0;
      // Matches the 0 reported next, so READ stays silent until the percentage changes.
      src->lastPercent = 0;
      if (!Report(src, pp->bytesFn, pp->bytesContext, 0)) return -1;
      return 0;
    }
    case ZIP_SOURCE_READ: {
      ssize_t n;
      do {
        n = read(src->fd, data, len);
      } while (n < 0 && errno == EINTR);
      if (n < 0) {
        src->progress->readFailed = true;
        zip_error_set(&src->error, ZIP_ER_READ, errno);
        return -1;
      }
      src->done += uint64_t(n);
      // An empty read is the end of the file; 100 is forced there because a file that shrank after
      // opening would otherwise stop short of it.
      int pct = n == 0 ? 100 : Percent(src->done, src->size);
      if (pct != src->lastPercent) {
        src->lastPercent = pct;
        if (!Report(src, src->progress->bytesFn, src->progress->bytesContext, pct)) return -1;
      }
      return n;
    }
    case ZIP_SOURCE_CLOSE:
      if (src->fd >= 0) close(src->fd);
      src->fd = -1;
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = static_cast<zip_stat_t*>(data);
      if (len < sizeof(*st)) {
        zip_error_set(&src->error, ZIP_ER_INVAL, 0);
        return -1;
      }
      zip_stat_init(st);
      struct stat hs;
      // Works from the path, since no file need be open for STAT. If it fails, the command still
      // succeeds, only without a time.
      if (stat(src->path.c_str(), &hs) == 0) {
        st->mtime = hs.st_mtime;
        st->valid |= ZIP_STAT_MTIME;
      }
      return sizeof(*st);
    }
    case ZIP_SOURCE_ERROR: return zip_error_to_data(&src->error, data, len);
    case ZIP_SOURCE_FREE:
      // Covers a source freed while its file is still open.
      if (src->fd >= 0) close(src->fd);
      zip_error_fini(&src->error);
      delete src;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                            ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default: zip_error_set(&src->error, ZIP_ER_OPNOTSUPP, 0); return -1;
  }
}

}  // namespace

zip_source_t* CreateFileSource(zip_t* archive, const std::string& hostPath, const std::string& entryName,
                               PackProgress* progress) {
  return MakeSource(archive, Callback,
                    new (std::nothrow) FileSource{hostPath, entryName, progress, -1, 0, 0, -1, {}});
}

namespace {

// libzip deflates what it reads in pieces of this size; the progress of an entry deflated
// ahead is told in the same steps, so a receiver hears the same numbers either way.
constexpr uint64_t kReadStep = 8192;

// The state of one entry deflated by the pool. The entry pointer refers to the pool's own storage
// and is set only from OPEN to CLOSE. Note the two scales: pos counts deflated bytes, steps counts
// pieces of the uncompressed file.
struct HeldSource {
  DeflatePool* pool;
  size_t index;
  std::string name;
  PackProgress* progress;
  const DeflatedEntry* entry = nullptr;
  uint64_t pos = 0;
  uint64_t steps = 0;  // read steps of the file told so far
  int lastPercent = -1;
  bool reachedEnd = false;
  zip_error_t error{};
};

// Tells the byte progress of the file up to `rawDone` bytes, step by step; at the end one
// more report of 100, as the final empty read gives.
bool TellUpTo(HeldSource* src, uint64_t rawDone, bool end) {
  uint64_t size = src->entry->size;
  PackProgress* pp = src->progress;
  // Tells only steps that are wholly read. A file of 20000 bytes gives 40 at 8192 and 81 at 16384;
  // its short last piece waits for the end, where it gives 100.
  while (src->steps * kReadStep < size && (src->steps + 1) * kReadStep <= rawDone) {
    ++src->steps;
    int pct = Percent(std::min(src->steps * kReadStep, size), size);
    if (pct != src->lastPercent) {
      src->lastPercent = pct;
      if (!Report(src, pp->bytesFn, pp->bytesContext, pct)) return false;
    }
  }
  if (end) {
    while (src->steps * kReadStep < size) {
      ++src->steps;
      int pct = Percent(std::min(src->steps * kReadStep, size), size);
      if (pct != src->lastPercent) {
        src->lastPercent = pct;
        if (!Report(src, pp->bytesFn, pp->bytesContext, pct)) return false;
      }
    }
    // Reached by an empty file, which has no steps to tell; for others the last step has already
    // reported 100.
    if (src->lastPercent != 100) {
      src->lastPercent = 100;
      if (!Report(src, pp->bytesFn, pp->bytesContext, 100)) return false;
    }
  }
  return true;
}

zip_int64_t HeldCallback(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* src = static_cast<HeldSource*>(state);
  switch (cmd) {
    case ZIP_SOURCE_OPEN: {
      PackProgress* pp = src->progress;
      if (!ReportEntryBegins(src)) return -1;
      // Blocks until a worker has finished the entry. Asking for it also exempts it from the
      // pool's memory bound, so the wait does not depend on other entries being released.
      src->entry = &src->pool->Wait(src->index);
      if (src->entry->openErrno || src->entry->readErrno) {
        pp->readFailed = true;
        zip_error_set(&src->error, src->entry->openErrno ? ZIP_ER_OPEN : ZIP_ER_READ,
                      src->entry->openErrno ? src->entry->openErrno : src->entry->readErrno);
        return -1;
      }
      if (src->entry->outOfMemory) {
        zip_error_set(&src->error, ZIP_ER_MEMORY, 0);
        return -1;
      }
      src->pos = 0;
      src->steps = 0;
      src->lastPercent = 0;
      src->reachedEnd = false;
      if (!Report(src, pp->bytesFn, pp->bytesContext, 0)) return -1;
      return 0;
    }
    case ZIP_SOURCE_READ: {
      const ByteBuffer& d = src->entry->data;
      uint64_t n = std::min<uint64_t>(len, d.size() - src->pos);
      if (n) memcpy(data, d.data() + src->pos, size_t(n));
      src->pos += n;
      bool end = n == 0;
      // Scales the place in the stream to a place in the file. With 20000 bytes deflated to 5000,
      // having copied 2500 gives 10000, so one step of 8192 is told. An empty stream is handled
      // apart to avoid dividing by zero.
      uint64_t raw = d.empty() ? src->entry->size : src->entry->size * src->pos / d.size();
      if (!src->reachedEnd && !TellUpTo(src, end ? src->entry->size : raw, end)) return -1;
      if (end) src->reachedEnd = true;
      return zip_int64_t(n);
    }
    case ZIP_SOURCE_CLOSE:
      // Lets the pool reuse the buffer and start later entries; the data is gone after this, so
      // the pointer is cleared too.
      src->pool->Release(src->index);
      src->entry = nullptr;
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = static_cast<zip_stat_t*>(data);
      if (len < sizeof(*st)) {
        zip_error_set(&src->error, ZIP_ER_INVAL, 0);
        return -1;
      }
      // Asks the pool because src->entry is null until OPEN; the sizes and CRC exist only once the
      // worker is done.
      const DeflatedEntry& e = src->pool->Wait(src->index);
      zip_stat_init(st);
      // Already deflated: libzip copies the stream and takes its sizes and CRC from here.
      st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC;
      st->size = e.size;
      st->comp_size = e.data.size();
      st->comp_method = ZIP_CM_DEFLATE;
      st->crc = e.crc;
      if (e.hasMtime) {
        st->mtime = e.mtime;
        st->valid |= ZIP_STAT_MTIME;
      }
      return sizeof(*st);
    }
    case ZIP_SOURCE_ERROR: return zip_error_to_data(&src->error, data, len);
    case ZIP_SOURCE_FREE:
      zip_error_fini(&src->error);
      delete src;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                            ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default: zip_error_set(&src->error, ZIP_ER_OPNOTSUPP, 0); return -1;
  }
}

}  // namespace

zip_source_t* CreateHeldSource(zip_t* archive, DeflatePool* pool, size_t index, const std::string& entryName,
                               PackProgress* progress) {
  return MakeSource(archive, HeldCallback, new (std::nothrow) HeldSource{pool, index, entryName, progress});
}
