// The GIF87a file around the LZW image data, and the row order of interlaced files.
#include "output/MlwWriteGifImage.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "codecs/MlwLzwWrite.h"

namespace {

// Interlace passes: first row and step.
const int kPassStart[4] = {0, 4, 2, 1};
const int kPassStep[4] = {8, 8, 4, 2};

void Put16(unsigned char* at, int v) {
  at[0] = static_cast<unsigned char>(v & 0xFF);
  at[1] = static_cast<unsigned char>((v >> 8) & 0xFF);
}

// Maps the C library's errno to the GetLastError codes that Error() promises; a value without a
// case becomes ERROR_GEN_FAILURE, so a failure never turns into 0.
unsigned long ErrorFromErrno(int e) {
  switch (e) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return ERROR_DISK_FULL;
    case EACCES:
    case EPERM:
    case EROFS: return ERROR_ACCESS_DENIED;
    case ENOENT:
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    default: return ERROR_GEN_FAILURE;
  }
}

// The folder part of a Windows path ("." for a bare name, "C:" for "C:name").
bool FolderOf(const char* path, char* folder, size_t size) {
  const char* cut = nullptr;
  for (const char* p = path; *p; ++p)
    if (*p == '\\' || *p == '/') cut = p;
  size_t n;
  if (cut) {
    n = static_cast<size_t>(cut - path) + (cut == path ? 1 : 0);  // the root keeps its separator
  } else if (path[0] && path[1] == ':') {
    n = 2;
  } else {
    if (size < 2) return false;
    std::strcpy(folder, ".");
    return true;
  }
  if (n + 1 > size) return false;
  std::memcpy(folder, path, n);
  folder[n] = 0;
  return true;
}

}  // namespace

// Starts at 2, so a palette of 2 colours still gets 4 table entries; 5 colours give 3 bits, 256
// give 8, and the loop stops at 8 for larger counts.
int MlwWriteGifImage::TableBits(int count) {
  int n = 2;
  while (n < 8 && (1 << n) < count) ++n;
  return n;
}

MlwWriteGifImage::MlwWriteGifImage(const char* path, int width, int height, int depth,
                                   const MlwColor* palette, int count, int interlaced)
    : m_width(width),
      m_height(height),
      m_depth(depth),
      m_palette(palette),
      m_paletteCount(count < 0 ? 0 : count),
      m_interlaced(interlaced ? 1 : 0) {
  // With no rows to take, a caller looping until m_done ends at once.
  if (m_height <= 0) m_done = 1;
  if (!path || !path[0] || width < 1 || height < 1 || width > kMaxSide || height > kMaxSide ||
      (depth != 1 && depth != 2 && depth != 4 && depth != 8)) {
    Fail(ERROR_INVALID_PARAMETER);
    return;
  }
  const size_t length = std::strlen(path);
  char folder[sizeof m_temporary];
  if (length >= sizeof m_path || !FolderOf(path, folder, sizeof folder)) {
    Fail(ERROR_FILENAME_EXCED_RANGE);
    return;
  }
  std::memcpy(m_path, path, length + 1);
  // Creates the empty temporary file under a name no one else holds.
  if (GetTempFileNameA(folder, "Mlw", 0, m_temporary) == 0) {
    // An empty name tells Close that there is no temporary file to remove.
    m_temporary[0] = 0;
    Fail(GetLastError() ? GetLastError() : ERROR_PATH_NOT_FOUND);
    return;
  }
  m_file = TwFopen(m_temporary, "wb");
  if (!m_file) {
    Fail(ErrorFromErrno(errno));
    return;
  }
  // Rows of fewer than 8 bits are expanded, and rows whose values may lie beyond the
  // palette are mapped, into a byte a pixel.
  if (depth < 8 || m_paletteCount < 256) {
    // Only 8-bit rows with a palette of 256 or more entries go to the encoder without this buffer.
    m_unpackRow = new (std::nothrow) unsigned char[static_cast<size_t>(width)];
    if (!m_unpackRow) {
      Fail(ERROR_NOT_ENOUGH_MEMORY);
      return;
    }
  }

  const int bits = TableBits(m_paletteCount);
  const int entries = 1 << bits;
  // Room for the largest case: 13 bytes of signature and screen descriptor, 256 colours of 3 bytes
  // and a 10-byte image descriptor.
  unsigned char header[13 + 3 * 256 + 10];
  std::memcpy(header, "GIF87a", 6);
  Put16(header + 6, width);
  Put16(header + 8, height);
  // The top bit announces a global colour table and the low three bits hold its size exponent less
  // one, so 256 entries give 0x87.
  header[10] = static_cast<unsigned char>(0x80 | (bits - 1));
  header[11] = 0;  // background colour index
  header[12] = 0;  // pixel aspect ratio
  unsigned char* table = header + 13;
  // The table length must be a power of two, so the entries past the palette are filled with
  // black.
  for (int i = 0; i < entries; ++i) {
    const bool present = palette && i < m_paletteCount;
    table[3 * i] = present ? palette[i].red : 0;
    table[3 * i + 1] = present ? palette[i].green : 0;
    table[3 * i + 2] = present ? palette[i].blue : 0;
  }
  unsigned char* image = table + 3 * entries;
  image[0] = 0x2C;
  Put16(image + 1, 0);
  Put16(image + 3, 0);
  Put16(image + 5, width);
  Put16(image + 7, height);
  image[9] = m_interlaced ? 0x40 : 0;
  Write(header, static_cast<size_t>(image + 10 - header));
  if (m_error) return;
  // The code size must match the one TableBits gave the colour table. The encoder exists only once
  // the header is written, and WriteRow relies on that.
  m_encoder = new (std::nothrow) MlwLzwWrite(m_file, bits);
  if (!m_encoder) Fail(ERROR_NOT_ENOUGH_MEMORY);
}

