// Pass-through and PackBits row decoders.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codecs/MlwNoCompression.h"
#include "codecs/MlwPackBits.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Collects every emitted row, and checks the row pointer is the decoder's own buffer.
template <class Decoder>
class Collect : public Decoder {
 public:
  explicit Collect(int rowLength) : Decoder(rowLength) {}
  void OutputRow(unsigned char* row) override {
    rows.emplace_back(row, row + this->GetRowLength());
    last = row;
  }
  Bytes Joined() const {
    Bytes all;
    for (auto& r : rows) all.insert(all.end(), r.begin(), r.end());
    return all;
  }
  std::vector<Bytes> rows;
  unsigned char* last = nullptr;
};

Bytes Repeat(unsigned char v, int n) { return Bytes(static_cast<size_t>(n), v); }
Bytes Seq(int from, int n) {
  Bytes b;
  for (int i = 0; i < n; ++i) b.push_back(static_cast<unsigned char>(from + i));
  return b;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

struct PackBitsCase {
  std::string name;
  Bytes input;
  int rowLength;
  Bytes output;  // every complete row, joined; a trailing partial row is never emitted
};
void PrintTo(const PackBitsCase& c, std::ostream* os) { *os << c.name; }

std::vector<PackBitsCase> PackBitsCases() {
  Bytes lit128 = Seq(0, 128);
  return {
      {"Noop128ProducesNothing", {128, 128, 0, 7}, 1, {7}},
      {"Header255RepeatsTwice", {255, 9}, 2, {9, 9}},
      {"Header129Repeats128", {129, 5}, 128, Repeat(5, 128)},
      {"Header127Copies128", Cat({{127}, lit128}), 64, lit128},
      {"Header0CopiesOne", {0, 42, 0, 43}, 2, {42, 43}},
      {"RepeatRunAcrossRowBoundary", {129, 3, 129, 4}, 100, Cat({Repeat(3, 128), Repeat(4, 72)})},
      {"LiteralRunAcrossRows", Cat({{9}, Seq(1, 10)}), 3, Seq(1, 9)},
      {"MixedRuns", {2, 1, 2, 3, 253, 7, 128, 0, 8}, 4, {1, 2, 3, 7, 7, 7, 7, 8}},
      {"PartialRowHeldBack", {254, 1}, 4, {}},
      {"EmptyInput", {}, 4, {}},
  };
}

class imagelib_packbits_table : public ::testing::TestWithParam<PackBitsCase> {};

TEST_P(imagelib_packbits_table, WholeAndEverySplitGiveTheSameRows) {
  const auto& c = GetParam();
  {
    Collect<MlwPackBits> d(c.rowLength);
    d.Decompress(c.input.data(), static_cast<unsigned>(c.input.size()));
    EXPECT_EQ(d.Joined(), c.output);
    EXPECT_EQ(d.IsValid(), 1);
    EXPECT_EQ(d.IsEnd(), 0);
  }
  // One byte a piece.
  {
    Collect<MlwPackBits> d(c.rowLength);
    for (unsigned char b : c.input) d.Decompress(&b, 1);
    EXPECT_EQ(d.Joined(), c.output);
  }
  // Every split into three pieces.
  for (size_t i = 0; i <= c.input.size(); ++i)
    for (size_t j = i; j <= c.input.size(); ++j) {
      Collect<MlwPackBits> d(c.rowLength);
      d.Decompress(c.input.data(), static_cast<unsigned>(i));
      d.Decompress(c.input.data() + i, static_cast<unsigned>(j - i));
      d.Decompress(c.input.data() + j, static_cast<unsigned>(c.input.size() - j));
      ASSERT_EQ(d.Joined(), c.output) << "split at " << i << ", " << j;
    }
}

INSTANTIATE_TEST_SUITE_P(imagelib_packbits, imagelib_packbits_table, ::testing::ValuesIn(PackBitsCases()),
                         [](const auto& info) { return info.param.name; });

TEST(imagelib_packbits, RowCompletedMidRunAndBufferReused) {
  // 128 repeats into rows of 100: the first row ends inside the run, the rest starts row 2.
  Collect<MlwPackBits> d(100);
  const Bytes in = {129, 1, 99, 0};  // 128 x 1, then a literal run of 100 whose bytes follow
  d.Decompress(in.data(), static_cast<unsigned>(in.size()));
  ASSERT_EQ(d.rows.size(), 1u);
  EXPECT_EQ(d.rows[0], Repeat(1, 100));
  Bytes lit = Seq(100, 99);
  d.Decompress(lit.data(), static_cast<unsigned>(lit.size()));
  ASSERT_EQ(d.rows.size(), 2u);
  EXPECT_EQ(d.rows[1], Cat({Repeat(1, 28), {0}, Seq(100, 71)}));
  // The rest of the literal run went to the front of the same buffer: a pointer kept from
  // an earlier OutputRow sees the newer bytes.
  EXPECT_EQ(d.last[0], 171);
  EXPECT_EQ(d.last[27], 198);
}

TEST(imagelib_packbits, ZeroOrNegativeRowLengthIsRefusedAndDoesNotSpin) {
  for (int len : {0, -1}) {
    Collect<MlwPackBits> d(len);
    EXPECT_EQ(d.IsValid(), 0);
    const Bytes in = {129, 1, 3, 1, 2, 3, 4};
    d.Decompress(in.data(), static_cast<unsigned>(in.size()));
    EXPECT_TRUE(d.rows.empty());
  }
}

TEST(imagelib_packbits_none, SeveralRowsInOnePieceComeOutInOrder) {
  Collect<MlwNoCompression> d(3);
  Bytes in = Seq(0, 10);
  d.Decompress(in.data(), static_cast<unsigned>(in.size()));
  ASSERT_EQ(d.rows.size(), 3u);
  EXPECT_EQ(d.rows[0], Seq(0, 3));
  EXPECT_EQ(d.rows[2], Seq(6, 3));
  d.Decompress(in.data(), 0);
  EXPECT_EQ(d.rows.size(), 3u);
  d.Decompress(in.data(), 2);  // completes the row that byte 9 began
  ASSERT_EQ(d.rows.size(), 4u);
  EXPECT_EQ(d.rows[3], (Bytes{9, 0, 1}));
}

TEST(imagelib_packbits_none, ZeroRowLengthIsRefused) {
  Collect<MlwNoCompression> d(0);
  EXPECT_EQ(d.IsValid(), 0);
  Bytes in = Seq(0, 10);
  d.Decompress(in.data(), static_cast<unsigned>(in.size()));
  EXPECT_TRUE(d.rows.empty());
}

TEST(imagelib_packbits_none, PlainDecoderDropsRows) {
  MlwNoCompression d(2);
  Bytes in = Seq(0, 10);
  d.Decompress(in.data(), static_cast<unsigned>(in.size()));
  EXPECT_EQ(d.IsValid(), 1);
}

}  // namespace
