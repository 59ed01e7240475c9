// The GIF writer and its LZW encoder: the probe sequence, code streams decoded back, the
// file layout, the row order, and what WriteFile refuses or does on failure.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <random>
#include <vector>

#include "codecs/MlwLzw.h"
#include "codecs/MlwLzwWrite.h"
#include "colour/MlwFSDither.h"
#include "colour/MlwOptimizedPalette.h"
#include "output/MlwWriteGifImage.h"
#include "test_lzw_collect.h"
#include "test_output_support.h"
#include "tw_testing/corpus.h"

namespace fs = std::filesystem;
using outtest::Bytes;

namespace {

// --- the encoder on its own ------------------------------------------------------------

// The stream the encoder writes for data: minimum code size byte, sub-blocks, terminator.
Bytes Encode(const Bytes& data, int codeSize, size_t piece = 0) {
  // open_memstream sets the buffer and its size only when the stream is flushed or closed, and the
  // caller owns the buffer. So the bytes are copied after fclose and then freed.
  char* buffer = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&buffer, &size);
  {
    MlwLzwWrite w(f, codeSize);
    // A piece of 0 means all the data in one call. Empty data gives 1 so that the step is never 0,
    // though the loop then makes no Compress call and Finish alone has to write a complete stream.
    if (piece == 0) piece = data.size() ? data.size() : 1;
    for (size_t at = 0; at < data.size(); at += piece)
      w.Compress(data.data() + at, static_cast<unsigned>(std::min(piece, data.size() - at)));
    EXPECT_TRUE(w.Finish());
  }
  std::fclose(f);
  Bytes out(buffer, buffer + size);
  std::free(buffer);
  return out;
}

struct Stream {
  int codeSize = 0;
  Bytes codes;               // the sub-blocks' bytes laid end to end
  std::vector<int> lengths;  // sub-block lengths, terminator excluded
  bool terminated = false;
  size_t after = 0;  // bytes after the terminator
};

// Cuts a stream apart by its length bytes. The bytes 8, 2, a, b, 0, 0x3B give code size 8, lengths
// {2}, codes a and b, terminated true and after 1. If the data ends inside a sub-block, the
// announced length is still recorded but fewer codes follow, and terminated stays false.
Stream Split(const Bytes& s) {
  Stream r;
  if (s.empty()) return r;
  r.codeSize = s[0];
  size_t at = 1;
  while (at < s.size()) {
    const int n = s[at++];
    if (n == 0) {
      r.terminated = true;
      break;
    }
    r.lengths.push_back(n);
    for (int i = 0; i < n && at < s.size(); ++i) r.codes.push_back(s[at++]);
  }
  r.after = s.size() - at;
  return r;
}

// Walks the codes with a decoder's widths: every code within the table, the widths, and
// where the clear codes come.
struct Walk {
  bool ended = false, bad = false;
  int maxWidth = 0;
  int codes = 0;
  std::vector<int> freeAtClear;  // the decoder's next free code at each clear but the first
  int endWidth = 0;
};

// Counts table entries as a decoder would but stores no strings. With mcs 8 the clear code is 256,
// the end code 257, the first free code 258 and the first width 9. A stream that runs out before
// an end code returns with ended false.
Walk WalkCodes(const Bytes& data, int mcs) {
  Walk w;
  const int clear = 1 << mcs, end = clear + 1;
  int width = mcs + 1, nextFree = clear + 2;
  bool havePrev = false;
  size_t bit = 0;
  while (bit + size_t(width) <= data.size() * 8) {
    int code = 0;
    // Codes are packed from the lowest bit up and may cross bytes: bit 9 of the stream is bit 1 of
    // data[1].
    for (int i = 0; i < width; ++i, ++bit) code |= ((data[bit / 8] >> (bit % 8)) & 1) << i;
    w.maxWidth = std::max(w.maxWidth, width);
    ++w.codes;
    if (code == clear) {
      if (w.codes > 1) w.freeAtClear.push_back(nextFree);
      width = mcs + 1;
      nextFree = clear + 2;
      havePrev = false;
      continue;
    }
    if (code == end) {
      w.ended = true;
      w.endWidth = width;
      break;
    }
    // A decoder may meet the very code it is about to assign, but only when a previous string
    // exists to build it from. Anything above that has no entry.
    if (code > nextFree || (code == nextFree && !havePrev) || code >= 4096) {
      w.bad = true;
      break;
    }
    // The first code after a clear has no predecessor and so adds no entry, which keeps the
    // decoder one entry behind the encoder. With mcs 8, moving nextFree from 511 to 512 widens the
    // codes from 9 to 10 bits. At 4096 the table is full, and entries and width stay as they are
    // until a clear.
    if (havePrev && nextFree < 4096) {
      ++nextFree;
      if (nextFree >= (1 << width) && width < 12) ++width;
    }
    havePrev = true;
  }
  return w;
}

