// The reader framework: input primitives, kept input, the row builder and the dispatcher's
// format detection.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "readers/MlwBmpImage.h"
#include "readers/MlwGifImage.h"
#include "readers/MlwPcxImage.h"
#include "readers/MlwRasterBase.h"
#include "readers/MlwRasterImage.h"
#include "readers/MlwReaderTable.h"

namespace {

// A dispatcher that records what readers announce.
struct RecordingImage : MlwRasterImage {
  // Lets a test assert that no header was announced at all, as the overwritten-state check near
  // the end does.
  int headers = 0;
  std::vector<std::vector<unsigned char>> rows;
  // AddRow receives a bare pointer without a length, so a test must set this to the reader's row
  // size before any row arrives. Left at 0, rows are still counted but recorded empty.
  int rowLength = 0;
  void HeaderReady() override { ++headers; }
  void AddRow(const unsigned char* row, const unsigned char*) override {
    rows.emplace_back(row, row + rowLength);
  }
};

// A reader whose ProcessData only begins the input, so tests drive the primitives.
struct Probe : MlwRasterBase {
  using MlwRasterBase::MlwRasterBase;
  // Nothing is consumed here, so after the call m_bytesLeft still covers the whole chunk plus
  // whatever KeepInput saved earlier.
  void ProcessData(const unsigned char* data, unsigned length) override { BeginInput(data, length); }
};

// A reader that becomes done after a given number of rows.
struct CountingReader : MlwRasterBase {
  // Number of rows after which the reader reports itself done; a test that wants no early stop
  // passes a value well above its row count, such as 100.
  int limit;
  int delivered = 0;
  CountingReader(MlwRasterImage* owner, int l) : MlwRasterBase(owner), limit(l) {}
  void ProcessData(const unsigned char* data, unsigned length) override {
    BeginInput(data, length);
    PutAllInput();
  }
  // The base call comes first and m_done is set after it, so the row that reaches the limit still
  // gets to the owner: with limit 1 the owner ends up with one row, not none.
  void RowDone() override {
    ++delivered;
    MlwRasterBase::RowDone();
    if (delivered >= limit) m_done = 1;
  }
};

const unsigned char k1234[] = {1, 2, 3, 4};

}  // namespace

// The argument selects the byte order: 0 reads the high byte first, 1 the low byte first, and 2
// makes ReadLong follow m_littleEndian, which is expected to be set on a new reader. Each ReadLong
// uses up all four bytes, hence the fresh chunk before each one.
TEST(imagelib_framework, ReadLongAndShortByteOrders) {
  Probe r(nullptr);
  r.ProcessData(k1234, 4);
  EXPECT_EQ(r.ReadLong(0), 0x01020304u);
  r.ProcessData(k1234, 4);
  EXPECT_EQ(r.ReadLong(1), 0x04030201u);
  r.ProcessData(k1234, 4);
  EXPECT_EQ(r.ReadLong(2), 0x04030201u);
  r.m_littleEndian = 0;
  r.ProcessData(k1234, 4);
  EXPECT_EQ(r.ReadLong(2), 0x01020304u);
  r.ProcessData(k1234, 4);
  EXPECT_EQ(r.ReadShort(0), 0x0102u);
  // Reads the remaining bytes 3 and 4 low byte first, although m_littleEndian is 0 by now:
  // ReadShort does not consult the flag for this argument.
  EXPECT_EQ(r.ReadShort(7), 0x0403u);
  // One byte left: it is the first byte, the missing one counts as 0.
  r.ProcessData(k1234, 1);
  // Low byte first, the single 1 is the low half and the missing high half is 0. High byte first,
  // the same input gives 0x0100 below.
  EXPECT_EQ(r.ReadShort(1), 0x0001u);
  EXPECT_EQ(r.m_bytesLeft, 0u);
  r.ProcessData(k1234, 1);
  EXPECT_EQ(r.ReadShort(0), 0x0100u);
  // Nothing left: reads give 0 and consume nothing.
  EXPECT_EQ(r.ReadByte(), 0);
  EXPECT_EQ(r.ReadLong(0), 0u);
  EXPECT_EQ(r.m_bytesLeft, 0u);
}

