// LZW decoder, GIF and TIFF forms: code tables, width changes, full tables, bad codes,
// any split of the input, and streams made by tools we did not write.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "codecs/MlwLzw.h"
#include "test_lzw_collect.h"
#include "test_lzw_encoder.h"
#include "tw_testing/corpus.h"
#include "tw_testing/tools.h"

namespace {

using Bytes = std::vector<unsigned char>;

using lzwtest::Collect;

// Feeds the whole stream in one call. The result holds complete rows only, so a tail shorter than
// rowLength is missing from it; a rowLength of 1 makes every decoded byte visible. The two state
// pointers may be null.
Bytes DecodeAll(const Bytes& stream, int rowLength, int mode, int minCodeSize, int* valid = nullptr,
                int* end = nullptr) {
  Collect d(rowLength, mode, minCodeSize);
  d.Decompress(stream.data(), static_cast<unsigned>(stream.size()));
  if (valid) *valid = d.IsValid();
  if (end) *end = d.IsEnd();
  return d.out;
}

// Packs codes at widths given case by case, independent of the decoder's own bookkeeping.
Bytes PackWithWidths(const std::vector<int>& codes, const std::vector<int>& widths, bool tiff) {
  // Codes and widths run in parallel, so widths needs at least as many elements as codes.
  Bytes out;
  uint64_t acc = 0;
  int count = 0;
  for (size_t i = 0; i < codes.size(); ++i) {
    int w = widths[i];
    if (tiff) {
      // TIFF order puts the first code in the top bits. Bits already written stay in acc above
      // count, and the cast to unsigned char cuts them off. 256 then 65 at 9 bits give 0x80, 0x10
      // and, from the two bits left over, 0x40.
      acc = (acc << w) | static_cast<uint64_t>(codes[i]);
      count += w;
      while (count >= 8) {
        out.push_back(static_cast<unsigned char>(acc >> (count - 8)));
        count -= 8;
      }
    } else {
      // GIF order puts the first code in the low bits. 4, 1, 6, 5 at 3 bits give 0x8C, 0x0B: the
      // first byte holds 4, 1 and the low two bits of 6.
      acc |= static_cast<uint64_t>(codes[i]) << count;
      count += w;
      while (count >= 8) {
        out.push_back(static_cast<unsigned char>(acc));
        acc >>= 8;
        count -= 8;
      }
    }
  }
  // The last partial byte is filled with zero bits, at its low end for TIFF and at its high end
  // for GIF.
  if (count > 0) out.push_back(static_cast<unsigned char>(tiff ? acc << (8 - count) : acc));
  return out;
}

// One code stream with the bytes and final state expected of it. A valid of 0 means a bad code
// stopped the decoder; an end of 1 means it met the end code.
struct CodeCase {
  std::string name;
  int minCodeSize;
  std::vector<int> codes;
  Bytes output;
  int valid;
  int end;
};
// GoogleTest finds this by argument lookup and prints the case name on a failure instead of the
// raw bytes of the struct.
void PrintTo(const CodeCase& c, std::ostream* os) { *os << c.name; }

// With minimum code size 2 the roots are 0 to 3, 4 clears, 5 ends and 6 is the first entry. In
// RootsAndEntries, 0, 1, 2, 3 define 6 = (0,1), 7 = (1,2) and 8 = (2,3), so the codes 6 and 8 give
// 0, 1, 2, 3 again. The first code after a clear defines nothing, which is why a 6 directly after
// a clear has no meaning.
std::vector<CodeCase> GifCodeCases() {
  return {
      // 6 is the code about to be defined: the previous string plus its own first byte.
      {"NextFreeCodeRepeatsPrevious", 2, {4, 1, 6, 5}, {1, 1, 1}, 1, 1},
      {"EntryDefinedByNextFreeIsUsable", 2, {4, 1, 6, 6, 5}, {1, 1, 1, 1, 1}, 1, 1},
      {"NoLeadingClear", 2, {1, 6, 6, 5}, {1, 1, 1, 1, 1}, 1, 1},
      {"RootsAndEntries", 2, {4, 0, 1, 2, 3, 6, 8, 5}, {0, 1, 2, 3, 0, 1, 2, 3}, 1, 1},
      // After a clear the old entry 6 (1,2) is gone; 6 is again the next free code.
      {"ClearMidByteResetsTable", 2, {4, 1, 2, 4, 3, 6, 5}, {1, 2, 3, 3, 3}, 1, 1},
      {"CodeBeyondTableStops", 2, {4, 1, 7, 1, 1}, {1}, 0, 0},
      {"NextFreeWithoutPreviousStops", 2, {4, 6, 1}, {}, 0, 0},
      {"NextFreeRightAfterClearStops", 2, {4, 1, 2, 4, 6}, {1, 2}, 0, 0},
      {"DataAfterEndIgnored", 2, {4, 1, 5, 2, 2, 3}, {1}, 1, 1},
      {"ClearOnlyThenEnd", 2, {4, 4, 5}, {}, 1, 1},
      {"MinimumCodeSizeOne", 1, {2, 1, 0, 4, 5, 3}, {1, 0, 1, 0, 0, 1}, 1, 1},
      {"MinimumCodeSizeEight", 8, {256, 'a', 'b', 258, 260, 257}, {'a', 'b', 'a', 'b', 'a', 'b', 'a'}, 1, 1},
  };
}

class imagelib_lzw_codes : public ::testing::TestWithParam<CodeCase> {};

// Rows of one byte let the output be compared up to the exact code where decoding stops. The
// one-byte calls force codes that straddle bytes to be carried from call to call.
TEST_P(imagelib_lzw_codes, DecodeWholeAndByteByByte) {
  const auto& c = GetParam();
  Bytes stream = lzwtest::PackCodes(c.codes, c.minCodeSize, false);
  int valid = -1, end = -1;
  EXPECT_EQ(DecodeAll(stream, 1, MlwLzw::kGif, c.minCodeSize, &valid, &end), c.output);
  EXPECT_EQ(valid, c.valid);
  EXPECT_EQ(end, c.end);

  Collect d(1, MlwLzw::kGif, c.minCodeSize);
  for (unsigned char b : stream) d.Decompress(&b, 1);
  EXPECT_EQ(d.out, c.output);
  // Once stopped, later data is ignored.
  d.Decompress(stream.data(), static_cast<unsigned>(stream.size()));
  // Each listed case either ends or turns invalid, so replaying the stream must add nothing. A
  // case that did neither would be exempt, since its decoder may still take data.
  if (!c.valid || c.end) {
    EXPECT_EQ(d.out, c.output);
  }
}

// The case name becomes part of the test name, so it must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(imagelib_lzw, imagelib_lzw_codes, ::testing::ValuesIn(GifCodeCases()),
                         [](const auto& info) { return info.param.name; });