Bytes Noise(size_t n, int values, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& v : b) v = static_cast<unsigned char>(rng() % unsigned(values));
  return b;
}

// Every probe sequence reaches every slot: a step that shared a factor with the table size,
// or the growing steps of quadratic probing, would leave slots out and could loop.
TEST(imagelib_gifwrite_lzw, ProbeSequenceReachesEverySlot) {
  const int n = MlwLzwWrite::kTableSize;
  // Each slot is stamped with the last start that reached it, so the array needs no clearing
  // between starts. After n moves, visited equals n only if no slot came up twice.
  std::vector<int> seen(n, -1);
  for (int start = 0; start < n; ++start) {
    const int step = MlwLzwWrite::ProbeStep(start);
    ASSERT_GE(step, 1);
    ASSERT_LT(step, n);
    int h = start, visited = 0;
    for (int i = 0; i < n; ++i) {
      if (seen[h] != start) {
        seen[h] = start;
        ++visited;
      }
      h = MlwLzwWrite::NextSlot(h, step);
      ASSERT_GE(h, 0);
      ASSERT_LT(h, n);
    }
    ASSERT_EQ(visited, n) << "start slot " << start;
  }
  // Prefix codes run up to 4095 and appended bytes up to 255; both ends of each range must hash
  // inside the table.
  for (int prefix : {0, 1, 255, 4095})
    for (int c : {0, 1, 200, 255}) {
      const int h = MlwLzwWrite::FirstSlot(prefix, c);
      EXPECT_TRUE(h >= 0 && h < n) << prefix << "," << c;
    }
}

struct LzwCase {
  const char* name;
  Bytes data;
  int codeSize;
  size_t piece;  // 0: one call
};

// Inputs that strain the encoder in different ways. The run of 5000000 equal bytes is matched by
// strings of 1, 2, 3 and more bytes; about 3162 of them cover it, so it ends before the 4078 free
// codes of code size 4 are used up. Noise does the opposite: its strings stay short and the table
// fills again and again.
std::vector<LzwCase> LzwCases() {
  Bytes runs;
  for (int i = 0; i < 300; ++i)
    runs.insert(runs.end(), size_t(i % 7 + 1) * 37, static_cast<unsigned char>(i));
  Bytes ramp;
  for (int i = 0; i < 70000; ++i) ramp.push_back(static_cast<unsigned char>(i % 256));
  return {
      {"empty", {}, 8, 0},
      {"one_byte", {7}, 8, 0},
      {"two_equal", {3, 3}, 2, 0},
      {"noise8_fills_table_many_times", Noise(1 << 20, 256, 1), 8, 0},
      {"noise8_in_odd_pieces", Noise(200000, 256, 2), 8, 997},
      {"noise2", Noise(300000, 4, 3), 2, 0},
      {"noise1bit_values", Noise(300000, 2, 4), 2, 1},
      {"noise4", Noise(300000, 16, 5), 4, 4096},
      {"noise5", Noise(100000, 32, 6), 5, 0},
      {"runs", runs, 8, 0},
      {"one_long_run", Bytes(5000000, 9), 4, 65536},
      {"ramp", ramp, 8, 641},
  };
}

class imagelib_gifwrite_lzw_roundtrip : public ::testing::TestWithParam<LzwCase> {};