TEST(imagelib_framework, KeepInputCarriesUnreadBytesToTheNextCall) {
  Probe r(nullptr);
  const unsigned char first[] = {10, 11, 12, 13, 14};
  r.ProcessData(first, 5);
  r.SkipBytes(2);
  // Skipping took 10 and 11, so 12, 13 and 14 move to the kept buffer. The chunk then counts as
  // used up, which is why m_bytesLeft drops to 0 while m_keptBytesLeft is 3.
  r.KeepInput();  // 3 kept
  EXPECT_EQ(r.m_keptBytesLeft, 3u);
  EXPECT_EQ(r.m_bytesLeft, 0u);
  unsigned char second[10];
  for (int i = 0; i < 10; ++i) second[i] = static_cast<unsigned char>(20 + i);
  r.ProcessData(second, 10);
  // m_bytesLeft spans both sources: 3 kept bytes and 10 from the new chunk.
  EXPECT_EQ(r.m_bytesLeft, 13u);
  // Keeping twice without a read in between must append the new chunk behind the older bytes; the
  // final comparison would show any swap or loss.
  r.KeepInput();  // 3 unread kept + 10 unread chunk bytes
  EXPECT_EQ(r.m_keptCount, 13u);
  EXPECT_EQ(r.m_keptBytesLeft, 13u);
  const unsigned char third[] = {40, 41, 42, 43, 44};
  r.ProcessData(third, 5);
  EXPECT_EQ(r.m_bytesLeft, 18u);
  std::vector<unsigned char> got;
  while (r.m_bytesLeft) got.push_back(r.ReadByte());
  std::vector<unsigned char> want = {12, 13, 14, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 40, 41, 42, 43, 44};
  EXPECT_EQ(got, want);
  // Nothing unread: the kept buffer empties.
  r.KeepInput();
  EXPECT_EQ(r.m_keptBytesLeft, 0u);
  EXPECT_EQ(r.m_keptCount, 0u);
}

TEST(imagelib_framework, ReadBytesTakesKeptBytesFirst) {
  Probe r(nullptr);
  const unsigned char a[] = {1, 2};
  r.ProcessData(a, 2);
  r.KeepInput();
  const unsigned char b[] = {3, 4, 5, 6, 7, 8};
  r.ProcessData(b, 6);
  unsigned char out[8] = {};
  // The request crosses the boundary: 2 bytes come from the kept buffer and 4 from the chunk,
  // leaving 7 and 8 unread.
  EXPECT_EQ(r.ReadBytes(out, 6), 6u);
  const unsigned char want[] = {1, 2, 3, 4, 5, 6, 0, 0};
  EXPECT_EQ(std::memcmp(out, want, 8), 0);
  EXPECT_EQ(r.m_bytesLeft, 2u);
  EXPECT_EQ(r.ReadBytes(out, 6), 2u) << "no more than there is";
  EXPECT_EQ(out[0], 7);
  EXPECT_EQ(out[1], 8);
}

TEST(imagelib_framework, SkipBytesDropsKeptThenChunkBytesAndNoMore) {
  Probe r(nullptr);
  const unsigned char a[] = {1, 2, 3};
  r.ProcessData(a, 3);
  r.KeepInput();
  const unsigned char b[] = {4, 5, 6, 7};
  r.ProcessData(b, 4);
  // Drops the 3 kept bytes and then 4 and 5 from the chunk, so 6 is the next byte read.
  r.SkipBytes(5);
  EXPECT_EQ(r.m_bytesLeft, 2u);
  EXPECT_EQ(r.ReadByte(), 6);
  // Only one byte is left here. The skip has to stop at it, since subtracting 100 from an unsigned
  // count would wrap to a huge value.
  r.SkipBytes(100);
  EXPECT_EQ(r.m_bytesLeft, 0u);
  EXPECT_EQ(r.ReadByte(), 0);
}

TEST(imagelib_framework, KeptInputIsBounded) {
  Probe r(nullptr);
  std::vector<unsigned char> big(MlwRasterBase::kMaxKeptBytes + 1, 7);
  // Set by hand so that the 0 expected after KeepInput proves the reader gave up, rather than
  // never having been valid.
  r.m_valid = 1;
  r.ProcessData(big.data(), static_cast<unsigned>(big.size()));
  r.KeepInput();
  EXPECT_EQ(r.m_valid, 0);
  EXPECT_EQ(r.m_keptBytesLeft, 0u);
  EXPECT_LE(r.m_keptCapacity, MlwRasterBase::kMaxKeptBytes);
  // Later input is not seen at all.
  r.ProcessData(k1234, 4);
  EXPECT_EQ(r.m_bytesLeft, 0u);
}

