// CCITT fax decoder: hand-coded rows of every mode and their splits, damaged and hostile
// code streams; fax files written by tiffcp, pamtotiff and Pillow compared with tifftopnm
// and with their source pictures, in both fill orders.
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "codecs/MlwCcittCompression.h"
#include "test_tiff_support.h"

namespace {

using namespace tifftest;

// A bit string ("0011 0101 ...", spaces ignored) as bytes, padded with 0 bits.
Bytes Bits(const std::string& s) {
  Bytes out;
  int n = 0;
  for (char c : s) {
    if (c != '0' && c != '1') continue;
    if (n % 8 == 0) out.push_back(0);
    if (c == '1') out.back() |= static_cast<unsigned char>(0x80 >> (n % 8));
    ++n;
  }
  return out;
}

Bytes Reversed(Bytes b) {
  for (unsigned char& c : b) {
    unsigned char r = 0;
    for (int i = 0; i < 8; ++i)
      if (c & (1 << i)) r |= static_cast<unsigned char>(0x80 >> i);
    c = r;
  }
  return b;
}

class Rows : public MlwCcittCompression {
 public:
  Rows(int width, int compression, int t4, int fillOrder, int rowsPerStrip)
      : MlwCcittCompression(width, compression, t4, fillOrder, rowsPerStrip), width_(width) {}
  void OutputRow(unsigned char* row) override {
    std::string r;
    for (int x = 0; x < width_; ++x) r += (row[x / 8] >> (7 - x % 8) & 1) ? '1' : '0';
    rows.push_back(r);
  }
  std::vector<std::string> rows;
  int width_;
};

struct Result {
  std::vector<std::string> rows;
  int valid;
  bool operator==(const Result& o) const { return rows == o.rows && valid == o.valid; }
};

Result DecodeStream(const Bytes& data, int width, int compression, int t4, int fillOrder, int rowsPerStrip,
                    size_t piece) {
  Rows d(width, compression, t4, fillOrder, rowsPerStrip);
  if (piece == 0) piece = data.size() ? data.size() : 1;
  for (size_t at = 0; at < data.size(); at += piece)
    d.Decompress(data.data() + at, static_cast<unsigned>(std::min(piece, data.size() - at)));
  return {d.rows, d.IsValid()};
}

const char* kEol = "000000000001 ";

struct CodeCase {
  std::string name;
  int width, compression, t4, rowsPerStrip;
  std::string bits;
  std::vector<std::string> rows;
  int valid;
};
void PrintTo(const CodeCase& c, std::ostream* os) { *os << c.name; }

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

std::vector<CodeCase> CodeCases() {
  const std::string eol = kEol;
  std::vector<CodeCase> v = {
      // Modified Huffman: rows begin on a byte; white 3, black 2, white 3; white 0, black 8.
      {"ModifiedHuffman", 8, 2, 0, 0, "1000 11 1000 000000  00110101 000101", {"00011000", "11111111"}, 1},
      {"Group3OneD", 8, 3, 0, 2, eol + "1000 11 1000" + eol + "00110101 000101", {"00011000", "11111111"}, 1},
      {"Group3FillBeforeEol",
       8,
       3,
       0,
       2,
       "0000" + eol + "1000 11 1000 0000000" + eol + "00110101 000101",
       {"00011000", "11111111"},
       1},
      // Ten 0 bits and a 1 are not an end-of-line code: the search goes on to the real one.
      {"TenZerosAreNoEol", 8, 3, 0, 1, "0000000000 1 10011 " + eol + "1000 11 1000", {"00011000"}, 1},
      {"NoEolNoRow", 8, 3, 0, 1, "0000000000 1 10011 10011", {}, 1},
      // No end-of-line code is looked for after the strip's last row.
      {"Group3LastRowWithoutEol", 8, 3, 0, 10, Repeat(eol + "10011", 10),
       std::vector<std::string>(10, "00000000"), 1},
      // Group 4: the line above the first row is all white, so vertical 0 gives a white row.
      {"Group4WhiteRows", 8, 4, 0, 0, "1 1 1", {"00000000", "00000000", "00000000"}, 1},
      // A row beginning black: horizontal white 0 black 3, then vertical 0 over a reference
      // line that begins black.
      {"Group4RowBeginsBlack", 8, 4, 0, 0, "001 00110101 10 1   1 1 1", {"11100000", "11100000"}, 0},
      // Pass mode extends white to b2, then vertical 0 ends the row.
      {"Group4PassThenVertical", 8, 4, 0, 0, "001 0111 10 1  0001 1", {"00111000", "00000000"}, 1},
      // Vertical codes of every offset over a reference line of changes at 3 and 6.
      {"Group4VerticalOffsets",
       10,
       4,
       0,
       0,
       "001 1000 10 1   011 010 1   000011 000010 1   010 011 1   0000010 0000011",
       {"0001110000", "0000100000", "0000001100", "0000011110", "0011111111"},
       1},
      // Horizontal runs reaching past the row's end are cut.
      {"Group4HorizontalCut", 8, 4, 0, 0, "001 1100 0010", {"00000111"}, 1},
      {"WhiteRunOf3000", 3000, 2, 0, 0, "000000011111 00110111 01011001", {std::string(3000, '0')}, 1},
      {"Group4HorizontalOf3000",
       3000,
       4,
       0,
       0,
       "001 000000011111 00110111 01011001 0000110111",
       {std::string(3000, '0')},
       0},  // the seven fill bits that follow are no mode code
      {"BlackRunWithMakeUp",
       100,
       2,
       0,
       0,
       "1011 0000001111 000100 0000100",
       {"0000" + std::string(73, '1') + std::string(23, '0')},
       1},
      // Group 3 two-dimensional: a one-dimensional row (tag 1) is the reference of the next
      // row (tag 0).
      {"Group3TwoD", 8, 3, 1, 2, eol + "1 0111 10 1000" + eol + "0 1 1 1", {"00111000", "00111000"}, 1},
      // An invalid code in the third row: two rows, nothing after, whatever follows.
      {"InvalidCodeInThirdRow", 8, 4, 0, 0, "1 1 0000001 1 1 1 1", {"00000000", "00000000"}, 0},
      // The end-of-block code after the last row stops the decoder without a row.
      {"EndOfBlock", 8, 4, 0, 0, "1 1" + eol + eol, {"00000000", "00000000"}, 0},
      // A white run longer than the row is cut, and the next row begins on the next byte.
      {"RunLongerThanRow", 8, 2, 0, 0, "11011 00110101 000  10011", {"00000000", "00000000"}, 1},
  };
  // Every pixel a change of colour, one- and two-dimensionally.
  {
    const int w = 1729;
    std::string row, pixels;
    for (int x = 0; x < w; ++x) {
      row += x % 2 ? "010 " : "000111 ";  // black 1, white 1
      pixels += x % 2 ? '1' : '0';
    }
    v.push_back({"AlternatingOneD", w, 3, 0, 2, eol + row + eol + row, {pixels, pixels}, 1});
    std::string g4;
    for (int x = 0; x < w - 1; x += 2) g4 += "001 000111 010 ";
    g4 += "001 000111 0000110111";  // the last white pixel, then black 0
    v.push_back({"AlternatingGroup4", w, 4, 0, 0, g4 + Repeat("1", w), {pixels, pixels}, 1});
  }
  return v;
}

class imagelib_ccitt_codes : public ::testing::TestWithParam<CodeCase> {};

TEST_P(imagelib_ccitt_codes, RowsAndEverySplit) {
  const CodeCase& c = GetParam();
  const Bytes data = Bits(c.bits);
  const Result whole = DecodeStream(data, c.width, c.compression, c.t4, 1, c.rowsPerStrip, 0);
  EXPECT_EQ(whole.rows, c.rows);
  if (c.valid >= 0) {
    EXPECT_EQ(whole.valid, c.valid);
  }
  for (size_t piece : {size_t{1}, size_t{2}, size_t{3}, size_t{5}})
    EXPECT_TRUE(DecodeStream(data, c.width, c.compression, c.t4, 1, c.rowsPerStrip, piece) == whole)
        << "pieces of " << piece;
  for (size_t at = 1; at < data.size(); ++at) {
    Rows d(c.width, c.compression, c.t4, 1, c.rowsPerStrip);
    d.Decompress(data.data(), static_cast<unsigned>(at));
    d.Decompress(data.data() + at, static_cast<unsigned>(data.size() - at));
    ASSERT_TRUE((Result{d.rows, d.IsValid()} == whole)) << "split at " << at;
  }
  // The other fill order reads every byte the other way round.
  EXPECT_TRUE(DecodeStream(Reversed(data), c.width, c.compression, c.t4, 2, c.rowsPerStrip, 0) == whole);
  EXPECT_TRUE(DecodeStream(Reversed(data), c.width, c.compression, c.t4, 2, c.rowsPerStrip, 1) == whole);
}

INSTANTIATE_TEST_SUITE_P(imagelib_ccitt, imagelib_ccitt_codes, ::testing::ValuesIn(CodeCases()),
                         [](const auto& info) { return info.param.name; });

// A piece that ends between a horizontal code and its runs delivers nothing of that row; the
// row comes complete with the next piece.
TEST(imagelib_ccitt, RowIsDecodedAgainWhenItsPieceEnds) {
  const Bytes data = Bits("1 1 1 1 1 001  1100 0010");  // five white rows fill the first byte
  Rows d(8, 4, 0, 1, 0);
  d.Decompress(data.data(), 1);
  EXPECT_EQ(d.rows.size(), 5u);
  EXPECT_EQ(d.KeptBytes(), 1u);  // the sixth row's code, kept to be decoded again
  d.Decompress(data.data() + 1, 1);
  ASSERT_EQ(d.rows.size(), 6u);
  EXPECT_EQ(d.rows[5], "00000111");
}

// A first piece of one byte for Group 3 completes no end-of-line code: nothing is delivered.
TEST(imagelib_ccitt, FirstByteOfGroup3DeliversNothing) {
  const Bytes data = Bits(std::string(kEol) + "10011");
  Rows d(8, 3, 0, 1, 1);
  d.Decompress(data.data(), 1);
  EXPECT_TRUE(d.rows.empty());
  d.Decompress(data.data() + 1, static_cast<unsigned>(data.size() - 1));
  EXPECT_EQ(d.rows.size(), 1u);
}

// Hostile code streams: zero-length runs and modes that add changes without moving, runs
// that never end, fill that never ends. Nothing is written outside the arrays, the kept
// bytes stay bounded and the decoder stops.
TEST(imagelib_ccitt, HostileStreamsStopTheDecoder) {
  struct Case {
    const char* name;
    int width, compression;
    std::string bits;
    size_t rows;
  } cases[] = {
      {"ZeroLengthRunsOneD", 8, 2, Repeat("00110101 0000110111 ", 200), 0},
      {"ZeroLengthRunsGroup3TwoD", 8, 3, std::string(kEol) + "1" + Repeat("00110101 0000110111 ", 200), 0},
      {"HorizontalZeroRuns", 8, 4, Repeat("001 00110101 0000110111 ", 200), 0},
      // After a pass to 5, vertical -3 from b1 = 6 would put a1 before a0.
      {"VerticalBeforeA0", 8, 4, "001 0111 10 001 000111 010 1  0001 0000010 1 1 1", 1},
      {"EndlessMakeUp", 8, 2, Repeat("000000011111 ", 2000), 0},
      // A run that does end, but only after more make-up codes than a row's bound: refused
      // whole and in every split alike (found by the fuzz target).
      {"MakeUpsBeyondTheRowBound", 8, 2, Repeat("000000011111 ", 80) + "00110101", 0},
      {"EndlessMakeUpWide", 1729, 4, "001" + Repeat("000000011111 ", 5000), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes data = Bits(c.bits);
    for (size_t piece : {size_t{0}, size_t{1}, size_t{7}}) {
      Rows d(c.width, c.compression, 1, 1, 0);
      if (piece == 0) piece = data.size();
      for (size_t at = 0; at < data.size(); at += piece)
        d.Decompress(data.data() + at, static_cast<unsigned>(std::min(piece, data.size() - at)));
      EXPECT_EQ(d.rows.size(), c.rows);
      EXPECT_LE(d.KeptBytes(), static_cast<unsigned>((c.width + 2) * 4 + 64 + 2));
      EXPECT_EQ(d.IsValid(), 0);
    }
  }
}

// The end-of-line search keeps its count between pieces: a megabyte of fill bits in small
// pieces keeps at most one byte and takes no longer than in one piece.
TEST(imagelib_ccitt, EolSearchDoesNotRescan) {
  const Bytes zeros(1 << 20, 0);
  Rows d(1728, 3, 0, 1, 0);
  const auto start = std::chrono::steady_clock::now();
  for (size_t at = 0; at < zeros.size(); at += 64) {
    d.Decompress(zeros.data() + at, 64);
    ASSERT_LE(d.KeptBytes(), 1u);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(seconds, 5.0);
  const Bytes rest = Bits(std::string(kEol) + "010011011 00110101");  // a white row of 1728
  d.Decompress(rest.data(), static_cast<unsigned>(rest.size()));
  EXPECT_EQ(d.IsValid(), 1);
  EXPECT_EQ(d.rows.size(), 1u);
}

TEST(imagelib_ccitt, BadParametersGiveAnInvalidDecoder) {
  for (int compression : {0, 1, 5}) {
    Rows d(8, compression, 0, 1, 0);
    EXPECT_EQ(d.IsValid(), 0) << compression;
  }
  Rows zero(0, 4, 0, 1, 0);
  EXPECT_EQ(zero.IsValid(), 0);
  const Bytes one = Bits("1");
  zero.Decompress(one.data(), 1);
  EXPECT_TRUE(zero.rows.empty());
}

// --- fax files written by the tools ------------------------------------------------------------------

// Pictures with extreme runs, as PBM.
fs::path WriteExtreme(const fs::path& dir, const std::string& kind, int w, int h) {
  auto p = dir / (kind + ".pbm");
  std::ofstream o(p, std::ios::binary);
  o << "P4\n" << w << " " << h << "\n";
  uint32_t s = 7;
  for (int y = 0; y < h; ++y) {
    std::vector<unsigned char> row(size_t((w + 7) / 8), 0);
    for (int x = 0; x < w; ++x) {
      bool black = false;
      if (kind == "black") black = true;
      if (kind == "alternating") black = (x + y) % 2 == 1;
      if (kind == "corners") black = (x == 0 || x == w - 1) && (y == 0 || y == h - 1);
      if (kind == "random") {
        s = s * 1103515245u + 12345u;
        black = (s >> 16) % 3 == 0;
      }
      if (black) row[size_t(x / 8)] |= static_cast<unsigned char>(0x80 >> (x % 8));
    }
    o.write(reinterpret_cast<const char*>(row.data()), std::streamsize(row.size()));
  }
  return p;
}

struct FaxCase {
  std::string name;
  std::string picture;
  int width;
  std::string command;  // {src} -> {out}
};
void PrintTo(const FaxCase& c, std::ostream* os) { *os << c.name; }

std::vector<FaxCase> FaxCases() {
  std::vector<FaxCase> v;
  for (const char* picture : {"white", "black", "alternating", "corners", "random"})
    for (int w : {1728, 1729, 13})
      for (const char* coding : {"g3", "g3:2d", "g3:fill", "g3:2d:fill", "g4"})
        for (const char* order : {"", "-f lsb2msb"}) {
          std::string name = std::string(picture) + std::to_string(w) + "_" + coding + (*order ? "_lsb" : "");
          for (char& ch : name)
            if (ch == ':') ch = '_';
          v.push_back({name, picture, w,
                       std::string("pamtotiff {src} > {a} && tiffcp -r 5 -c ") + coding + " " + order +
                           " {a} {out}"});
        }
  // Modified Huffman (compression 2), written by Pillow: BlackIsZero, and WhiteIsZero from the
  // inverted picture with the photometric set afterwards.
  const std::string pil =
      "/usr/bin/python3 -c \"import sys; from PIL import Image; "
      "Image.open(sys.argv[1]).save(sys.argv[2], compression='tiff_ccitt')\"";
  for (const char* picture : {"random", "corners", "alternating"})
    for (int w : {1728, 13}) {
      v.push_back(
          {std::string("ModifiedHuffman_") + picture + std::to_string(w), picture, w, pil + " {src} {out}"});
      v.push_back({std::string("ModifiedHuffmanWhiteIsZero_") + picture + std::to_string(w), picture, w,
                   "pnminvert {src} > {a}.pbm && " + pil + " {a}.pbm {out} && tiffset -s 262 0 {out}"});
    }
  return v;
}

class imagelib_ccitt_tools : public ::testing::TestWithParam<FaxCase> {};

TEST_P(imagelib_ccitt_tools, SameAsTifftopnmAndTheSource) {
  const FaxCase& c = GetParam();
  TW_REQUIRE_TOOL("tiffcp");
  TW_REQUIRE_TOOL("tifftopnm");
  if (c.name.rfind("ModifiedHuffman", 0) == 0 &&
      !RunCommand("/usr/bin/python3 -c 'import PIL' 2>/dev/null")) {
    if (tw_testing::RunningInCI()) FAIL() << "python3-pil missing";
    GTEST_SKIP() << "python3-pil missing";
  }
  auto dir = tw_testing::ScratchDir("ccitt_tools_" + c.name);
  auto src = WriteExtreme(dir, c.picture, c.width, 11);
  ASSERT_TRUE(RunIn(dir, c.command, src)) << c.command;
  Bytes tiff = tw_testing::ReadFileBytes(dir / "out.tif");
  Recording r = Decode(tiff);
  ASSERT_TRUE(r.header);
  EXPECT_EQ(r.depth, 1);
  // libtiff's one-dimensional decoder runs out of room for the runs of some rows that change
  // colour at every pixel ("Buffer overflow"), and tifftopnm then shows other rows; there
  // the source picture alone is the reference.
  const bool libtiffOverflows = RunCommand("tifftopnm " + ShellQuote((dir / "out.tif").string()) +
                                           " 2>&1 >/dev/null | grep -q 'Buffer overflow'");
  if (!libtiffOverflows) ExpectMatchesTifftopnm(r, dir / "out.tif", dir);
  EXPECT_TRUE(!libtiffOverflows || c.picture == "alternating") << "tifftopnm failed on " << c.name;
  // And the source picture itself.
  Pnm source = ParsePnm(tw_testing::ReadFileBytes(src));
  ExpectSameAs(r, source, "source");
  ExpectSameForEverySplit(tiff, r, 128);
}

INSTANTIATE_TEST_SUITE_P(imagelib_ccitt, imagelib_ccitt_tools, ::testing::ValuesIn(FaxCases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