// Checks the stream three ways: its framing through Split, its codes through WalkCodes, and its
// content through the library's decoder. The walk uses none of the library's code, so an error
// that the encoder and decoder share can still show.
TEST_P(imagelib_gifwrite_lzw_roundtrip, DecodesToTheInput) {
  const LzwCase& c = GetParam();
  Bytes stream = Encode(c.data, c.codeSize, c.piece);
  Stream s = Split(stream);
  EXPECT_EQ(s.codeSize, std::max(2, c.codeSize));
  EXPECT_TRUE(s.terminated);
  EXPECT_EQ(s.after, 0u);
  ASSERT_FALSE(s.lengths.empty());
  // A length byte could say up to 255, but the writer's own cut is pinned here at 252 or 253. The
  // last sub-block is left out of the loop since it holds whatever remains.
  for (size_t i = 0; i + 1 < s.lengths.size(); ++i) {
    EXPECT_TRUE(s.lengths[i] == 252 || s.lengths[i] == 253) << "sub-block " << i << ": " << s.lengths[i];
  }
  EXPECT_LE(s.lengths.back(), 254);

  Walk w = WalkCodes(s.codes, s.codeSize);
  EXPECT_FALSE(w.bad);
  EXPECT_TRUE(w.ended);
  EXPECT_LE(w.maxWidth, 12);
  // A clear code comes only once the decoder's table is full.
  for (int f : w.freeAtClear) EXPECT_EQ(f, 4096);

  lzwtest::Collect d(1, MlwLzw::kGif, s.codeSize);  // one byte a row
  d.Decompress(s.codes.data(), static_cast<unsigned>(s.codes.size()));
  EXPECT_TRUE(d.IsValid());
  EXPECT_TRUE(d.IsEnd());
  EXPECT_TRUE(d.out == c.data) << "decoded " << d.out.size() << " of " << c.data.size() << " bytes";
}