TEST(imagelib_lzw_gif, WidthGrowsWhenEntriesSixAndSevenAreDefined) {
  // codes 4 (clear), 1, 6, 6: entry 6 comes with the third code, entry 7 with the fourth.
  Collect d(1, MlwLzw::kGif, 2);
  Bytes s = PackWithWidths({4, 1, 6, 5}, {3, 3, 3, 3}, false);
  d.Decompress(s.data(), 1);  // 8 bits: clear and 1 complete, 6 not yet
  EXPECT_EQ(d.GetCodeWidth(), 3);
  EXPECT_EQ(d.GetNextFreeCode(), 6);
  // The rest of the stream completes 6, which defines entry 6, and then 5, which ends the stream
  // and defines nothing. Next free is therefore 7, still within 3 bits.
  d.Decompress(s.data() + 1, static_cast<unsigned>(s.size() - 1));
  EXPECT_EQ(d.IsEnd(), 1);
  EXPECT_EQ(d.GetNextFreeCode(), 7);
  EXPECT_EQ(d.GetCodeWidth(), 3);
  // The next code, read at 3 bits, defines entry 7 and makes the width 4.
  Collect e(1, MlwLzw::kGif, 2);
  // The end code is packed at 4 bits because entry 7 moves next free to 8, the first value that 3
  // bits can't hold.
  Bytes t = PackWithWidths({4, 1, 6, 6, 5}, {3, 3, 3, 3, 4}, false);
  e.Decompress(t.data(), static_cast<unsigned>(t.size()));
  EXPECT_EQ(e.GetNextFreeCode(), 8);
  EXPECT_EQ(e.GetCodeWidth(), 4);
  EXPECT_EQ(e.IsEnd(), 1);
}

// clear, 'A', then every code the next free one: strings of 1, 2, 3, ... 'A's. The widths are
// written out from the formats' rules: GIF grows at next free 512/1024/2048, TIFF at
// 511/1023/2047.
struct RunStream {
  // A packed stream and the number of 'A's its run codes decode to.
  Bytes stream;
  size_t bytes;
};
// The code at index i of the run gives i 'A's: 'A' itself one, 258 two, 300 forty-four. A lastCode
// of 300 thus gives 44 * 45 / 2 = 990 bytes. Output of extraCodes is not part of that count, so
// callers add it themselves.
RunStream ARuns(int lastCode, bool tiff, std::vector<int> extraCodes = {}) {
  std::vector<int> codes{256, 'A'};
  for (int c = 258; c <= lastCode; ++c) codes.push_back(c);
  size_t bytes = 0;
  for (size_t i = 1; i < codes.size(); ++i) bytes += i;
  for (int c : extraCodes) codes.push_back(c);
  codes.push_back(257);
  std::vector<int> widths;
  int nextFree = 258;
  // Each width is taken before nextFree moves, because a code is read at the width set by the
  // entries defined before it. The clear and the 'A' define nothing, hence the start at index 2.
  // nextFree stops at 4096 for GIF and 4095 for TIFF, and a clear among extraCodes does not reset
  // it.
  for (size_t i = 0; i < codes.size(); ++i) {
    int w;
    if (tiff)
      w = nextFree < 511 ? 9 : nextFree < 1023 ? 10 : nextFree < 2047 ? 11 : 12;
    else
      w = nextFree < 512 ? 9 : nextFree < 1024 ? 10 : nextFree < 2048 ? 11 : 12;
    widths.push_back(w);
    if (i >= 2 && nextFree < (tiff ? 4095 : 4096)) ++nextFree;
  }
  return {PackWithWidths(codes, widths, tiff), bytes};
}

class imagelib_lzw_width : public ::testing::TestWithParam<std::tuple<int, int>> {};

