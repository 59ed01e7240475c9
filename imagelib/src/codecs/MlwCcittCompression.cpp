// The CCITT fax decoder: code tables, the end-of-line search, one- and two-dimensional rows.
#include "codecs/MlwCcittCompression.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

struct Code {
  int run;
  const char* bits;
};

// White terminating and make-up codes of T.4.
const Code kWhiteCodes[] = {
    {0, "00110101"},     {1, "000111"},       {2, "0111"},         {3, "1000"},         {4, "1011"},
    {5, "1100"},         {6, "1110"},         {7, "1111"},         {8, "10011"},        {9, "10100"},
    {10, "00111"},       {11, "01000"},       {12, "001000"},      {13, "000011"},      {14, "110100"},
    {15, "110101"},      {16, "101010"},      {17, "101011"},      {18, "0100111"},     {19, "0001100"},
    {20, "0001000"},     {21, "0010111"},     {22, "0000011"},     {23, "0000100"},     {24, "0101000"},
    {25, "0101011"},     {26, "0010011"},     {27, "0100100"},     {28, "0011000"},     {29, "00000010"},
    {30, "00000011"},    {31, "00011010"},    {32, "00011011"},    {33, "00010010"},    {34, "00010011"},
    {35, "00010100"},    {36, "00010101"},    {37, "00010110"},    {38, "00010111"},    {39, "00101000"},
    {40, "00101001"},    {41, "00101010"},    {42, "00101011"},    {43, "00101100"},    {44, "00101101"},
    {45, "00000100"},    {46, "00000101"},    {47, "00001010"},    {48, "00001011"},    {49, "01010010"},
    {50, "01010011"},    {51, "01010100"},    {52, "01010101"},    {53, "00100100"},    {54, "00100101"},
    {55, "01011000"},    {56, "01011001"},    {57, "01011010"},    {58, "01011011"},    {59, "01001010"},
    {60, "01001011"},    {61, "00110010"},    {62, "00110011"},    {63, "00110100"},    {64, "11011"},
    {128, "10010"},      {192, "010111"},     {256, "0110111"},    {320, "00110110"},   {384, "00110111"},
    {448, "01100100"},   {512, "01100101"},   {576, "01101000"},   {640, "01100111"},   {704, "011001100"},
    {768, "011001101"},  {832, "011010010"},  {896, "011010011"},  {960, "011010100"},  {1024, "011010101"},
    {1088, "011010110"}, {1152, "011010111"}, {1216, "011011000"}, {1280, "011011001"}, {1344, "011011010"},
    {1408, "011011011"}, {1472, "010011000"}, {1536, "010011001"}, {1600, "010011010"}, {1664, "011000"},
    {1728, "010011011"},
};