INSTANTIATE_TEST_SUITE_P(imagelib_gifwrite, imagelib_gifwrite_lzw_roundtrip, ::testing::ValuesIn(LzwCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Noise fills the table: the clear code follows the code after 4095 was assigned, and the
// codes after it are minimum code size + 1 bits wide again.
TEST(imagelib_gifwrite_lzw, TableFullGivesAClearAndNarrowCodes) {
  // With code size 8 the table has 4096 - 258 = 3838 codes to hand out, about one for each string
  // sent. Strings in noise over 256 values stay very short, so 20000 bytes are enough to fill it.
  Bytes data = Noise(20000, 256, 11);
  Stream s = Split(Encode(data, 8));
  Walk w = WalkCodes(s.codes, 8);
  ASSERT_TRUE(w.ended);
  ASSERT_FALSE(w.freeAtClear.empty());
  EXPECT_EQ(w.freeAtClear.front(), 4096);
  EXPECT_LE(w.maxWidth, 12);
}

// The last new string took code 511 with minimum code size 8: the decoder widens when it
// reads the last string, so the end code is 10 bits wide.
TEST(imagelib_gifwrite_lzw, EndCodeAtTheWidthTheDecoderUses) {
  // Distinct pairs assign one code each: 256 + 2 .. 511 are 254 codes, so 255 codes of
  // two-byte strings that never repeat end with the last assignment at 511.
  Bytes data;
  for (int i = 0; data.size() < 255; ++i) data.push_back(static_cast<unsigned char>((i * 7) % 256));
  // Make sure no pair repeats: bytes of a stride 7 walk over 256 values are all distinct.
  Stream s = Split(Encode(data, 8));
  Walk w = WalkCodes(s.codes, 8);
  ASSERT_TRUE(w.ended);
  // No byte repeats, so each of the 255 bytes leaves as a code of its own. The first adds no entry
  // and the other 254 move nextFree from 258 to 512, which needs 10 bits. One byte less would stop
  // at 511 and leave the end code 9 bits wide.
  EXPECT_EQ(w.endWidth, 10);
  lzwtest::Collect d(1, MlwLzw::kGif, 8);
  d.Decompress(s.codes.data(), static_cast<unsigned>(s.codes.size()));
  EXPECT_TRUE(d.IsEnd());
  EXPECT_TRUE(d.out == data);
}

// --- the file layout ----------------------------------------------------------------------

struct Parsed {
  bool ok = false;
  int width = 0, height = 0, packed = 0, tableEntries = 0;
  std::vector<MlwColor> table;
  int imageFlags = 0, codeSize = 0;
  Bytes codes;
  bool trailer = false;
};

// Accepts only the narrow layout these tests ask for: GIF87a, a global colour table, background
// index 0, aspect byte 0, no extension blocks, and one image at the origin with the size of the
// screen. It returns at the first departure with ok false and the fields read so far.
Parsed ParseGif(const Bytes& f) {
  Parsed p;
  if (f.size() < 13 || std::string(f.begin(), f.begin() + 6) != "GIF87a") return p;
  // Sizes are stored low byte first: 300 comes as 0x2C 0x01.
  p.width = f[6] | f[7] << 8;
  p.height = f[8] | f[9] << 8;
  p.packed = f[10];
  if (f[11] != 0 || f[12] != 0 || !(p.packed & 0x80)) return p;
  // The low three bits hold the exponent less one: 0x81 gives 4 entries, 0x87 gives 256.
  p.tableEntries = 1 << ((p.packed & 7) + 1);
  size_t at = 13;
  // The 11 bytes past the table are the 10-byte image descriptor and the code size byte, so the
  // fixed reads below stay inside the data.
  if (f.size() < at + 3 * size_t(p.tableEntries) + 11) return p;
  for (int i = 0; i < p.tableEntries; ++i, at += 3) p.table.push_back(MlwColor{f[at], f[at + 1], f[at + 2]});
  if (f[at] != 0x2C) return p;
  const int left = f[at + 1] | f[at + 2] << 8, top = f[at + 3] | f[at + 4] << 8;
  const int w = f[at + 5] | f[at + 6] << 8, h = f[at + 7] | f[at + 8] << 8;
  if (left || top || w != p.width || h != p.height) return p;
  p.imageFlags = f[at + 9];
  Stream s = Split(Bytes(f.begin() + long(at + 10), f.end()));
  p.codeSize = s.codeSize;
  p.codes = s.codes;
  // Kept apart from ok: exactly one byte may follow the terminator, and it must be 0x3B.
  p.trailer = s.terminated && s.after == 1 && f.back() == 0x3B;
  p.ok = true;
  return p;
}

// The file's indexes in file order.
Bytes FileIndexes(const Parsed& p) {
  // An interlaced file's rows are not put back in picture order; callers map them through an order
  // list. The decoder's verdict is not passed on, so callers compare the size or the whole
  // content.
  lzwtest::Collect d(1, MlwLzw::kGif, p.codeSize);
  d.Decompress(p.codes.data(), static_cast<unsigned>(p.codes.size()));
  return d.out;
}

// Expected header values for one depth and palette. The table grows to the next power of two and
// has at least 4 entries in these cases: 17 palette entries need 32, so packed is 0x80 plus 4 and
// the code size is 5, while a 1-bit picture still gets 4 entries and code size 2.
struct LayoutCase {
  const char* name;
  int depth;
  int paletteCount;  // 0: no palette
  int packed;
  int entries;
  int codeSize;
};

class imagelib_gifwrite_layout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(imagelib_gifwrite_layout, HeaderTableAndCodeSize) {
  const LayoutCase& c = GetParam();
  auto dir = tw_testing::ScratchDir(std::string("gifwrite_layout_") + c.name);
  std::vector<MlwColor> palette;
  for (int i = 0; i < c.paletteCount; ++i)
    palette.push_back(MlwColor{static_cast<unsigned char>(i), static_cast<unsigned char>(100 + i % 100),
                               static_cast<unsigned char>(255 - i)});
  MarlowImageP p;
  // Pixel i of the 15, counted row by row, holds i % values, because the picture is 5 wide. The
  // index check at the end relies on it.
  const int values = 1 << c.depth;
  outtest::Fill(p, 5, 3, c.depth, palette,
                [&](int x, int y) { return unsigned(x + 5 * y) % unsigned(values); });
  auto file = dir / "out.gif";
  ASSERT_EQ(p.WriteFile(file.c_str(), MlwImageGif, 0), 1);
  EXPECT_EQ(GetLastError(), 0u);
  Parsed g = ParseGif(tw_testing::ReadFileBytes(file));
  ASSERT_TRUE(g.ok);
  EXPECT_EQ(g.width, 5);
  EXPECT_EQ(g.height, 3);
  EXPECT_EQ(g.packed, c.packed);
  EXPECT_EQ(g.tableEntries, c.entries);
  EXPECT_EQ(g.codeSize, c.codeSize);
  EXPECT_EQ(g.imageFlags, 0);
  EXPECT_TRUE(g.trailer);
  for (int i = 0; i < g.tableEntries; ++i) {
    // Entries past the palette, or past the depth's values, are black. Without a palette the
    // colours are an even grey ramp: 2 bits give 0, 85, 170 and 255.
    MlwColor want{0, 0, 0};
    if (c.paletteCount > 0 && i < c.paletteCount) want = palette[size_t(i)];
    if (c.paletteCount == 0 && i < values) {
      const unsigned char v = static_cast<unsigned char>(i * 255 / (values - 1));
      want = MlwColor{v, v, v};
    }
    EXPECT_TRUE(g.table[size_t(i)].red == want.red && g.table[size_t(i)].green == want.green &&
                g.table[size_t(i)].blue == want.blue)
        << "entry " << i;
  }
  Bytes idx = FileIndexes(g);
  ASSERT_EQ(idx.size(), 15u);
  for (int i = 0; i < 15; ++i) {
    const int v = i % values;
    // A pixel whose value has no palette entry is written as index 0. With 4 bits and five
    // entries, values 5 to 14 all become 0.
    const int want = c.paletteCount > 0 && v >= c.paletteCount ? 0 : v;
    EXPECT_EQ(idx[size_t(i)], want) << "pixel " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(imagelib_gifwrite, imagelib_gifwrite_layout,
                         ::testing::Values(LayoutCase{"bit1_no_palette", 1, 0, 0x81, 4, 2},
                                           LayoutCase{"bit1_two_entries", 1, 2, 0x81, 4, 2},
                                           LayoutCase{"bit1_one_entry", 1, 1, 0x81, 4, 2},
                                           LayoutCase{"bit2_no_palette", 2, 0, 0x81, 4, 2},
                                           LayoutCase{"bit4_no_palette", 4, 0, 0x83, 16, 4},
                                           LayoutCase{"bit4_five_entries", 4, 5, 0x82, 8, 3},
                                           LayoutCase{"bit8_sixteen_entries", 8, 16, 0x83, 16, 4},
                                           LayoutCase{"bit8_seventeen_entries", 8, 17, 0x84, 32, 5},
                                           LayoutCase{"bit8_no_palette", 8, 0, 0x87, 256, 8},
                                           LayoutCase{"bit8_full_palette", 8, 256, 0x87, 256, 8}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- the row order ----------------------------------------------------------------------

struct OrderCase {
  int height;
  int interlaced;
  // Interlaced rows come in four passes: every 8th from 0, every 8th from 4, every 4th from 2,
  // then every 2nd from 1. A pass that starts past the last row is skipped, so height 3 gives 0,
  // 2, 1 with nothing from the second pass.
  std::vector<int> order;
};

class imagelib_gifwrite_order : public ::testing::TestWithParam<OrderCase> {};

TEST_P(imagelib_gifwrite_order, RowsAreNamedInFileOrder) {
  const OrderCase& c = GetParam();
  auto dir = tw_testing::ScratchDir("gifwrite_order_" + std::to_string(c.height) + "_" +
                                    std::to_string(c.interlaced));
  MlwColor pal[2] = {{0, 0, 0}, {255, 255, 255}};
  // Drives the writer without WriteFile. The writer names the row it wants in m_currentRow and the
  // caller hands over that row, so the loop must read the name before each WriteRow moves it on.
  MlwWriteGifImage w((dir / "o.gif").c_str(), 1, c.height, 8, pal, 2, c.interlaced);
  std::vector<int> got;
  unsigned char row[4] = {0};
  // The guard ends the loop if m_done is never set; the tallest case has 20 rows.
  for (int guard = 0; !w.m_done && guard < 1000; ++guard) {
    ASSERT_GE(w.m_currentRow, 0);
    ASSERT_LT(w.m_currentRow, c.height);
    got.push_back(w.m_currentRow);
    w.WriteRow(row);
  }
  EXPECT_EQ(got, c.order);
  EXPECT_TRUE(w.Close());
}

std::vector<int> Range(int n) {
  std::vector<int> v;
  for (int i = 0; i < n; ++i) v.push_back(i);
  return v;
}

INSTANTIATE_TEST_SUITE_P(imagelib_gifwrite, imagelib_gifwrite_order,
                         ::testing::Values(OrderCase{20, 1, {0, 8, 16, 4, 12, 2,  6,  10, 14, 18,
                                                             1, 3, 5,  7, 9,  11, 13, 15, 17, 19}},
                                           OrderCase{3, 1, {0, 2, 1}}, OrderCase{1, 1, {0}},
                                           OrderCase{2, 1, {0, 1}}, OrderCase{5, 1, {0, 4, 2, 1, 3}},
                                           OrderCase{9, 1, {0, 8, 4, 2, 6, 1, 3, 5, 7}},
                                           OrderCase{7, 0, Range(7)}, OrderCase{1, 0, {0}}));

// --- WriteFile: what it refuses and how it fails ------------------------------------------

void Noise8(MarlowImageP& p, int w, int h) {
  std::vector<MlwColor> pal(256);
  for (int i = 0; i < 256; ++i)
    pal[size_t(i)] = MlwColor{static_cast<unsigned char>(i), static_cast<unsigned char>(i * 3),
                              static_cast<unsigned char>(i * 7)};
  std::mt19937 rng(5);
  outtest::Fill(p, w, h, 8, pal, [&](int, int) { return unsigned(rng() % 256); });
}

// Counts every entry in the folder, so a temporary or partial file left beside the target fails
// the check as well.
bool OnlyFile(const fs::path& dir, const std::string& name) {
  int n = 0;
  bool found = false;
  for (auto& e : fs::directory_iterator(dir)) {
    ++n;
    if (e.path().filename() == name) found = true;
  }
  return n == 1 && found;
}

struct SizeCase {
  int width, height;
  int result;
};

class imagelib_gifwrite_size : public ::testing::TestWithParam<SizeCase> {};

// Sides above 65535 do not fit the file's 16-bit fields: refused, no file made.
TEST_P(imagelib_gifwrite_size, SidesBeyondSixteenBitsAreRefused) {
  // Cut to 16 bits, a side of 65536 would be stored as 0 and one of 70000 as 4464, giving a file
  // with the wrong size. For the accepted sides the full count of indexes must come back.
  const SizeCase& c = GetParam();
  auto dir =
      tw_testing::ScratchDir("gifwrite_size_" + std::to_string(c.width) + "x" + std::to_string(c.height));
  MarlowImageP p;
  outtest::Fill(p, c.width, c.height, 1, {}, [](int x, int y) { return unsigned(x ^ y) & 1; });
  auto file = dir / "big.gif";
  EXPECT_EQ(p.WriteFile(file.c_str(), MlwImageGif, 0), c.result);
  if (c.result) {
    Parsed g = ParseGif(tw_testing::ReadFileBytes(file));
    ASSERT_TRUE(g.ok);
    EXPECT_EQ(g.width, c.width);
    EXPECT_EQ(g.height, c.height);
    EXPECT_EQ(FileIndexes(g).size(), size_t(c.width) * size_t(c.height));
  } else {
    EXPECT_EQ(GetLastError(), unsigned(ERROR_INVALID_PARAMETER));
    EXPECT_TRUE(fs::is_empty(dir));
  }
}

INSTANTIATE_TEST_SUITE_P(imagelib_gifwrite, imagelib_gifwrite_size,
                         ::testing::Values(SizeCase{65535, 1, 1}, SizeCase{65536, 1, 0},
                                           SizeCase{1, 65535, 1}, SizeCase{1, 65536, 0},
                                           SizeCase{70000, 2, 0}));

TEST(imagelib_gifwrite, OtherTypesAndEmptyPicturesWriteNothing) {
  auto dir = tw_testing::ScratchDir("gifwrite_types");
  auto file = dir / "keep.gif";
  // The old bytes must survive each refused call, so a refusal may not touch the target.
  tw_testing::WriteFileBytes(file, Bytes{'o', 'l', 'd'});
  MarlowImageP p;
  Noise8(p, 4, 4);
  for (MlwImageType t : {MlwImageTiff, MlwImageBmp, MlwImagePcx, MlwImageEps, MlwImageJpeg, MlwImageUnknown,
                         static_cast<MlwImageType>(1), static_cast<MlwImageType>(-1)}) {
    EXPECT_EQ(p.WriteFile(file.c_str(), t, 0), 0) << t;
    EXPECT_EQ(tw_testing::ReadFileBytes(file), (Bytes{'o', 'l', 'd'})) << t;
  }
  MarlowImageP empty;
  EXPECT_EQ(empty.WriteFile(file.c_str(), MlwImageGif, 0), 0);
  EXPECT_EQ(p.WriteFile(nullptr, MlwImageGif, 0), 0);
  EXPECT_TRUE(OnlyFile(dir, "keep.gif"));
}

TEST(imagelib_gifwrite, ReplacesAnExistingFileOnlyWhenComplete) {
  auto dir = tw_testing::ScratchDir("gifwrite_replace");
  auto file = dir / "picture.gif";
  tw_testing::WriteFileBytes(file, Bytes{'o', 'l', 'd'});
  MarlowImageP p;
  Noise8(p, 64, 64);
  // A finished write replaces the old bytes and leaves no other file behind; the failing half is
  // covered by FailedWriteKeepsTheOldFile.
  ASSERT_EQ(p.WriteFile(file.c_str(), MlwImageGif, 0), 1);
  EXPECT_TRUE(ParseGif(tw_testing::ReadFileBytes(file)).ok);
  EXPECT_TRUE(OnlyFile(dir, "picture.gif"));
}

TEST(imagelib_gifwrite, UnwritablePlacesReportFailureAndLeaveNothing) {
  auto dir = tw_testing::ScratchDir("gifwrite_unwritable");
  MarlowImageP p;
  Noise8(p, 16, 16);
  // A folder that does not exist.
  EXPECT_EQ(p.WriteFile((dir / "missing" / "x.gif").c_str(), MlwImageGif, 0), 0);
  EXPECT_NE(GetLastError(), 0u);
  EXPECT_TRUE(fs::is_empty(dir));
  // A read-only file is not replaced.
  auto locked = dir / "locked.gif";
  tw_testing::WriteFileBytes(locked, Bytes{'o', 'l', 'd'});
  // The folder stays writable, and POSIX lets a rename replace a read-only file in such a folder,
  // so a writer that works by renaming has to look at the target's own mode.
  ASSERT_EQ(chmod(locked.c_str(), 0444), 0);
  EXPECT_EQ(p.WriteFile(locked.c_str(), MlwImageGif, 0), 0);
  EXPECT_EQ(tw_testing::ReadFileBytes(locked), (Bytes{'o', 'l', 'd'}));
  EXPECT_TRUE(OnlyFile(dir, "locked.gif"));
  chmod(locked.c_str(), 0644);
}

// A write that fails half-way (here: the file size limit stands in for a full disk) is
// reported, its partial file removed and the file it would have replaced kept.
TEST(imagelib_gifwrite, FailedWriteKeepsTheOldFile) {
  auto dir = tw_testing::ScratchDir("gifwrite_full");
  auto file = dir / "picture.gif";
  tw_testing::WriteFileBytes(file, Bytes{'o', 'l', 'd'});
  MarlowImageP p;
  Noise8(p, 300, 300);  // far more than the limit below once compressed
  // The store must hand out a row before the limit applies, so that the failure below is that of
  // the file being written.
  ASSERT_NE(p.GetStore()->AccessRow(0, false), nullptr);
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // The default action of SIGXFSZ ends the process. Once it is ignored, a write past the limit
  // fails with an error that the writer can report.
  auto previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  // Only the soft limit drops. The hard limit stays, so the process may raise the soft one again
  // afterwards.
  small.rlim_cur = 20000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  // No assertion stands between this call and restoring the limit, since an early return would
  // leave it in force for the tests that follow. The error is read at once, before another call
  // can replace it.
  const int result = p.WriteFile(file.c_str(), MlwImageGif, 0);
  const unsigned long error = GetLastError();
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, previous);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(error, unsigned(ERROR_DISK_FULL));
  EXPECT_EQ(tw_testing::ReadFileBytes(file), (Bytes{'o', 'l', 'd'}));
  EXPECT_TRUE(OnlyFile(dir, "picture.gif"));
}

// --- the picture's pixels ------------------------------------------------------------------

// Rows the store never received are index 0, whatever the store's memory holds there.
TEST(imagelib_gifwrite, RowsNotLoadedAreBackground) {
  auto dir = tw_testing::ScratchDir("gifwrite_loading");
  for (int interlaced : {0, 1}) {
    MarlowImageP p;
    std::vector<MlwColor> pal = {{10, 20, 30}, {200, 0, 0}, {0, 200, 0}, {0, 0, 200}};
    // Loaded pixels are 1 to 3 and never 0, so a background index in rows 3 to 6 shows as a
    // mismatch.
    outtest::Fill(p, 6, 10, 8, pal, [](int x, int) { return unsigned(x % 3 + 1); });
    MlwImageData* s = p.GetStore();
    // Rows 3 .. 6 loaded; the others hold bytes a reused frame might hold.
    for (int y = 0; y < 10; ++y)
      if (y < 3 || y > 6) std::memset(s->AccessRow(y, true), 0x55, 8);
    s->m_firstLoadedRow = 3;
    s->m_loadedRowCount = 4;
    s->m_complete = 0;
    auto file = dir / ("loading" + std::to_string(interlaced) + ".gif");
    ASSERT_EQ(p.WriteFile(file.c_str(), MlwImageGif, interlaced), 1);
    Parsed g = ParseGif(tw_testing::ReadFileBytes(file));
    ASSERT_TRUE(g.ok);
    Bytes idx = FileIndexes(g);
    ASSERT_EQ(idx.size(), 60u);
    std::vector<int> order = interlaced ? std::vector<int>{0, 8, 4, 2, 6, 1, 3, 5, 7, 9} : Range(10);
    for (int i = 0; i < 10; ++i)
      for (int x = 0; x < 6; ++x) {
        // i is the row's place in the file and y its place in the picture: in the interlaced file
        // i = 1 is row 8, which was not loaded.
        const int y = order[size_t(i)];
        const int want = (y >= 3 && y <= 6) ? x % 3 + 1 : 0;
        EXPECT_EQ(idx[size_t(i * 6 + x)], want) << "row " << y << " column " << x;
      }
  }
}

// In an interlaced file the error diffusion runs in file order: rows 0 and 8 are
// neighbours for it.
TEST(imagelib_gifwrite, DiffusionFollowsTheFileOrder) {
  auto dir = tw_testing::ScratchDir("gifwrite_diffusion");
  MarlowImageP p;
  std::mt19937 rng(9);
  outtest::Fill(p, 40, 20, 24, {},
                [&](int x, int y) { return unsigned(rng() & 0xFFFFFF) | unsigned(x + y); });
  // Builds the palette and the diffusion a second time, apart from WriteFile, to predict its
  // indexes. The two agree only while both start from the same pixels and the same limit of 256
  // colours.
  MlwOptimizedPalette palette(p.GetStore(), 256);
  MlwFSDither diffusion(40, 8, p.GetDither(), &palette);
  std::vector<int> order = {0, 8, 16, 4, 12, 2, 6, 10, 14, 18, 1, 3, 5, 7, 9, 11, 13, 15, 17, 19};
  Bytes want;
  for (int y : order)
    for (int x = 0; x < 40; ++x) {
      // Step carries error from pixel to pixel, so it must run once for each pixel and in the
      // order the file holds them; taking the rows from top to bottom would spread the error
      // differently.
      const unsigned v = outtest::Value(*p.GetStore(), x, y);
      want.push_back(static_cast<unsigned char>(diffusion.Step(v >> 16 & 255, v >> 8 & 255, v & 255)));
    }
  auto file = dir / "i.gif";
  ASSERT_EQ(p.WriteFile(file.c_str(), MlwImageGif, 1), 1);
  Parsed g = ParseGif(tw_testing::ReadFileBytes(file));
  ASSERT_TRUE(g.ok);
  // 0x40 is the interlace bit of the image descriptor.
  EXPECT_EQ(g.imageFlags, 0x40);
  EXPECT_TRUE(FileIndexes(g) == want);
  ASSERT_EQ(g.tableEntries, 256);
  // The palette may hold fewer colours than the table has entries; only its own are compared.
  for (int i = 0; i < palette.m_count; ++i)
    EXPECT_TRUE(g.table[size_t(i)].red == palette.m_palette[i].red &&
                g.table[size_t(i)].green == palette.m_palette[i].green &&
                g.table[size_t(i)].blue == palette.m_palette[i].blue);
}

}  // namespace