// The end code comes right after the last entry, so a width that changes one code early or late
// misreads it and IsEnd stays 0.
TEST_P(imagelib_lzw_width, EndCodeReadAtTheRightWidth) {
  auto [mode, last] = GetParam();
  bool tiff = mode == MlwLzw::kTiff;
  RunStream r = ARuns(last, tiff);
  Collect d(64, mode, 8);
  d.Decompress(r.stream.data(), static_cast<unsigned>(r.stream.size()));
  EXPECT_EQ(d.IsValid(), 1);
  EXPECT_EQ(d.IsEnd(), 1);
  // Only whole rows of 64 come out: the 990 bytes of the run up to 300 give 15 rows, or 960 bytes.
  EXPECT_EQ(d.out, Bytes(r.bytes / 64 * 64, 'A'));
}

// The values lie on both sides of each width change: TIFF widens once 510, 1022 and 2046 are
// defined, GIF once 511, 1023 and 2047 are. 4094 and 4095 reach the full table, while 300 stays
// well inside 9 bits.
INSTANTIATE_TEST_SUITE_P(imagelib_lzw, imagelib_lzw_width,
                         ::testing::Combine(::testing::Values(int(MlwLzw::kGif), int(MlwLzw::kTiff)),
                                            ::testing::Values(300, 509, 510, 511, 512, 1021, 1022, 1023, 1024,
                                                              2045, 2046, 2047, 2048, 4094, 4095)));

// Both modes get the same codes, whose 253 entries 258 to 510 leave next free at 511. That reaches
// TIFF's limit of 512 - 1 but not GIF's limit of 512.
TEST(imagelib_lzw_tiff, WidthIsTenOnceEntry510IsDefined) {
  RunStream r = ARuns(510, true);
  Collect d(1, MlwLzw::kTiff, 8);
  d.Decompress(r.stream.data(), static_cast<unsigned>(r.stream.size()));
  EXPECT_EQ(d.GetNextFreeCode(), 511);
  EXPECT_EQ(d.GetCodeWidth(), 10);
  RunStream g = ARuns(510, false);
  Collect e(1, MlwLzw::kGif, 8);
  e.Decompress(g.stream.data(), static_cast<unsigned>(g.stream.size()));
  EXPECT_EQ(e.GetNextFreeCode(), 511);
  EXPECT_EQ(e.GetCodeWidth(), 9);
}

TEST(imagelib_lzw_gif, FullTableKeepsDecodingUntilClear) {
  // Table full at 4096: more 12-bit codes decode without entries, then a clear resets.
  std::vector<int> extra{'B', 4095, 300, 256, 'C', 258};
  // Only the byte count of this run is used. Its widths don't follow the clear inside extra, so
  // the stream that gets decoded is packed below.
  RunStream r = ARuns(4095, false, extra);
  // After the clear: 'C' at 9 bits, 258 at 9 bits, end at 9 bits. Repack that tail.
  std::vector<int> codes{256, 'A'};
  for (int c = 258; c <= 4095; ++c) codes.push_back(c);
  std::vector<int> widths{9, 9};
  int nextFree = 258;
  for (size_t i = 2; i < codes.size(); ++i) {
    widths.push_back(nextFree < 512 ? 9 : nextFree < 1024 ? 10 : nextFree < 2048 ? 11 : 12);
    ++nextFree;
  }
  // With next free at 4096 these codes add no entries, and the width stays 12 up to and including
  // the clear itself.
  for (int c : std::vector<int>{'B', 4095, 300, 256}) {
    codes.push_back(c);
    widths.push_back(12);
  }
  for (int c : std::vector<int>{'C', 258, 257}) {
    codes.push_back(c);
    widths.push_back(9);
  }
  Bytes s = PackWithWidths(codes, widths, false);
  Collect d(1, MlwLzw::kGif, 8);
  d.Decompress(s.data(), static_cast<unsigned>(s.size()));
  EXPECT_EQ(d.IsValid(), 1);
  EXPECT_EQ(d.IsEnd(), 1);
  // The run is 'A' plus the 3838 codes 258 to 4095, so 3839 * 3840 / 2 = 7370880 bytes come before
  // the 'B'.
  size_t runBytes = r.bytes;
  // 'B', 4095 (3839 'A's), 300 (44 'A's), then after the clear 'C' and 258 ("CC").
  ASSERT_EQ(d.out.size(), runBytes + 1 + 3839 + 44 + 1 + 2);
  size_t i = runBytes;
  EXPECT_EQ(d.out[i], 'B');
  EXPECT_EQ(Bytes(d.out.begin() + long(i) + 1, d.out.begin() + long(i) + 1 + 3839 + 44),
            Bytes(3839 + 44, 'A'));
  EXPECT_EQ(Bytes(d.out.end() - 3, d.out.end()), Bytes(3, 'C'));
  // After the clear 'C' defines nothing and 258 defines itself, so next free goes from 258 to 259.
  // Had the clear been missed, it would still be 4096.
  EXPECT_EQ(d.GetNextFreeCode(), 259);
}

TEST(imagelib_lzw_tiff, Code4095IsDecodedOnceButNeverDefined) {
  // 4095 arrives as the code about to be defined: decoded, not added. A second 4095 then
  // names nothing and stops the decoder; 4094 is still fine.
  {
    // The run's last code, 4095, gives 3839 'A's without taking a table slot. 4094 was defined
    // before it and adds its 3838.
    RunStream r = ARuns(4095, true, {4094});
    Collect d(1, MlwLzw::kTiff, 8);
    d.Decompress(r.stream.data(), static_cast<unsigned>(r.stream.size()));
    EXPECT_EQ(d.IsValid(), 1);
    EXPECT_EQ(d.IsEnd(), 1);
    EXPECT_EQ(d.GetNextFreeCode(), 4095);
    EXPECT_EQ(d.out.size(), r.bytes + 3838);
  }
  {
    // The output must end exactly with the run: the second 4095 gives no bytes, and the end code
    // behind it is not acted on, since the decoder has already stopped.
    RunStream r = ARuns(4095, true, {4095});
    Collect d(1, MlwLzw::kTiff, 8);
    d.Decompress(r.stream.data(), static_cast<unsigned>(r.stream.size()));
    EXPECT_EQ(d.IsValid(), 0);
    EXPECT_EQ(d.out.size(), r.bytes);
  }
}