// Black terminating and make-up codes of T.4.
const Code kBlackCodes[] = {
    {0, "0000110111"},
    {1, "010"},
    {2, "11"},
    {3, "10"},
    {4, "011"},
    {5, "0011"},
    {6, "0010"},
    {7, "00011"},
    {8, "000101"},
    {9, "000100"},
    {10, "0000100"},
    {11, "0000101"},
    {12, "0000111"},
    {13, "00000100"},
    {14, "00000111"},
    {15, "000011000"},
    {16, "0000010111"},
    {17, "0000011000"},
    {18, "0000001000"},
    {19, "00001100111"},
    {20, "00001101000"},
    {21, "00001101100"},
    {22, "00000110111"},
    {23, "00000101000"},
    {24, "00000010111"},
    {25, "00000011000"},
    {26, "000011001010"},
    {27, "000011001011"},
    {28, "000011001100"},
    {29, "000011001101"},
    {30, "000001101000"},
    {31, "000001101001"},
    {32, "000001101010"},
    {33, "000001101011"},
    {34, "000011010010"},
    {35, "000011010011"},
    {36, "000011010100"},
    {37, "000011010101"},
    {38, "000011010110"},
    {39, "000011010111"},
    {40, "000001101100"},
    {41, "000001101101"},
    {42, "000011011010"},
    {43, "000011011011"},
    {44, "000001010100"},
    {45, "000001010101"},
    {46, "000001010110"},
    {47, "000001010111"},
    {48, "000001100100"},
    {49, "000001100101"},
    {50, "000001010010"},
    {51, "000001010011"},
    {52, "000000100100"},
    {53, "000000110111"},
    {54, "000000111000"},
    {55, "000000100111"},
    {56, "000000101000"},
    {57, "000001011000"},
    {58, "000001011001"},
    {59, "000000101011"},
    {60, "000000101100"},
    {61, "000001011010"},
    {62, "000001100110"},
    {63, "000001100111"},
    {64, "0000001111"},
    {128, "000011001000"},
    {192, "000011001001"},
    {256, "000001011011"},
    {320, "000000110011"},
    {384, "000000110100"},
    {448, "000000110101"},
    {512, "0000001101100"},
    {576, "0000001101101"},
    {640, "0000001001010"},
    {704, "0000001001011"},
    {768, "0000001001100"},
    {832, "0000001001101"},
    {896, "0000001110010"},
    {960, "0000001110011"},
    {1024, "0000001110100"},
    {1088, "0000001110101"},
    {1152, "0000001110110"},
    {1216, "0000001110111"},
    {1280, "0000001010010"},
    {1344, "0000001010011"},
    {1408, "0000001010100"},
    {1472, "0000001010101"},
    {1536, "0000001011010"},
    {1600, "0000001011011"},
    {1664, "0000001100100"},
    {1728, "0000001100101"},
};

// Extended make-up codes, shared by both colours.
const Code kExtendedCodes[] = {
    {1792, "00000001000"},  {1856, "00000001100"},  {1920, "00000001101"},  {1984, "000000010010"},
    {2048, "000000010011"}, {2112, "000000010100"}, {2176, "000000010101"}, {2240, "000000010110"},
    {2304, "000000010111"}, {2368, "000000011100"}, {2432, "000000011101"}, {2496, "000000011110"},
    {2560, "000000011111"},
};

// Both values lie outside the vertical offsets -3 to 3, so one number can hold either kind of
// mode.
enum Mode { kPass = 4, kHorizontal = 5 };

// Two-dimensional mode codes; the value is the vertical offset, or kPass / kHorizontal.
const Code kModeCodes[] = {
    {0, "1"},      {1, "011"},     {-1, "010"},    {kHorizontal, "001"}, {kPass, "0001"},
    {2, "000011"}, {-2, "000010"}, {3, "0000011"}, {-3, "0000010"},
};

// The longest run code has 13 bits and the longest mode code 7, so a single lookup always sees a
// whole code.
constexpr int kRunBits = 13;
constexpr int kModeBits = 7;

struct Entry {
  int16_t length;  // 0: no code starts with these bits
  int16_t value;
};

// Lookup tables indexed by the next 13 (runs) or 7 (modes) bits.
struct Tables {
  Entry white[1 << kRunBits];
  Entry black[1 << kRunBits];
  Entry mode[1 << kModeBits];

  // Enters a code at every index that begins with its bits, so the bits after it don't matter.
  // Mode code 011 in the 7-bit table has prefix 3 and 4 free bits, and so fills entries 48 to 63
  // with length 3 and value 1.
  static void Add(Entry* table, int tableBits, const Code& c) {
    const int length = static_cast<int>(std::strlen(c.bits));
    int prefix = 0;
    for (int i = 0; i < length; ++i) prefix = prefix << 1 | (c.bits[i] == '1');
    const int free = tableBits - length;
    for (int rest = 0; rest < (1 << free); ++rest)
      table[prefix << free | rest] = Entry{static_cast<int16_t>(length), static_cast<int16_t>(c.run)};
  }

  Tables() {
    // Zeroing gives each entry length 0, which the readers take as "no code"; it must come before
    // the codes are added.
    std::memset(this, 0, sizeof *this);
    for (const Code& c : kWhiteCodes) Add(white, kRunBits, c);
    for (const Code& c : kBlackCodes) Add(black, kRunBits, c);
    for (const Code& c : kExtendedCodes) {
      Add(white, kRunBits, c);
      Add(black, kRunBits, c);
    }
    for (const Code& c : kModeCodes) Add(mode, kModeBits, c);
  }
};