TEST(imagelib_framework, RowBuilderDeliversWholeRowsAndKeepsTheRest) {
  RecordingImage owner;
  owner.rowLength = 8;
  CountingReader r(&owner, 100);
  r.m_width = 2;
  r.m_rowBytes = 8;
  std::vector<unsigned char> data(20);
  for (int i = 0; i < 20; ++i) data[i] = static_cast<unsigned char>(i);
  r.ProcessData(data.data(), 20);  // two and a half rows
  // 20 bytes at 8 a row make rows 0-7 and 8-15; bytes 16-19 wait in the row buffer, with 4 more
  // needed to complete it.
  ASSERT_EQ(owner.rows.size(), 2u);
  EXPECT_EQ(owner.rows[1][0], 8);
  EXPECT_EQ(r.m_rowBytesLeft, 4u);
  const unsigned char tail[] = {20, 21, 22, 23};
  r.ProcessData(tail, 4);
  ASSERT_EQ(owner.rows.size(), 3u);
  EXPECT_EQ(owner.rows[2], (std::vector<unsigned char>{16, 17, 18, 19, 20, 21, 22, 23}));
  EXPECT_GE(r.m_rowBufferSize, 9u) << "width x 3 + 3";
  // The tail completed the third row, so this fill starts on an empty one and its 8 bytes are
  // delivered as a full row by themselves.
  r.FillRow(0xEE, 8);
  ASSERT_EQ(owner.rows.size(), 4u);
  EXPECT_EQ(owner.rows[3], std::vector<unsigned char>(8, 0xEE));
}

TEST(imagelib_framework, RowBuilderStopsAtDone) {
  RecordingImage owner;
  owner.rowLength = 4;
  CountingReader r(&owner, 1);
  r.m_width = 1;
  r.m_rowBytes = 4;
  std::vector<unsigned char> data(10, 1);
  // Ten bytes hold two whole rows of 4, but the reader is done after the first, so the second must
  // not be delivered.
  r.ProcessData(data.data(), 10);
  EXPECT_EQ(owner.rows.size(), 1u);
  EXPECT_EQ(r.delivered, 1);
  r.ProcessData(data.data(), 10);
  EXPECT_EQ(owner.rows.size(), 1u) << "no row after done, also in a later call";
}

TEST(imagelib_framework, RowBufferHoldsAWholeRowOfTheReadersDepth) {
  RecordingImage owner;
  CountingReader r(&owner, 1);
  r.m_width = 100;
  // The width rule alone would give 100 x 3 + 3 = 303 bytes, too few for a 400-byte row.
  r.m_rowBytes = 400;  // 32 bits per pixel: wider than width x 3 + 3
  ASSERT_TRUE(r.AllocRow());
  EXPECT_GE(r.m_rowBufferSize, 400u);
  CountingReader bad(&owner, 1);
  // A zero width is refused even though the row size is usable.
  bad.m_width = 0;
  bad.m_rowBytes = 4;
  EXPECT_FALSE(bad.AllocRow());
}

// A chunk shorter than a signature matches if the bytes it does have agree, so 'G' alone is a GIF,
// while one wrong byte rules the format out. PCX is decided by its first byte. For TIFF the 0x2A
// must sit in the order that II or MM announces.
TEST(imagelib_framework, DetectionTable) {
  struct Case {
    std::vector<unsigned char> bytes;
    MlwImageType type;
  } cases[] = {
      {{'B', 'M', 0, 0}, MlwImageBmp},
      {{'B'}, MlwImageBmp},
      {{'B', 'X'}, MlwImageUnknown},
      {{'G', 'I', 'F', '8', '9', 'a'}, MlwImageGif},
      {{'G'}, MlwImageGif},
      {{'G', 'I'}, MlwImageGif},
      {{'G', 'X', 'F'}, MlwImageUnknown},
      {{0xFF, 0xD8, 0xFF, 0xE0}, MlwImageJpeg},
      {{0xFF}, MlwImageJpeg},
      {{0xFF, 0xD9}, MlwImageUnknown},
      {{0x0A}, MlwImagePcx},
      {{0x0A, 0xFF, 0x00}, MlwImagePcx},
      {{'I', 'I', 0x2A, 0x00, 8, 0}, MlwImageTiff},
      {{'M', 'M', 0x00, 0x2A}, MlwImageTiff},
      {{'I', 'I'}, MlwImageTiff},
      {{'M'}, MlwImageTiff},
      {{'I', 'I', 0x2B, 0x00}, MlwImageUnknown},
      {{'M', 'M', 0x2A, 0x00}, MlwImageUnknown},
      {{0xC5, 0xD0, 0xD3, 0xC6, 0, 0}, MlwImageEps},
      {{0xC5}, MlwImageEps},
      {{0xC5, 0xD0, 0xD3, 0xC7}, MlwImageUnknown},
      {{'%', '!', 'P', 'S'}, MlwImageUnknown},
      {{0x00}, MlwImageUnknown},
  };
  // A format whose reader is not built has no table entry: its files are not read at all.
  for (const Case& c : cases) {
    MlwImageType expected = c.type != MlwImageUnknown && MlwFindReader(c.type) ? c.type : MlwImageUnknown;
    EXPECT_EQ(MlwRasterImage::DetectType(c.bytes.data(), static_cast<unsigned>(c.bytes.size())), expected)
        << "first byte " << int(c.bytes[0]) << ", " << c.bytes.size() << " bytes";
  }
  EXPECT_EQ(MlwRasterImage::DetectType(nullptr, 0), MlwImageUnknown);
}

