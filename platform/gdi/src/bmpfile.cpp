// Writes what a bitmap or device context holds as a 24-bit BMP file, for people to look at
// and for tests to compare with other tools.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <tw/twgdi.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "gdi_internal.h"

using namespace twgdi;

namespace {

void Put16(uint8_t* p, uint32_t v) { p[0] = uint8_t(v), p[1] = uint8_t(v >> 8); }
void Put32(uint8_t* p, uint32_t v) { Put16(p, v & 0xFFFF), Put16(p + 2, v >> 16); }

// Writes every byte the pieces hold, in as few calls as the system takes.
class Writer {
 public:
  explicit Writer(int fd) : fd_(fd) {}
  bool Add(const void* p, size_t n) {
    if (n == 0) return ok_;
    if (pieces_.size() == kMaxPieces) Flush();
    pieces_.push_back(iovec{const_cast<void*>(p), n});
    return ok_;
  }
  bool Flush() {
    size_t at = 0;
    while (ok_ && at < pieces_.size()) {
      const int count = int(std::min<size_t>(pieces_.size() - at, kMaxPieces));
      const ssize_t n = writev(fd_, pieces_.data() + at, count);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ok_ = false;
        break;
      }
      // Past the pieces written whole; the rest of a piece cut short goes next.
      size_t left = size_t(n);
      while (at < pieces_.size() && left >= pieces_[at].iov_len) left -= pieces_[at++].iov_len;
      if (left) {
        pieces_[at].iov_base = static_cast<uint8_t*>(pieces_[at].iov_base) + left;
        pieces_[at].iov_len -= left;
      }
    }
    pieces_.clear();
    return ok_;
  }

 private:
  static constexpr size_t kMaxPieces = IOV_MAX < 1024 ? IOV_MAX : 1024;
  int fd_;
  bool ok_ = true;
  std::vector<iovec> pieces_;
};

}  // namespace

BOOL TwWriteBitmapFile(HANDLE bitmapOrDC, const char* hostPath) {
  Gdi& g = G();
  Lock l(g.lock);
  if (!hostPath) return FALSE;
  const Surface* s = nullptr;
  if (BitmapObj* bm = FindBitmap(bitmapOrDC))
    s = bm->surface.get();
  else if (DCObj* dc = FindDC(static_cast<HDC>(bitmapOrDC)))
    s = DCSurface(dc);
  if (!s) return FALSE;
  const int64_t stride = ((int64_t(s->width) * 3 + 3) / 4) * 4;
  const int64_t image = stride * s->height;
  uint8_t head[54] = {};
  head[0] = 'B', head[1] = 'M';
  Put32(head + 2, uint32_t(54 + image));
  Put32(head + 10, 54);
  Put32(head + 14, 40);
  Put32(head + 18, uint32_t(s->width));
  Put32(head + 22, uint32_t(s->height));
  Put16(head + 26, 1);
  Put16(head + 28, 24);
  Put32(head + 34, uint32_t(image));
  Put32(head + 38, 3780);  // 96 pixels an inch
  Put32(head + 42, 3780);
  // An existing file is written over in place and then cut to the new length, not
  // truncated first: its pages and blocks are reused, and the file system does not flush a
  // file emptied and written again when it is closed (ext4 does, which costs more than the
  // writing).
  const int fd = open(hostPath, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return FALSE;
  // Only a file is taken away again on failure, never a device such as /dev/null.
  struct stat st {};
  const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  Writer out(fd);
  bool ok = out.Add(head, sizeof head);
  const size_t w = size_t(s->width);
  static const uint8_t kZeros[4] = {};
  const size_t pad = size_t(stride) - 3 * w;
  if (s->bpp == 24) {
    // Stored as the file wants it (blue, green, red): rows go out from the bitmap itself,
    // bottom row first, each followed by its padding.
    for (int y = s->height - 1; ok && y >= 0; --y) {
      ok = out.Add(s->bits.data() + int64_t(y) * s->stride, 3 * w);
      if (ok) ok = out.Add(kZeros, pad);
    }
    if (ok) ok = out.Flush();
  } else {
    // Rows converted into a buffer of about 1 MiB, written whenever it is full.
    const size_t rows = size_t(std::clamp<int64_t>((int64_t(1) << 20) / stride, 1, s->height));
    std::vector<uint8_t> buffer(rows * size_t(stride), 0);
    // 8-bit pixels through the system palette as it stands: one table for the whole file.
    uint8_t slots[256][3];
    if (s->bpp == 8)
      for (int v = 0; v < 256; ++v) {
        COLORREF c = PixelToColor(8, uint32_t(v));
        slots[v][0] = GetBValue(c), slots[v][1] = GetGValue(c), slots[v][2] = GetRValue(c);
      }
    size_t filled = 0;
    for (int y = s->height - 1; ok && y >= 0; --y) {
      const uint8_t* in = s->bits.data() + int64_t(y) * s->stride;
      uint8_t* row = buffer.data() + filled * size_t(stride);
      if (s->bpp == 32) {
        for (size_t x = 0; x < w; ++x) std::memcpy(&row[3 * x], in + 4 * x, 3);
      } else if (s->bpp == 8) {
        for (size_t x = 0; x < w; ++x) std::memcpy(&row[3 * x], slots[in[x]], 3);
      } else {
        for (int x = 0; x < s->width; ++x) {
          COLORREF c = PixelToColor(s->bpp, s->Get(x, y));
          row[size_t(3 * x)] = GetBValue(c);
          row[size_t(3 * x + 1)] = GetGValue(c);
          row[size_t(3 * x + 2)] = GetRValue(c);
        }
      }
      if (++filled == rows || y == 0) {
        ok = out.Add(buffer.data(), filled * size_t(stride)) && out.Flush();
        filled = 0;
      }
    }
  }
  if (ok && regular && ftruncate(fd, off_t(sizeof head) + off_t(image)) != 0) ok = false;
  if (close(fd) != 0) ok = false;
  if (!ok && regular) std::remove(hostPath);
  return ok ? TRUE : FALSE;
}