TEST(imagelib_lzw, StringsCrossRowBoundaries) {
  Bytes data = lzwtest::TestPixels(1000, 3);
  Bytes s = lzwtest::Encode(data, 3);
  // Lengths that don't divide 1000 lose their tail: 7 gives 142 rows and drops 6 bytes, 999 gives
  // one row and drops one byte. 1 and 1000 lose nothing.
  for (int rowLength : {1, 7, 64, 999, 1000}) {
    Collect d(rowLength, MlwLzw::kGif, 3);
    d.Decompress(s.data(), static_cast<unsigned>(s.size()));
    size_t whole = data.size() / static_cast<size_t>(rowLength) * static_cast<size_t>(rowLength);
    EXPECT_EQ(d.out, Bytes(data.begin(), data.begin() + static_cast<long>(whole))) << rowLength;
    EXPECT_EQ(d.rows, static_cast<int>(data.size() / static_cast<size_t>(rowLength)));
  }
}

TEST(imagelib_lzw, BadParametersGiveAnInvalidDecoderThatEmitsNothing) {
  // The stream itself is good for size 2, so an empty result comes from the parameters alone.
  // Calling Decompress on such a decoder must be harmless.
  Bytes s = lzwtest::Encode(lzwtest::TestPixels(100, 2), 2);
  // 12 is the smallest size refused from above: its first codes would need 13 bits, and LZW codes
  // in both formats stop at 12. The next test covers 11 as a size that works.
  for (auto [rowLength, minCodeSize] :
       std::vector<std::pair<int, int>>{{0, 2}, {-5, 2}, {10, 0}, {10, -1}, {10, 12}, {10, 30}}) {
    for (int mode : {int(MlwLzw::kGif), int(MlwLzw::kTiff)}) {
      Collect d(rowLength, mode, minCodeSize);
      EXPECT_EQ(d.IsValid(), 0) << rowLength << " " << minCodeSize;
      d.Decompress(s.data(), static_cast<unsigned>(s.size()));
      EXPECT_TRUE(d.out.empty());
    }
  }
}

// Code sizes 9 to 11 (GIF files that use them for 8-bit indexes): streams of byte values
// decode as with size 8; a root above 255 names no byte and stops the decoder there.
TEST(imagelib_lzw, CodeSizesAboveEightDecodeByteValues) {
  // 3000 bytes are exactly 30 rows of 100, so the output can be compared with the input as a
  // whole.
  const Bytes pixels = lzwtest::TestPixels(3000, 8);
  for (int size : {9, 10, 11}) {
    SCOPED_TRACE(size);
    const Bytes s = lzwtest::Encode(pixels, size);
    Collect d(100, MlwLzw::kGif, size);
    ASSERT_EQ(d.IsValid(), 1);
    d.Decompress(s.data(), static_cast<unsigned>(s.size()));
    EXPECT_TRUE(d.out == pixels);
    const int clear = 1 << size;
    // Two rows of byte values, then the root 256.
    std::vector<int> codes = {clear};
    // 200 values fill two rows exactly. Both are out before the root 256 stops the decoder, and
    // the 7 behind it must not start a third.
    for (int i = 0; i < 200; ++i) codes.push_back(i % 256);
    codes.push_back(256);
    codes.push_back(7);
    Collect stop(100, MlwLzw::kGif, size);
    const Bytes packed = lzwtest::PackCodes(codes, size, false);
    stop.Decompress(packed.data(), static_cast<unsigned>(packed.size()));
    EXPECT_EQ(stop.rows, 2);
    EXPECT_EQ(stop.IsValid(), 0);
  }
}

// Parameters of one encoder and decoder round trip. clearWhenFull goes to the encoder and chooses
// between a clear at a full table and carrying on with that table.
struct SplitCase {
  int mode;
  int minCodeSize;
  bool clearWhenFull;
};
void PrintTo(const SplitCase& c, std::ostream* os) {
  *os << (c.mode ? "tiff" : "gif") << " min " << c.minCodeSize
      << (c.clearWhenFull ? " clears" : " full table");
}

class imagelib_lzw_splits : public ::testing::TestWithParam<SplitCase> {};