const Tables& CodeTables() {
  static const Tables tables;
  return tables;
}

// Mirrors the bit order by swapping nibbles, then pairs, then single bits: 0x12 becomes 0x21, then
// 0x84, then 0x48.
unsigned char Reverse(unsigned char b) {
  b = static_cast<unsigned char>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
  b = static_cast<unsigned char>((b & 0xCC) >> 2 | (b & 0x33) << 2);
  return static_cast<unsigned char>((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

}  // namespace

MlwCcittCompression::MlwCcittCompression(int pixelsPerRow, int compression, int t4Options, int fillOrder,
                                         int rowsPerStrip)
    : MlwCompression(pixelsPerRow > 0 ? static_cast<int>((static_cast<long long>(pixelsPerRow) + 7) / 8) : 0),
      m_pixelsPerRow(pixelsPerRow),
      m_compression(compression),
      m_t4Options(t4Options),
      m_fillOrder(fillOrder),
      m_rowsPerStrip(rowsPerStrip),
      m_twoD(compression == 4 || (compression == 3 && (t4Options & 1))),
      m_phase(compression == 3 ? kSeekEol : kRow),
      m_maxKept(0),
      m_changeCapacity(0) {
  // Builds the shared tables at the first construction, so that decoding finds them ready.
  CodeTables();
  if (compression < 2 || compression > 4) m_valid = 0;
  if (!m_valid) return;
  // A row's codes: at most a few bytes for each change of colour, and a row has at most
  // one change per pixel.
  m_maxKept = static_cast<unsigned>(
      std::min<long long>((static_cast<long long>(pixelsPerRow) + 2) * 4 + 64, 1 << 28));
  // AddChange stores at most this many positions, and the arrays have 3 more places for the end
  // marks. A row of 1728 pixels gives 1730 changes and 1733 places.
  m_changeCapacity = pixelsPerRow + 2;
  m_reference = new (std::nothrow) int[static_cast<size_t>(m_changeCapacity) + 3];
  m_coding = new (std::nothrow) int[static_cast<size_t>(m_changeCapacity) + 3];
  if (!m_reference || !m_coding) {
    m_valid = 0;
    return;
  }
  // The line above the first row of a strip is all white.
  m_referenceCount = 0;
  for (int i = 0; i < 3; ++i) m_reference[i] = pixelsPerRow;
  std::memset(m_rowBuffer, 0, static_cast<size_t>(m_rowLength));
}

MlwCcittCompression::~MlwCcittCompression() {
  delete[] m_work;
  delete[] m_reference;
  delete[] m_coding;
}

void MlwCcittCompression::Decompress(const unsigned char* data, unsigned length) {
  if (!m_valid) return;
  if (!data) length = 0;
  // The working input: the kept bytes moved to the front, then the piece.
  const unsigned kept = m_workLength - m_keptStart;
  const unsigned long long total = static_cast<unsigned long long>(kept) + length;
  if (total > 0xFFFFFFF0ull) {
    m_valid = 0;
    return;
  }
  if (total > m_workCapacity) {
    unsigned capacity = static_cast<unsigned>(std::max<unsigned long long>(total, 2ull * m_workCapacity));
    if (capacity < total) capacity = static_cast<unsigned>(total);
    unsigned char* grown = new (std::nothrow) unsigned char[capacity];
    if (!grown) {
      m_valid = 0;
      return;
    }
    if (kept > 0) std::memcpy(grown, m_work + m_keptStart, kept);
    delete[] m_work;
    m_work = grown;
    m_workCapacity = capacity;
  } else if (kept > 0 && m_keptStart > 0) {
    std::memmove(m_work, m_work + m_keptStart, kept);
  }
  if (m_fillOrder == 1) {
    if (length > 0) std::memcpy(m_work + kept, data, length);
  } else {
    for (unsigned i = 0; i < length; ++i) m_work[kept + i] = Reverse(data[i]);
  }
  m_workLength = static_cast<unsigned>(total);
  m_keptStart = 0;
  m_bit = m_keptBit;
  m_endBit = static_cast<uint64_t>(m_workLength) * 8;
  uint64_t saved = m_bit;  // the last completed step

  for (;;) {
    // A one-dimensional T.4 strip that does not begin with an end-of-line code (TIFF writers
    // often leave them out): its rows follow one another without them. Known by its first
    // 11 bits: no code but an end-of-line code (or the fill before one) begins with 11 zeros.
    if (m_phase == kSeekEol && m_compression == 3 && !m_twoD && m_rowsDecoded == 0 && !m_startChecked) {
      if (m_endBit - m_bit < 11) {
        bool zeros = true;
        for (uint64_t b = m_bit; b < m_endBit && zeros; ++b) zeros = !(m_work[b >> 3] >> (7 - (b & 7)) & 1);
        if (zeros) break;  // wait for the rest of the 11 bits
      }
      m_startChecked = 1;
      if (Peek32() >> 21 != 0) {
        m_noEol = 1;
        m_phase = kRow;
      }
    }
    // Without end-of-line codes a row may still be followed by one: 11 zeros begin no row.
    if (m_phase == kRow && m_noEol) {
      if (m_endBit - m_bit < 11) {
        bool zeros = true;
        for (uint64_t b = m_bit; b < m_endBit && zeros; ++b) zeros = !(m_work[b >> 3] >> (7 - (b & 7)) & 1);
        if (zeros) break;
      } else if (Peek32() >> 21 == 0) {
        m_phase = kSeekEol;
        m_zeros = 0;
      }
    }
    if (m_phase == kSeekEol) {
      // An end-of-line code is eleven or more 0 bits and a 1; fill bits and anything else
      // before it are skipped. The count is kept, so nothing is searched twice.
      bool found = false;
      while (m_bit < m_endBit) {
        const int bit = m_work[m_bit >> 3] >> (7 - (m_bit & 7)) & 1;
        ++m_bit;
        if (!bit) {
          if (m_zeros < 1000) ++m_zeros;
        } else if (m_zeros >= 11) {
          found = true;
          break;
        } else {
          m_zeros = 0;
        }
      }
      saved = m_bit;
      if (!found) break;
      m_zeros = 0;
      m_phase = kRow;
      continue;
    }
    const Result r = DecodeRow();
    if (r == kInvalid && m_noEol && m_rowsDecoded == 0) {
      // Not a row after all: the strip is read as one with end-of-line codes, whatever
      // comes before the first of them skipped.
      m_noEol = 0;
      m_phase = kSeekEol;
      m_zeros = 0;
      m_bit = saved;
      continue;
    }
    if (r == kInvalid) {
      Stop();
      return;
    }
    if (r == kEnded) {
      m_bit = saved;
      break;
    }
    saved = m_bit;
    ++m_rowsDecoded;
    if (m_twoD) {
      std::swap(m_reference, m_coding);
      m_referenceCount = m_codingCount;
      for (int i = 0; i < 3; ++i) m_reference[m_referenceCount + i] = m_pixelsPerRow;
    }
    // After the last row of the strip no end-of-line code is expected.
    if (m_compression == 3 && !m_noEol && (m_rowsPerStrip < 1 || m_rowsDecoded < m_rowsPerStrip)) {
      m_phase = kSeekEol;
      m_zeros = 0;
    }
    OutputRow(m_rowBuffer);
    if (!m_valid) return;
  }
  m_keptStart = static_cast<unsigned>(saved >> 3);
  m_keptBit = static_cast<unsigned>(saved & 7);
  if (m_keptStart > m_workLength) {
    m_keptStart = m_workLength;
    m_keptBit = 0;
  }
}

// Ends decoding for good: with m_valid at 0, later calls of Decompress return at once. The change
// arrays stay until the destructor.
void MlwCcittCompression::Stop() {
  m_valid = 0;
  delete[] m_work;
  m_work = nullptr;
  m_workLength = m_workCapacity = m_keptStart = m_keptBit = 0;
}

// Gives the bits from m_bit on, left-aligned, with zeros for bytes beyond the input. The shift
// costs up to 7 bits, so at least 25 are real positions: at bit 13 the bytes from 1 on are shifted
// by 5, leaving 27.
uint32_t MlwCcittCompression::Peek32() const {
  const uint64_t byte = m_bit >> 3;
  uint32_t v = 0;
  for (int k = 0; k < 4; ++k) {
    v <<= 8;
    if (byte + k < m_workLength) v |= m_work[byte + k];
  }
  return v << (m_bit & 7);
}

// Adds up make-up codes until a code below 64 ends the run. White 010111 and 10011 give 192 + 8 =
// 200, and a run of exactly 64 still needs the code for 0 after it.
MlwCcittCompression::Result MlwCcittCompression::ReadRun(int black, long long* run) {
  const Entry* table = black ? CodeTables().black : CodeTables().white;
  long long sum = 0;
  for (;;) {
    const Entry e = table[Peek32() >> (32 - kRunBits)];
    const uint64_t left = m_endBit - m_bit;
    // With fewer than 13 bits left the zero padding may be why nothing matched, so more data is
    // awaited; with 13 or more the bits are truly no code.
    if (e.length == 0) return left < kRunBits ? kEnded : kInvalid;
    if (static_cast<uint64_t>(e.length) > left) return kEnded;
    if (m_bit + static_cast<uint64_t>(e.length) > m_limitBit) return kInvalid;
    m_bit += static_cast<uint64_t>(e.length);
    sum += e.value;
    if (e.value < 64) break;
    // Make-up codes go on with a further code; a run never needs to exceed the row.
    if (sum > static_cast<long long>(m_pixelsPerRow) + 2560)
      sum = static_cast<long long>(m_pixelsPerRow) + 2560;
  }
  *run = sum;
  return kOk;
}

// Follows the same rules as ReadRun with a 7-bit lookup: kEnded asks for more data and kInvalid
// ends decoding.
MlwCcittCompression::Result MlwCcittCompression::ReadMode(int* mode) {
  const Entry e = CodeTables().mode[Peek32() >> (32 - kModeBits)];
  const uint64_t left = m_endBit - m_bit;
  if (e.length == 0) return left < kModeBits ? kEnded : kInvalid;
  if (static_cast<uint64_t>(e.length) > left) return kEnded;
  if (m_bit + static_cast<uint64_t>(e.length) > m_limitBit) return kInvalid;
  m_bit += static_cast<uint64_t>(e.length);
  *mode = e.value;
  return kOk;
}

// Sets the bits from from up to but not including to; the rest of the row stays white, which is 0.
// From 3 to 13 touches bytes 0 and 1 with masks 0x1F and 0xF8.
void MlwCcittCompression::SetBlack(int from, int to) {
  if (from >= to) return;
  const int first = from >> 3, last = (to - 1) >> 3;
  const unsigned char head = static_cast<unsigned char>(0xFF >> (from & 7));
  const unsigned char tail = static_cast<unsigned char>(0xFF << (7 - ((to - 1) & 7)));
  if (first == last) {
    m_rowBuffer[first] |= head & tail;
    return;
  }
  m_rowBuffer[first] |= head;
  if (last - first > 1) std::memset(m_rowBuffer + first + 1, 0xFF, static_cast<size_t>(last - first - 1));
  m_rowBuffer[last] |= tail;
}

// Positions at or past the row's end are accepted but not stored, since the end marks stand for
// them. Stored positions alternate, with changes into black at even indexes, which DecodeRow2D
// relies on. False means the list is full.
bool MlwCcittCompression::AddChange(int position) {
  if (position >= m_pixelsPerRow) return true;
  if (m_codingCount >= m_changeCapacity) return false;
  m_coding[m_codingCount++] = position;
  return true;
}

// Clears what an earlier attempt at the row left behind, then picks the coding. It consumes bits
// as it goes, and the caller rewinds m_bit if the row is incomplete.
MlwCcittCompression::Result MlwCcittCompression::DecodeRow() {
  std::memset(m_rowBuffer, 0, static_cast<size_t>(m_rowLength));
  m_codingCount = 0;
  // A row's codes end within the bound from the byte where the row begins, in whatever
  // pieces the data comes; the bytes kept for a row are bounded by it too.
  m_limitBit = ((m_bit >> 3) + m_maxKept) * 8;
  if (m_compression == 2) m_bit = (m_bit + 7) & ~uint64_t{7};  // rows begin on a byte
  if (m_compression == 3 && m_twoD) {
    // The tag bit after the end-of-line code: 1 for a one-dimensional row.
    if (m_bit >= m_endBit) return kEnded;
    const int tag = m_work[m_bit >> 3] >> (7 - (m_bit & 7)) & 1;
    ++m_bit;
    return tag ? DecodeRow1D() : DecodeRow2D();
  }
  return m_compression == 4 ? DecodeRow2D() : DecodeRow1D();
}

MlwCcittCompression::Result MlwCcittCompression::DecodeRow1D() {
  const int width = m_pixelsPerRow;
  int a0 = 0;
  int black = 0;
  int runs = 0;
  while (a0 < width) {
    long long run;
    const Result r = ReadRun(black, &run);
    if (r != kOk) return r;
    // The first row of a strip taken to have no end-of-line codes must fill the row exactly,
    // or it is not a row.
    if (m_noEol && m_rowsDecoded == 0 && a0 + run > width) return kInvalid;
    const int end = static_cast<int>(std::min<long long>(a0 + run, width));
    if (black) SetBlack(a0, end);
    a0 = end;
    // Zero-length runs could go on for ever without filling the row.
    if (++runs > width + 2) return kInvalid;
    if (m_twoD && !AddChange(a0)) return kInvalid;
    black ^= 1;
  }
  return kOk;
}

// Codes each change relative to the line above. a0 is how far the row is decoded and never moves
// back, so k only moves forward. At the start the threshold is -1, so that a reference change at
// pixel 0 still counts.
MlwCcittCompression::Result MlwCcittCompression::DecodeRow2D() {
  const int width = m_pixelsPerRow;
  const int* ref = m_reference;
  int a0 = 0;
  int black = 0;
  bool start = true;
  int k = 0;  // first reference entry beyond a0
  while (a0 < width) {
    int mode;
    Result r = ReadMode(&mode);
    if (r != kOk) return r;
    // b1: the first change on the reference line right of a0 to the colour opposite to the
    // current one (a change into black has an even index); b2 the change after it.
    const int threshold = start ? -1 : a0;
    while (k < m_referenceCount && ref[k] <= threshold) ++k;
    int j = k;
    // k may point to a change into the current colour; the next one then has the right parity.
    // With reference changes 4 and 9, a0 = 2 and black current, j goes from 0 to 1 and b1 is 9.
    if ((j & 1) != black) ++j;
    const int b1 = ref[j], b2 = ref[j + 1];
    start = false;
    // Pass mode carries the current colour on to b2. No change is stored and the colour isn't
    // switched, because the run goes on with the next mode.
    if (mode == kPass) {
      if (black) SetBlack(a0, b2);
      a0 = b2;
      continue;
    }
    // Two explicit runs follow, the current colour first and then the other, so the colour is the
    // same afterwards. Both are read before anything is painted or stored.
    if (mode == kHorizontal) {
      long long run1, run2;
      r = ReadRun(black, &run1);
      if (r != kOk) return r;
      r = ReadRun(!black, &run2);
      if (r != kOk) return r;
      const int a1 = static_cast<int>(std::min<long long>(a0 + run1, width));
      const int a2 = static_cast<int>(std::min<long long>(a1 + run2, width));
      SetBlack(black ? a0 : a1, black ? a1 : a2);
      if (!AddChange(a1) || !AddChange(a2)) return kInvalid;
      a0 = a2;
      continue;
    }
    // Vertical mode places the change up to 3 pixels either side of b1: with b1 at 10 and code 011
    // it falls at 11. One that would land left of a0 makes the row invalid.
    int a1 = b1 + mode;
    if (a1 < a0) return kInvalid;
    if (a1 > width) a1 = width;
    if (black) SetBlack(a0, a1);
    a0 = a1;
    if (!AddChange(a0)) return kInvalid;
    black ^= 1;
  }
  return kOk;
}
