// MarlowImageP::PrintImage: the picture store as PostScript image data (a fragment that
// draws the picture into the unit square, then the pixels as hexadecimal lines), handed to
// PrintOutput one piece at a time.
#include <cstdio>
#include <new>

#include "MarlowImageP.h"
#include "colour/MlwFSDither.h"
#include "store/MlwImageData.h"

namespace {

constexpr int kTextBytes = 256;
constexpr int kGreyDigits = 76;    // 38 values a line
constexpr int kColourDigits = 72;  // 12 pixels a line
const char kHex[] = "0123456789ABCDEF";

// Collects hexadecimal digits into lines of a fixed length and hands each line out.
class HexLines {
 public:
  HexLines(MarlowImageP& out, char* buffer, int limit) : m_out(out), m_buffer(buffer), m_limit(limit) {}
  void Put(int v) {
    m_buffer[m_used++] = kHex[(v >> 4) & 15];
    m_buffer[m_used++] = kHex[v & 15];
    if (m_used >= m_limit) Flush();
  }
  void Flush() {
    if (m_used == 0) return;
    m_buffer[m_used++] = '\n';
    m_out.PrintOutput(m_buffer, static_cast<unsigned>(m_used));
    m_used = 0;
  }

 private:
  MarlowImageP& m_out;
  char* m_buffer;
  int m_limit;
  int m_used = 0;
};

}  // namespace

// Pixel values at or above the palette's entry count are written as entry 0. Rows the store
// never received (a picture still loading) are written white, the colour of the paper.
void MarlowImageP::PrintImage(int mode) {
  MlwImageData* store = m_picture;
  if (!store) return;
  const int width = store->m_width;
  const int height = store->m_height;
  const int depth = store->m_depth;
  const int count = store->m_palette ? store->m_paletteCount : 0;
  const bool grey = mode == 1 || (mode > 1 && depth <= 8 && count == 0);

  char* text = new (std::nothrow) char[kTextBytes];
  if (!text) return;
  auto piece = [&](int length) {
    if (length > 0) PrintOutput(text, static_cast<unsigned>(length < kTextBytes ? length : kTextBytes - 1));
  };
  piece(std::snprintf(text, kTextBytes, "/picstr %d string def\n", grey ? width : 3 * width));
  piece(std::snprintf(text, kTextBytes, "%d %d 8\n", width, height));
  piece(std::snprintf(text, kTextBytes, "[%d 0 0 -%d 0 %d]\n", width, height, height));
  piece(std::snprintf(text, kTextBytes,
                      grey ? "{currentfile picstr readhexstring pop}\nimage\n"
                           : "{currentfile picstr readhexstring pop}\nfalse 3\ncolorimage\n"));
  if (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 24) {
    delete[] text;
    return;
  }

  // The colour of every pixel value of 8 bits or fewer, and its grey.
  MlwColor colours[256];
  unsigned char greys[256];
  if (depth <= 8) {
    const int values = 1 << depth;
    for (int v = 0; v < values; ++v) {
      MlwColor c;
      if (count > 0) {
        c = store->m_palette[v < count ? v : 0];
      } else {
        const unsigned char g = static_cast<unsigned char>(v * 255 / (values - 1));
        c = MlwColor{g, g, g};
      }
      colours[v] = c;
      // Without a palette the grey is the value's own level, as the colour is.
      greys[v] = count > 0 ? static_cast<unsigned char>(MlwColorToGray::Gray(c.red, c.green, c.blue)) : c.red;
    }
  }

  HexLines lines(*this, text, grey ? kGreyDigits : kColourDigits);
  int firstLoaded = 0, endLoaded = height;
  if (!store->m_complete) {
    firstLoaded = store->m_firstLoadedRow;
    endLoaded = firstLoaded + store->m_loadedRowCount;
  }
  for (int y = 0; y < height; ++y) {
    const unsigned char* row = y >= firstLoaded && y < endLoaded ? store->AccessRow(y, false) : nullptr;
    for (int x = 0; x < width; ++x) {
      int r = 255, g = 255, b = 255, k = 255;
      if (row && depth == 24) {
        b = row[3 * x];
        g = row[3 * x + 1];
        r = row[3 * x + 2];
        k = MlwColorToGray::Gray(r, g, b);
      } else if (row) {
        const int bit = x * depth;
        const int v = (row[bit >> 3] >> (8 - depth - (bit & 7))) & ((1 << depth) - 1);
        r = colours[v].red;
        g = colours[v].green;
        b = colours[v].blue;
        k = greys[v];
      }
      if (grey) {
        lines.Put(k);
      } else {
        lines.Put(r);
        lines.Put(g);
        lines.Put(b);
      }
    }
    if (depth == 24) lines.Flush();
  }
  lines.Flush();
  delete[] text;
}