TEST_P(imagelib_lzw_splits, AnySplitGivesTheSameRows) {
  const auto& c = GetParam();
  bool tiff = c.mode == MlwLzw::kTiff;
  lzwtest::EncodeOptions opt;
  opt.tiff = tiff;
  opt.clearWhenFull = c.clearWhenFull;
  int bits = c.minCodeSize;
  // 60000 bytes make 200 full rows of 300, so no tail is lost and the output must equal data. The
  // seed mixes size and mode so that the cases differ in content.
  Bytes data = lzwtest::TestPixels(60000, bits, static_cast<uint32_t>(bits * 7 + c.mode));
  Bytes s = lzwtest::Encode(data, c.minCodeSize, opt);
  const int rowLength = 300;
  EXPECT_EQ(DecodeAll(s, rowLength, c.mode, c.minCodeSize), data);
  for (size_t piece : {1u, 2u, 3u, 5u, 255u, 4096u}) {
    Collect d(rowLength, c.mode, c.minCodeSize);
    for (size_t at = 0; at < s.size(); at += piece)
      d.Decompress(s.data() + at, static_cast<unsigned>(std::min(piece, s.size() - at)));
    ASSERT_EQ(d.out, data) << "pieces of " << piece;
    EXPECT_EQ(d.IsEnd(), 1);
  }
  // Irregular pieces, and empty ones in between.
  Collect d(rowLength, c.mode, c.minCodeSize);
  size_t at = 0;
  uint32_t r = 7;
  while (at < s.size()) {
    // The piece length comes from the top byte of the generator, modulo 17, so it runs from 0 to
    // 16. A length of 0 makes an empty call, which must not disturb a half-read code.
    r = r * 1664525u + 1013904223u;
    size_t n = std::min<size_t>((r >> 24) % 17, s.size() - at);
    d.Decompress(s.data() + at, static_cast<unsigned>(n));
    at += n;
  }
  EXPECT_EQ(d.out, data);
}

INSTANTIATE_TEST_SUITE_P(imagelib_lzw, imagelib_lzw_splits,
                         ::testing::Values(SplitCase{MlwLzw::kGif, 2, true}, SplitCase{MlwLzw::kGif, 4, true},
                                           SplitCase{MlwLzw::kGif, 8, true},
                                           SplitCase{MlwLzw::kGif, 8, false},
                                           SplitCase{MlwLzw::kGif, 1, true},
                                           SplitCase{MlwLzw::kTiff, 8, true},
                                           SplitCase{MlwLzw::kTiff, 8, false}));

TEST(imagelib_lzw_corpus, RawGifStreamsGiveTheirIndexes) {
  TW_REQUIRE_CORPUS("gif");
  int found = 0;
  for (auto& e : std::filesystem::directory_iterator(tw_testing::CorpusDir() / "gif")) {
    std::string name = e.path().filename().string();
    const std::string suffix = ".indexes.giflzw";
    // The name must be longer than the suffix before compare may look at its tail, otherwise the
    // subtraction would wrap.
    if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    ++found;
    Bytes file = tw_testing::ReadFileBytes(e.path());
    // Dropping the 7 characters of ".giflzw" leaves the name of the file with the expected
    // indexes, which lies beside the stream.
    Bytes expected = tw_testing::ReadFileBytes(e.path().parent_path() / name.substr(0, name.size() - 7));
    // The first byte is the minimum code size and the codes follow it, so an empty file has to
    // fail before begin() + 1 is formed.
    ASSERT_GE(file.size(), 1u);
    Bytes stream(file.begin() + 1, file.end());
    int valid = 0, end = 0;
    EXPECT_EQ(DecodeAll(stream, 1, MlwLzw::kGif, file[0], &valid, &end), expected) << name;
    EXPECT_EQ(valid, 1) << name;
    EXPECT_EQ(end, 1) << name;
    // Same rows when the stream comes 13 bytes at a time with rows of the picture's size.
    Collect d(160, MlwLzw::kGif, file[0]);
    for (size_t at = 0; at < stream.size(); at += 13)
      d.Decompress(stream.data() + at, static_cast<unsigned>(std::min<size_t>(13, stream.size() - at)));
    EXPECT_EQ(d.out,
              Bytes(expected.begin(), expected.begin() + static_cast<long>(expected.size() / 160 * 160)));
  }
  // Without this lower bound a folder with no matching files would pass with nothing tested.
  EXPECT_GE(found, 3);
}

// --- against a plain model of the format -------------------------------------------------

// The decoder as the formats describe it, one whole string per table entry and one bit at a
// time: what the decoder must give for any code stream, good or bad.
struct ModelResult {
  // The output is every byte decoded, not cut to rows, so callers round it down to whole rows
  // before comparing. width and nextFree are the values at the moment decoding stopped.
  Bytes out;
  int valid = 1, end = 0, width = 0, nextFree = 0;
};
ModelResult ModelDecode(const Bytes& s, int mode, int minCodeSize) {
  const bool tiff = mode == MlwLzw::kTiff;
  const int clear = 1 << minCodeSize, early = tiff ? 1 : 0;
  // The slots of the clear and end codes stay empty. Both codes are handled before any lookup, so
  // those slots are not read.
  std::vector<Bytes> table(4096);
  for (int i = 0; i < clear; ++i) table[size_t(i)] = {static_cast<unsigned char>(i)};
  ModelResult r;
  int width = minCodeSize + 1, nextFree = clear + 2, prev = -1;
  size_t bit = 0;
  const size_t bits = s.size() * 8;
  // A code is read only when all its bits are there, so padding or a cut-off last code is dropped
  // without making the stream invalid.
  while (bit + size_t(width) <= bits) {
    int code = 0;
    for (int j = 0; j < width; ++j, ++bit) {
      // TIFF takes bit 7 of each byte first and builds the code from its top down; GIF takes bit 0
      // first and builds it from the bottom up.
      int b = s[bit / 8] >> (tiff ? 7 - bit % 8 : bit % 8) & 1;
      code = tiff ? code << 1 | b : code | b << j;
    }
    if (code == clear + 1) {
      r.end = 1;
      break;
    }
    if (code > nextFree) {
      r.valid = 0;
      break;
    }
    if (code == clear) {
      width = minCodeSize + 1;
      nextFree = clear + 2;
      prev = -1;
      continue;
    }
    Bytes str;
    if (code == nextFree) {
      // The next free code needs a defined previous string. prev is -1 at the start and after a
      // clear. It equals nextFree only in a full TIFF table, where 4095 was just decoded but got
      // no entry.
      if (prev < 0 || prev >= nextFree) {
        r.valid = 0;
        break;
      }
      str = table[size_t(prev)];
      str.push_back(str[0]);
    } else {
      str = table[size_t(code)];
    }
    r.out.insert(r.out.end(), str.begin(), str.end());
    // The last entry is 4095 for GIF and 4094 for TIFF. The new entry is the previous string plus
    // the first byte of the current one, which for the next free code is the very string just
    // written out.
    if (prev >= 0 && nextFree + early < 4096) {
      table[size_t(nextFree)] = table[size_t(prev)];
      table[size_t(nextFree)].push_back(str[0]);
      ++nextFree;
      // The width is tested only after an entry is added. With 9 bits GIF widens at next free 512
      // and TIFF at 511; at 12 bits it stays until a clear.
      if (nextFree >= (1 << width) - early && width < 12) ++width;
    }
    prev = code;
  }
  r.width = width;
  r.nextFree = nextFree;
  return r;
}

