/*
 * Reads a zip file's central directory directly from its bytes to learn whether an entry name
 * contains a NUL, which would cut the name short as a C string. It finds the end record from the
 * back of the file, takes the directory's place from it or from the zip64 record, and walks the
 * entries. False also covers a file that cannot be opened or parsed.
 */
#include "RawNames.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace zipraw {

namespace {

uint32_t Get32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t Get16(const unsigned char* p) { return uint16_t(p[0] | p[1] << 8); }
uint64_t Get64(const unsigned char* p) { return Get32(p) | uint64_t(Get32(p + 4)) << 32; }

struct File {
  FILE* f;
  ~File() {
    if (f) fclose(f);
  }
};

bool ReadAt(FILE* f, uint64_t offset, void* buf, size_t n) {
  if (fseeko(f, off_t(offset), SEEK_SET) != 0) return false;
  return fread(buf, 1, n, f) == n;
}

}  // namespace

bool AnyNameHasNul(const std::string& hostPath) {
  File file{fopen(hostPath.c_str(), "rb")};
  if (!file.f) return false;
  if (fseeko(file.f, 0, SEEK_END) != 0) return false;
  off_t end = ftello(file.f);
  if (end < 22) return false;
  uint64_t size = uint64_t(end);
  // The end record is 22 bytes followed by a comment of at most 65535, so it starts within this
  // tail.
  uint64_t tailLen = size < 22 + 65535 ? size : 22 + 65535;
  std::vector<unsigned char> tail(tailLen);
  if (!ReadAt(file.f, size - tailLen, tail.data(), tailLen)) return false;
  int64_t eocd = -1;
  for (int64_t i = int64_t(tailLen) - 22; i >= 0; --i)
    if (Get32(&tail[size_t(i)]) == 0x06054b50) {
      eocd = i;
      break;
    }
  if (eocd < 0) return false;
  const unsigned char* e = &tail[size_t(eocd)];
  uint64_t cdSize = Get32(e + 12), cdOffset = Get32(e + 16);
  uint64_t eocdPos = size - tailLen + uint64_t(eocd);
  // All ones in a 32-bit field means the real value is in the zip64 record, whose 20-byte locator
  // sits just before the end record.
  if ((cdSize == 0xffffffffu || cdOffset == 0xffffffffu) && eocdPos >= 20) {
    unsigned char loc[20];
    if (ReadAt(file.f, eocdPos - 20, loc, 20) && Get32(loc) == 0x07064b50) {
      unsigned char z64[56];
      if (ReadAt(file.f, Get64(loc + 8), z64, 56) && Get32(z64) == 0x06064b50) {
        cdSize = Get64(z64 + 40);
        cdOffset = Get64(z64 + 48);
      }
    }
  }
  // Subtracting instead of adding keeps a huge cdSize from wrapping around.
  if (cdOffset > size || cdSize > size - cdOffset || cdSize > (64u << 20)) return false;
  std::vector<unsigned char> cd(static_cast<size_t>(cdSize));
  if (cdSize && !ReadAt(file.f, cdOffset, cd.data(), size_t(cdSize))) return false;
  size_t pos = 0;
  while (pos + 46 <= cd.size() && Get32(&cd[pos]) == 0x02014b50) {
    size_t nameLen = Get16(&cd[pos + 28]);
    size_t extraLen = Get16(&cd[pos + 30]);
    size_t commentLen = Get16(&cd[pos + 32]);
    // Only the name is read, so only it must fit; other lengths running past the end just stop the
    // loop.
    if (pos + 46 + nameLen > cd.size()) return false;
    if (memchr(&cd[pos + 46], 0, nameLen)) return true;
    pos += 46 + nameLen + extraLen + commentLen;
  }
  return false;
}

}  // namespace zipraw