MlwWriteGifImage::~MlwWriteGifImage() {
  if (!m_closed) Close();
  delete[] m_unpackRow;
}

// Keeps the first error, since later ones are often just its consequences.
void MlwWriteGifImage::Fail(unsigned long error) {
  if (!m_error) m_error = error ? error : ERROR_GEN_FAILURE;
}

void MlwWriteGifImage::Write(const unsigned char* data, size_t length) {
  if (m_error || !m_file) return;
  if (std::fwrite(data, 1, length, m_file) != length) Fail(ErrorFromErrno(errno));
}

// After a failure the row is dropped but the position still advances, so a caller that only
// watches m_done also finishes.
void MlwWriteGifImage::WriteRow(const unsigned char* row) {
  if (m_done) return;
  if (!m_error && m_encoder && row) {
    const unsigned char* bytes = row;
    if (m_unpackRow) {
      const int d = m_depth;
      if (d == 8) {
        std::memcpy(m_unpackRow, row, static_cast<size_t>(m_width));
      } else {
        const int perByte = 8 / d;
        const int mask = (1 << d) - 1;
        // The leftmost pixel sits in the highest bits: at depth 2, pixel 1 is shifted right by 8 -
        // 2 * 2 = 4.
        for (int x = 0; x < m_width; ++x)
          m_unpackRow[x] =
              static_cast<unsigned char>((row[x / perByte] >> (8 - d * (x % perByte + 1))) & mask);
      }
      const int values = 1 << d;
      if (m_paletteCount < values)
        for (int x = 0; x < m_width; ++x)
          if (m_unpackRow[x] >= m_paletteCount) m_unpackRow[x] = 0;
      bytes = m_unpackRow;
    }
    m_encoder->Compress(bytes, static_cast<unsigned>(m_width));
    if (m_encoder->Failed()) Fail(ErrorFromErrno(errno));
    ++m_rowsWritten;
  }
  NextRow();
}

void MlwWriteGifImage::NextRow() {
  if (m_done) return;
  if (!m_interlaced) {
    if (++m_currentRow >= m_height) m_done = 1;
    return;
  }
  // For a height of 10 the rows come as 0, 8, 4, 2, 6, 1, 3, 5, 7, 9.
  m_currentRow += kPassStep[m_pass];
  // A loop, because low pictures have passes without rows: at height 1 the starts 4, 2 and 1 all
  // lie outside, and the picture is done after row 0.
  while (m_currentRow >= m_height) {
    if (++m_pass >= 4) {
      m_done = 1;
      return;
    }
    m_currentRow = kPassStart[m_pass];
  }
}

bool MlwWriteGifImage::Close() {
  if (m_closed) return m_error == 0;
  m_closed = 1;
  if (m_encoder) {
    // The encoder's remaining codes must reach the file before the trailer byte.
    if (!m_encoder->Finish() && !m_error) Fail(ErrorFromErrno(errno));
    delete m_encoder;
    m_encoder = nullptr;
  }
  // A missing row counts as a failure even if every write succeeded, which keeps the target from
  // being replaced.
  if (!m_error && m_rowsWritten != m_height) Fail(ERROR_INVALID_FUNCTION);
  const unsigned char trailer = 0x3B;
  Write(&trailer, 1);
  if (m_file) {
    // Buffered bytes may fail only here, so flush and close are both checked before the rename,
    // which also needs the file closed.
    if (std::fflush(m_file) != 0 || std::ferror(m_file)) Fail(ErrorFromErrno(errno));
    if (std::fclose(m_file) != 0) Fail(ErrorFromErrno(errno));
    m_file = nullptr;
  }
  if (!m_error && !MoveFileExA(m_temporary, m_path, MOVEFILE_REPLACE_EXISTING))
    Fail(GetLastError() ? GetLastError() : ERROR_ACCESS_DENIED);
  // Also reached when the rename itself failed, so the temporary file is not left behind.
  if (m_error && m_temporary[0]) TwRemove(m_temporary);
  return m_error == 0;
}