// Random code streams that build long strings (the code about to be defined again and
// again, recent entries), fill the table with or without a clear, and may end with a bad
// code or the end code.
std::vector<int> RandomCodes(uint32_t seed, bool tiff, int minCodeSize, int count, int clearEvery, bool bad,
                             bool* endsBad) {
  const int clear = 1 << minCodeSize, early = tiff ? 1 : 0;
  uint32_t s = seed;
  // The low 8 bits are dropped because in a generator modulo a power of two they repeat with short
  // periods, which the % tests below would pick up.
  auto next = [&] { return (s = s * 1664525u + 1013904223u) >> 8; };
  std::vector<int> codes{clear};
  int width = minCodeSize + 1, nextFree = clear + 2, last = clear;
  bool havePrev = false;
  for (int i = 0; i < count; ++i) {
    uint32_t r = next();
    int code;
    // With a full TIFF table the next free code may come once, not twice in a row.
    const bool nextFreeAllowed = nextFree < (1 << width) && (nextFree + early < 4096 || last != nextFree);
    // The check for a positive clearEvery comes first, as 0 would divide by zero. Otherwise about
    // one code in clearEvery is a clear.
    if (clearEvery > 0 && r % uint32_t(clearEvery) == 0) {
      code = clear;
    } else if (havePrev && r % 3 == 0 && nextFreeAllowed) {
      code = nextFree;
    } else if (nextFree > clear + 2 && r % 3 == 1) {
      // Picks one of the up to 16 newest entries: with clear 256 and nextFree 300 that is 284 to
      // 299. The outer condition makes sure there is at least one entry, so the modulus is not 0.
      code = nextFree - 1 - int(next() % uint32_t(std::min(nextFree - clear - 2, 16)));
    } else {
      code = int(next() % uint32_t(clear));
    }
    codes.push_back(code);
    last = code;
    if (code == clear) {
      width = minCodeSize + 1;
      nextFree = clear + 2;
      havePrev = false;
      continue;
    }
    // These steps must match the table and width rules of ModelDecode, or the codes chosen here
    // would no longer fit the widths they are read at.
    if (havePrev && nextFree + early < 4096) {
      ++nextFree;
      if (nextFree >= (1 << width) - early && width < 12) ++width;
    }
    havePrev = true;
  }
  if (bad) {
    // A code beyond the next free one; with a full TIFF table the next free code twice (a
    // full GIF table has no bad code: the end code then).
    if (nextFree + 1 < (1 << width)) {
      codes.push_back(nextFree + 1);
    } else if (tiff) {
      // In a full TIFF table the first 4095 is still good and only the one after it is bad. If the
      // random part already ended in 4095, one more is enough.
      if (last != nextFree) codes.push_back(nextFree);
      codes.push_back(nextFree);
    } else {
      codes.push_back(clear + 1);
    }
    *endsBad = codes.back() != clear + 1;
    // A root follows the stopping code, and a decoder that went on past it would give one byte too
    // many.
    codes.push_back(1 % clear);
  } else {
    *endsBad = false;
    codes.push_back(clear + 1);
  }
  return codes;
}

// codes counts the random codes after the opening clear. clearEvery n means about one clear in n
// codes, and bad asks for a bad last code where the table allows one.
struct ModelCase {
  int mode;
  int minCodeSize;
  int codes;
  int clearEvery;  // 0: never, the table fills
  bool bad;
};
void PrintTo(const ModelCase& c, std::ostream* os) {
  *os << (c.mode ? "tiff" : "gif") << " min " << c.minCodeSize << " codes " << c.codes << " clear 1/"
      << c.clearEvery << (c.bad ? " bad end" : "");
}

class imagelib_lzw_model : public ::testing::TestWithParam<ModelCase> {};