// No reader exists yet, so the dispatcher has to answer from its own defaults. It counts as valid
// because no input has been refused.
TEST(imagelib_framework, DispatcherBeforeAnyChunk) {
  RecordingImage d;
  EXPECT_EQ(d.IsValid(), 1);
  EXPECT_EQ(d.IsDone(), 0);
  EXPECT_EQ(d.IsTopDown(), 1);
  EXPECT_EQ(d.HasMask(), 0);
  EXPECT_EQ(d.IsColor(), 1);
  EXPECT_EQ(d.GetWidth(), 0);
  EXPECT_EQ(d.GetPalette(), nullptr);
  EXPECT_EQ(d.m_type, MlwImageUnknown);
  EXPECT_EQ(d.m_state, MlwDetectNothing);
}

TEST(imagelib_framework, UnrecognisedFirstChunkIgnoresTheRest) {
  RecordingImage d;
  const unsigned char bx[] = {'B', 'X'};
  d.ProcessData(bx, 2);
  EXPECT_EQ(d.m_state, MlwDetectUnknown);
  EXPECT_EQ(d.IsValid(), 0);
  // These bytes would be recognised in a first chunk; here they must not restart detection.
  const unsigned char bm[] = {'B', 'M'};
  d.ProcessData(bm, 2);
  EXPECT_EQ(d.m_state, MlwDetectUnknown);
  EXPECT_EQ(d.m_reader, nullptr);
}

TEST(imagelib_framework, EmptyFirstChunkDoesNotStartDetection) {
  RecordingImage d;
  const unsigned char bm[] = {'B', 'M'};
  // The pointer leads to a real BMP signature, but with length 0 it must not be looked at.
  d.ProcessData(bm, 0);
  d.ProcessData(nullptr, 0);
  EXPECT_EQ(d.m_state, MlwDetectNothing);
  EXPECT_EQ(d.IsValid(), 1);
  d.ProcessData(bm, 2);
  EXPECT_EQ(d.m_state, MlwDetectChosen);
  EXPECT_EQ(d.m_type, MlwImageBmp);
  ASSERT_NE(dynamic_cast<MlwBmpImage*>(d.m_reader), nullptr);
  EXPECT_EQ(d.IsValid(), 0) << "a BMP reader is valid only once its header is accepted";
}

TEST(imagelib_framework, DispatcherForwardsByOperation) {
  RecordingImage d;
  const unsigned char b[] = {'B'};
  d.ProcessData(b, 1);
  ASSERT_NE(d.m_reader, nullptr);
  // Both values are the opposite of the dispatcher's defaults, so the answers below can only come
  // from the reader.
  d.m_reader->m_topDown = 0;
  d.m_reader->m_hasMask = 1;
  EXPECT_EQ(d.IsTopDown(), 0);
  EXPECT_EQ(d.HasMask(), 1);
  unsigned char dst[3] = {};
  const unsigned char src[3] = {7, 8, 9};
  d.CopyRow(dst, src, 3);
  EXPECT_EQ(dst[2], 9);
}

// A reader whose state holds a value outside its states (memory overwritten) gives the file
// up as damaged and returns, instead of spinning on input it never consumes.
template <class Reader>
struct OverwrittenReader : Reader {
  using Reader::Reader;
  // Must run before ProcessData, so that the reader meets the unknown value on its first step. The
  // base depends on the template parameter, so m_state is only found through this->.
  void OverwriteState() { this->m_state = static_cast<typename Reader::State>(99); }
};

// A reader that loops on the unknown state would never return from ProcessData, so reaching the
// checks is itself part of the test.
template <class Reader>
void ExpectUnknownStateFails(const char* name) {
  SCOPED_TRACE(name);
  RecordingImage owner;
  OverwrittenReader<Reader> reader(&owner);
  reader.OverwriteState();
  const unsigned char data[16] = {};
  reader.ProcessData(data, sizeof data);
  EXPECT_EQ(reader.IsValid(), 0);
  EXPECT_EQ(owner.headers, 0);
  reader.ProcessData(data, sizeof data);  // and stays given up
  EXPECT_EQ(reader.IsValid(), 0);
}

TEST(imagelib_framework, ReaderInAnUnknownStateGivesUp) {
  ExpectUnknownStateFails<MlwBmpImage>("BMP");
  ExpectUnknownStateFails<MlwGifImage>("GIF");
  ExpectUnknownStateFails<MlwPcxImage>("PCX");
}