TEST_P(imagelib_lzw_model, RowsAndStateMatchTheModelInAnySplit) {
  const auto& c = GetParam();
  const bool tiff = c.mode == MlwLzw::kTiff;
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    bool endsBad = false;
    Bytes s = lzwtest::PackCodes(RandomCodes(seed * 7919u + uint32_t(c.codes), tiff, c.minCodeSize, c.codes,
                                             c.clearEvery, c.bad, &endsBad),
                                 c.minCodeSize, tiff);
    const ModelResult m = ModelDecode(s, c.mode, c.minCodeSize);
    // The model is held against the generator first, so a disagreement between those two shows up
    // here and not as a decoder failure.
    ASSERT_EQ(m.valid, endsBad ? 0 : 1) << "seed " << seed;
    ASSERT_EQ(m.end, endsBad ? 0 : 1) << "seed " << seed;
    // Rows of 1 to 9 bytes (strings end on and cross every row end) and longer ones.
    for (int rowLength : {1, 7, 8, 9, 13, 300, 4099}) {
      for (size_t piece : {size_t(1), size_t(3), size_t(8), size_t(9), size_t(4096), s.size()}) {
        Collect d(rowLength, c.mode, c.minCodeSize);
        for (size_t at = 0; at < s.size(); at += piece)
          d.Decompress(s.data() + at, static_cast<unsigned>(std::min(piece, s.size() - at)));
        const size_t whole = m.out.size() / size_t(rowLength) * size_t(rowLength);
        // The size has to match before std::equal, which reads as many bytes from the model's
        // output as the decoder gave.
        ASSERT_EQ(d.out.size(), whole) << "seed " << seed << " row " << rowLength << " pieces " << piece;
        ASSERT_TRUE(std::equal(d.out.begin(), d.out.end(), m.out.begin()))
            << "seed " << seed << " row " << rowLength << " pieces " << piece;
        EXPECT_EQ(d.IsValid(), m.valid);
        EXPECT_EQ(d.IsEnd(), m.end);
        if (m.valid && !m.end) continue;
        // The model leaves width and next free untouched by the code that stops it, good end or
        // bad code, and the decoder must report the same values.
        EXPECT_EQ(d.GetCodeWidth(), m.width);
        EXPECT_EQ(d.GetNextFreeCode(), m.nextFree);
      }
    }
  }
}

// 3000 codes without a clear reach at most next free 3257, so that table never fills; 9000 without
// one fill it and go on for thousands of codes.
INSTANTIATE_TEST_SUITE_P(imagelib_lzw, imagelib_lzw_model,
                         ::testing::Values(ModelCase{MlwLzw::kTiff, 8, 3000, 0, false},
                                           ModelCase{MlwLzw::kTiff, 8, 9000, 0, false},
                                           ModelCase{MlwLzw::kTiff, 8, 9000, 0, true},
                                           ModelCase{MlwLzw::kTiff, 8, 9000, 1500, false},
                                           ModelCase{MlwLzw::kTiff, 8, 9000, 5000, true},
                                           ModelCase{MlwLzw::kGif, 8, 9000, 0, false},
                                           ModelCase{MlwLzw::kGif, 8, 9000, 2000, true},
                                           ModelCase{MlwLzw::kGif, 2, 9000, 0, false},
                                           ModelCase{MlwLzw::kGif, 1, 6000, 700, true},
                                           ModelCase{MlwLzw::kGif, 5, 9000, 3000, false}));

// --- TIFF strips written by libtiff ---------------------------------------------------------

using tw_testing::HaveTool;

// Reads n bytes as an unsigned number in the file's byte order: 01 02 is 513 little-endian and 258
// big-endian. A read past the end gives 0, so a truncated file yields few or zero values instead
// of an out-of-range access.
uint32_t Get(const Bytes& b, size_t at, int n, bool le) {
  if (at + static_cast<size_t>(n) > b.size()) return 0;
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) {
    uint32_t byte = b[at + static_cast<size_t>(le ? i : n - 1 - i)];
    v |= byte << (8 * i);
  }
  return v;
}

// The strips (offset, size) of the first directory, from tags 273 and 279.
std::vector<std::pair<uint32_t, uint32_t>> Strips(const Bytes& tif) {
  // A TIFF file opens with "II" for little-endian or "MM" for big-endian, and bytes 4 to 7 hold
  // the offset of the first directory.
  bool le = tif.size() > 1 && tif[0] == 'I';
  uint32_t ifd = Get(tif, 4, 4, le);
  uint32_t n = Get(tif, ifd, 2, le);
  std::vector<uint32_t> offsets, counts;
  for (uint32_t i = 0; i < n; ++i) {
    // The directory starts with a 2-byte entry count, followed by 12-byte entries: tag, type,
    // value count, then the value or its offset.
    size_t e = ifd + 2 + 12 * i;
    uint32_t tag = Get(tif, e, 2, le), type = Get(tif, e + 2, 2, le), count = Get(tif, e + 4, 4, le);
    if (tag != 273 && tag != 279) continue;
    int size = type == 3 ? 2 : 4;
    // Values of up to 4 bytes in total sit in the entry itself; longer lists are at the offset
    // stored there. One 32-bit strip offset is inline, while 14 of 16 bits take 28 bytes and lie
    // elsewhere.
    size_t at = count * static_cast<uint32_t>(size) <= 4 ? e + 8 : Get(tif, e + 8, 4, le);
    auto& dst = tag == 273 ? offsets : counts;
    for (uint32_t k = 0; k < count; ++k)
      dst.push_back(Get(tif, at + k * static_cast<uint32_t>(size), size, le));
  }
  std::vector<std::pair<uint32_t, uint32_t>> strips;
  for (size_t i = 0; i < offsets.size() && i < counts.size(); ++i) strips.push_back({offsets[i], counts[i]});
  return strips;
}

TEST(imagelib_lzw_tiffcp, StripsWrittenByTiffcpDecodeToTheRawPixels) {
  // A missing tool skips the test on a developer's machine but fails it in CI, so the check can't
  // silently drop out there.
  if (!HaveTool("tiffcp") || !HaveTool("pamtotiff")) {
    if (tw_testing::RunningInCI()) FAIL() << "tiffcp or pamtotiff missing";
    GTEST_SKIP() << "tiffcp or pamtotiff missing";
  }
  auto dir = tw_testing::ScratchDir("lzw_tiffcp");
  const int w = 317, h = 211;
  struct Img {
    const char* name;
    Bytes pixels;
    // 100000 is more than the 211 rows of the picture and gives a single strip; 16 gives 14
    // strips, the last of 3 rows.
    int rowsPerStrip;
  };
  std::vector<Img> imgs = {
      {"runs", lzwtest::TestPixels(size_t(w) * h, 8, 3), 100000},
      {"noise", {}, 100000},
      {"strips", lzwtest::TestPixels(size_t(w) * h, 5, 9), 16},
  };
  // Noise has few repeated strings, so almost every code defines a new one and the table fills
  // again and again within the one strip.
  imgs[1].pixels.resize(size_t(w) * h);
  uint32_t s = 5;
  for (auto& p : imgs[1].pixels) {
    s = s * 1103515245u + 12345u;
    p = static_cast<unsigned char>(s >> 23);
  }
  for (auto& img : imgs) {
    auto pgm = dir / (std::string(img.name) + ".pgm");
    {
      std::ofstream o(pgm, std::ios::binary);
      o << "P5\n" << w << " " << h << "\n255\n";
      o.write(reinterpret_cast<const char*>(img.pixels.data()), static_cast<long>(img.pixels.size()));
    }
    auto raw = dir / (std::string(img.name) + ".tif");
    auto lzw = dir / (std::string(img.name) + ".lzw.tif");
    // pamtotiff writes the TIFF to standard output, hence the redirect, and && keeps tiffcp from
    // running on a failed conversion.
    std::string cmd = "pamtotiff -none " + pgm.string() + " > " + raw.string() +
                      " 2>/dev/null && tiffcp -c lzw -r " + std::to_string(img.rowsPerStrip) + " " +
                      raw.string() + " " + lzw.string();
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    Bytes tif = tw_testing::ReadFileBytes(lzw);
    auto strips = Strips(tif);
    ASSERT_FALSE(strips.empty()) << img.name;
    Bytes all;
    for (auto [off, size] : strips) {
      // The sum is formed in 64 bits, since two 32-bit values from the file could wrap and pass
      // the check.
      ASSERT_LE(uint64_t(off) + size, tif.size());
      // Each strip is compressed on its own and needs a fresh decoder. It holds whole rows of w
      // one-byte pixels, so a row length of w loses nothing and the strips in order make up the
      // picture.
      Collect d(w, MlwLzw::kTiff, 8);
      // Pieces of 1000 bytes, as a reader holding part of a strip would pass them.
      for (uint32_t at = 0; at < size; at += 1000)
        d.Decompress(tif.data() + off + at, std::min<uint32_t>(1000, size - at));
      EXPECT_EQ(d.IsValid(), 1) << img.name;
      all.insert(all.end(), d.out.begin(), d.out.end());
    }
    EXPECT_EQ(all, img.pixels) << img.name;
  }
}

}  // namespace

namespace {

TEST(imagelib_lzw_tiffcp, PublicLzwTiffFilesDecodeToTheirUncompressedStrips) {
  TW_REQUIRE_CORPUS("tiff");
  if (!HaveTool("tiffcp")) {
    if (tw_testing::RunningInCI()) FAIL() << "tiffcp missing";
    GTEST_SKIP() << "tiffcp missing";
  }
  auto dir = tw_testing::ScratchDir("lzw_tiff_corpus");
  for (const char* name : {"lzw-single-strip.tiff"}) {
    auto src = tw_testing::CorpusDir() / "tiff" / name;
    auto raw = dir / (std::string(name) + ".raw.tif");
    // tiffcp's own uncompressed copy serves as the reference for the decoder.
    ASSERT_EQ(std::system(("tiffcp -c none " + src.string() + " " + raw.string()).c_str()), 0);
    Bytes lzw = tw_testing::ReadFileBytes(src), plain = tw_testing::ReadFileBytes(raw);
    Bytes decoded, expected;
    for (auto [off, size] : Strips(lzw)) {
      ASSERT_LE(uint64_t(off) + size, lzw.size());
      // A row length of 1 keeps every byte without knowing the picture's width.
      Collect d(1, MlwLzw::kTiff, 8);
      d.Decompress(lzw.data() + off, size);
      EXPECT_EQ(d.IsValid(), 1) << name;
      decoded.insert(decoded.end(), d.out.begin(), d.out.end());
    }
    for (auto [off, size] : Strips(plain)) {
      ASSERT_LE(uint64_t(off) + size, plain.size());
      // All strips are joined before the comparison, so the two files may divide the picture into
      // strips differently.
      expected.insert(expected.end(), plain.begin() + off, plain.begin() + off + size);
    }
    // If no strips were found in either file, two empty buffers would compare equal, so an empty
    // reference has to fail.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(decoded, expected) << name;
  }
}

}  // namespace
