// JPEG reader on damaged and hostile input: cut files, long marker segments skipped across
// chunks, runs of fill bytes and files held whole (the input buffer's growth), declared
// sizes beyond the store, libjpeg's memory bound, files of endless scans, processes and
// precisions libjpeg refuses, lying markers and bit flips.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "test_jpeg_support.h"

namespace {

using namespace jpegtest;

MlwJpegImage* JpegReaderOf(ReaderRecorder& r) { return dynamic_cast<MlwJpegImage*>(r.m_reader); }

Recording FeedPieces(ReaderRecorder& r, const Bytes& data, size_t piece) {
  if (piece == 0) piece = data.size();
  for (size_t at = 0; at < data.size(); at += piece)
    r.Feed(data.data() + at, std::min(piece, data.size() - at));
  return r.Finish();
}

Bytes Comment(size_t bodyBytes, unsigned char marker = 0xFE) {
  Bytes s = {0xFF, marker, static_cast<unsigned char>((bodyBytes + 2) >> 8),
             static_cast<unsigned char>(bodyBytes + 2)};
  // Bytes that look like markers, an end marker among them, must be skipped, not parsed.
  for (size_t i = 0; i < bodyBytes; ++i)
    s.push_back(i % 5 == 0 ? 0xFF : i % 5 == 1 ? 0xD9 : (i % 5 == 2 ? 0xDA : 0x41));
  return s;
}

int FirstScan(const std::vector<Bytes>& segs) {
  for (size_t i = 0; i < segs.size(); ++i)
    if (segs[i][1] == 0xDA) return static_cast<int>(i);
  return -1;
}

// --- the source manager's skip -------------------------------------------------------------------

// A marker segment libjpeg skips ends within the chunk that holds its length, exactly at
// that chunk's end, or bytes into the chunks after it (the rest of the skip is dropped from
// them as they come), also past a chunk that lies wholly inside it. The segment and the short
// one after it end in an end marker, so that a skip that stops two or more bytes short, or
// runs on into the next segment, makes libjpeg see the end of the file before the picture.
TEST(imagelib_jpeg_hostile, SkipsEndAnywhereInTheChunks) {
  TW_REQUIRE_TOOL("cjpeg");
  const fs::path dir = tw_testing::ScratchDir("jpeg_skip_ends");
  const Bytes plain = MakeWithCjpeg(dir, "skip", 40, 30, "");
  const Pnm ref = Djpeg(dir, "skip", plain);
  ASSERT_TRUE(ref.ok);
  const Bytes next = {0xFF, 0xFE, 0x00, 0x06, 'A', 'B', 0xFF, 0xD9};
  for (size_t body : {size_t{100}, size_t{5000}}) {
    Bytes comment = Comment(body);
    comment[comment.size() - 2] = 0xFF;
    comment[comment.size() - 1] = 0xD9;
    Bytes jpeg(plain.begin(), plain.begin() + 2);
    jpeg.insert(jpeg.end(), comment.begin(), comment.end());
    jpeg.insert(jpeg.end(), next.begin(), next.end());
    jpeg.insert(jpeg.end(), plain.begin() + 2, plain.end());
    const Recording whole = Decode(jpeg);
    ASSERT_EQ(whole.done, 1) << body;
    EXPECT_EQ(CompareWithDjpeg(whole, ref), "") << body;
    const size_t end = 2 + comment.size();  // the first byte after the skipped segment
    // First cut: none (the segment's length arrives with the chunk that holds its end or
    // more), or ten bytes into the segment's body (the skip reaches beyond the buffer).
    for (size_t first : {size_t{0}, size_t{2 + 4 + 10}}) {
      for (int d = -3; d <= 3; ++d) {
        const size_t second = size_t(long(end) + d);
        std::vector<size_t> cuts = {0};
        if (first) cuts.push_back(first);
        cuts.push_back(second);
        cuts.push_back(jpeg.size());
        ReaderRecorder r;
        for (size_t i = 0; i + 1 < cuts.size(); ++i) r.Feed(jpeg.data() + cuts[i], cuts[i + 1] - cuts[i]);
        const Recording rec = r.Finish();
        SCOPED_TRACE("body " + std::to_string(body) + ", cuts at " + std::to_string(first) + " and " +
                     std::to_string(second));
        EXPECT_EQ(rec.valid, 1);
        EXPECT_TRUE(rec == whole);
        // The skipped bytes never went through the buffer.
        EXPECT_LE(JpegReaderOf(r)->HeldInputBytes(), 2 * MlwJpegImage::kInitialCapacity);
      }
    }
  }
}

// Comment and application segments far longer than the buffer, before the frame, between
// tables and between scans, are dropped from the chunks as they come and decoding resumes at
// the next marker, whatever the chunk sizes.
TEST(imagelib_jpeg_hostile, LongMarkerSegmentsAreSkippedAcrossChunks) {
  TW_REQUIRE_TOOL("cjpeg");
  const fs::path dir = tw_testing::ScratchDir("jpeg_long_markers");
  for (const char* options : {"", "-progressive"}) {
    const std::string name = *options ? "progressive" : "baseline";
    std::vector<Bytes> segs = Segments(MakeWithCjpeg(dir, name, 40, 30, options));
    const int frame = FrameSegment(segs);
    ASSERT_GT(frame, 0);
    segs.insert(segs.begin() + FirstScan(segs) + 1, Comment(65533));
    segs.insert(segs.begin() + frame, Comment(60000, 0xEF));
    segs.insert(segs.begin(), Comment(65000, 0xE5));
    const Bytes jpeg = Join(segs);
    const Pnm ref = Djpeg(dir, name, jpeg);
    ASSERT_TRUE(ref.ok);
    for (size_t piece : {1u, 100u, 4096u, 5000u, 70000u, 0u}) {
      ReaderRecorder r;
      const Recording rec = FeedPieces(r, jpeg, piece);
      EXPECT_EQ(rec.done, 1) << name << " pieces of " << piece;
      EXPECT_EQ(CompareWithDjpeg(rec, ref), "") << name << " pieces of " << piece;
      // Skipped bytes never went through the buffer.
      EXPECT_LE(JpegReaderOf(r)->HeldInputBytes(), 8192u) << name << " pieces of " << piece;
    }
  }
}

// --- the input buffer's growth ------------------------------------------------------------------

// An arithmetic-coded file cannot suspend inside its data: it is held until its end marker is
// in. Fed a byte at a time the buffer doubles its way up, a few copies in all, and a marker
// segment full of end-marker bytes does not end the wait early.
TEST(imagelib_jpeg_hostile, HeldFilesGrowTheBufferByDoubling) {
  TW_REQUIRE_TOOL("cjpeg");
  const fs::path dir = tw_testing::ScratchDir("jpeg_held");
  for (const char* options : {"-arithmetic", "-arithmetic -progressive"}) {
    const std::string name =
        std::string(options).find("prog") != std::string::npos ? "progressive" : "sequential";
    std::vector<Bytes> segs =
        Segments(MakeWithCjpeg(dir, name, 300, 200, std::string(options) + " -quality 95"));
    segs.insert(segs.begin() + FirstScan(segs) + 1, Comment(3000));
    const Bytes jpeg = Join(segs);
    ASSERT_GT(jpeg.size(), 16384u);
    const Pnm ref = Djpeg(dir, name, jpeg);
    ReaderRecorder r;
    // The buffer's sizes as it grows, a byte at a time.
    std::vector<unsigned> sizes;
    for (size_t at = 0; at < jpeg.size(); ++at) {
      r.Feed(jpeg.data() + at, 1);
      const unsigned held = JpegReaderOf(r)->HeldInputBytes();
      if (sizes.empty() || held != sizes.back()) sizes.push_back(held);
    }
    const Recording rec = r.Finish();
    EXPECT_EQ(rec.done, 1) << name;
    EXPECT_EQ(CompareWithDjpeg(rec, ref), "") << name;
    EXPECT_EQ(rec.calls.size(), 200u) << name << ": one pass, once the file is in";
    ASSERT_FALSE(sizes.empty());
    EXPECT_EQ(sizes.front(), MlwJpegImage::kInitialCapacity) << name;
    for (size_t i = 1; i < sizes.size(); ++i)
      EXPECT_GE(sizes[i], 2 * sizes[i - 1]) << name << " growth " << i;
    const double doublings = std::log2(double(jpeg.size()) / MlwJpegImage::kInitialCapacity);
    EXPECT_LE(int(sizes.size()) - 1, int(doublings) + 2) << name;
    EXPECT_LT(sizes.back(), 4 * jpeg.size()) << name;
  }
}

// Fill bytes before a marker are read again from the first one each time libjpeg is called.
// A run of 400 000 of them neither fills the buffer nor is read again for every chunk, and the
// picture is djpeg's. The same run inside entropy-coded data (FF, the run, 00 is the data
// byte FF) gives one picture whatever the chunks; djpeg is no reference there, as libjpeg's
// reading of such a run depends on where its own buffer happens to end.
TEST(imagelib_jpeg_hostile, LongRunsOfFillBytesAreReadABoundedNumberOfTimes) {
  TW_REQUIRE_TOOL("cjpeg");
  const fs::path dir = tw_testing::ScratchDir("jpeg_fill");
  const std::vector<Bytes> original = Segments(MakeWithCjpeg(dir, "fill", 64, 48, ""));
  const int scan = FirstScan(original);
  for (bool inData : {false, true}) {
    std::vector<Bytes> segs = original;
    if (inData) {
      Bytes& data = segs[size_t(scan)];
      for (size_t at = 20; at + 1 < data.size(); ++at)
        if (data[at] == 0xFF && data[at + 1] == 0x00) {
          data.insert(data.begin() + long(at), 400000, 0xFF);
          break;
        }
    } else {
      segs.insert(segs.begin() + scan, Bytes(400000, 0xFF));
    }
    const Bytes jpeg = Join(segs);
    ASSERT_GT(jpeg.size(), 400000u);
    const Pnm ref = Djpeg(dir, "fill", jpeg);
    ASSERT_TRUE(ref.ok);
    const Recording whole = Decode(jpeg);
    EXPECT_EQ(whole.done, 1);
    if (!inData) {
      EXPECT_EQ(CompareWithDjpeg(whole, ref), "");
    }
    for (size_t piece : {1000u, 4096u, 65536u}) {
      const auto start = std::chrono::steady_clock::now();
      ReaderRecorder r;
      const Recording rec = FeedPieces(r, jpeg, piece);
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      EXPECT_TRUE(rec == whole) << "in data " << inData << ", pieces of " << piece;
      EXPECT_LE(JpegReaderOf(r)->HeldInputBytes(), 4u * MlwJpegImage::kLongUnread) << "pieces of " << piece;
      // Read again for every chunk, the run would cost some 80 000 million byte reads here.
      EXPECT_LT(seconds, 20.0) << "pieces of " << piece;
    }
  }
}

// --- sizes and memory ------------------------------------------------------------------------------

long PeakKilobytes() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

struct SizeCase {
  const char* name;
  const char* options;
  unsigned width, height;
  bool header;  // announced: the store can hold it
  bool valid;   // still valid after the data (then waiting for rows that never come)
};

// Sizes are checked before libjpeg allocates anything for the picture: beyond the store's
// limits the file is refused before its header is announced; a multi-scan picture whose
// coefficients would take more than the decoder's memory bound is refused when decoding
// starts, without taking that memory.
TEST(imagelib_jpeg_hostile, DeclaredSizesAreBoundedBeforeDecoding) {
  TW_REQUIRE_TOOL("cjpeg");
  const fs::path dir = tw_testing::ScratchDir("jpeg_sizes");
  const SizeCase cases[] = {
      {"Largest", "", 65500, 65500, false, false},
      // 1.2 GB of pixels: the store pages them through its swap file.
      {"OverAGibibyteOfPixels", "", 20000, 20000, true, true},
      {"RowTooLong", "", 21900, 2, false, false},
      {"LongRowFits", "", 21800, 2, true, true},
      {"GreyLongRow", "-grayscale", 65000, 3, true, true},
      {"ProgressiveBeyondMemory", "-progressive", 21000, 21000, true, false},
      {"ProgressiveWithinMemory", "-progressive", 3000, 2000, true, true},
      {"NoRows", "", 40, 0, false, false},
      {"NoColumns", "", 0, 30, false, false},
  };
  for (const SizeCase& c : cases) {
    const Bytes small = MakeWithCjpeg(dir, c.name, 40, 30, c.options);
    const Bytes jpeg = WithSize(small, c.width, c.height);
    const long before = PeakKilobytes();
    for (size_t piece : {0u, 1u, 97u}) {
      CountingOwner owner;
      owner.FeedPieces(jpeg, piece);
      EXPECT_EQ(owner.headers, c.header ? 1 : 0) << c.name << " pieces of " << piece;
      EXPECT_EQ(owner.IsValid(), c.valid ? 1 : 0) << c.name << " pieces of " << piece;
      EXPECT_EQ(owner.badRows, 0) << c.name;
      // The data is that of a small picture: what it does not cover libjpeg fills in.
      if (owner.IsDone()) {
        EXPECT_EQ(owner.rows % long(c.height), 0) << c.name;
      }
      EXPECT_LE(owner.rows, long(c.height) * MlwJpegImage::kMaxPasses) << c.name;
    }
    EXPECT_LT(PeakKilobytes() - before, 300L * 1024) << c.name << ": peak memory grew";
  }
}

// --- scans ---------------------------------------------------------------------------------------

Bytes WithRepeatedLastScan(const Bytes& progressive, int extra) {
  std::vector<Bytes> segs = Segments(progressive);
  const Bytes last = segs.back();
  EXPECT_EQ(last[1], 0xDA);
  for (int i = 0; i < extra; ++i) segs.push_back(last);
  return Join(segs);
}

// A file of many scans decodes as djpeg decodes it, but fed in small chunks it makes at most
// kMaxPasses passes: the last once the file is in. A file of more than kMaxScans scans is
// refused, fed whole or in pieces, in bounded time.
TEST(imagelib_jpeg_hostile, ScansAndPassesAreBounded) {
  TW_REQUIRE_TOOL("cjpeg");
  const fs::path dir = tw_testing::ScratchDir("jpeg_scans");
  const Bytes progressive = MakeWithCjpeg(dir, "scans", 48, 32, "-progressive");
  const Bytes many = WithRepeatedLastScan(progressive, 300);
  const Pnm ref = Djpeg(dir, "many", many);
  ASSERT_TRUE(ref.ok);
  for (size_t piece : {0u, 7u, 64u}) {
    ReaderRecorder r;
    const Recording rec = FeedPieces(r, many, piece);
    EXPECT_EQ(rec.done, 1) << "pieces of " << piece;
    EXPECT_EQ(CompareWithDjpeg(rec, ref), "") << "pieces of " << piece;
    // Whole passes over the 32 rows, no more of them than the bound.
    EXPECT_EQ(rec.calls.size() % 32u, 0u) << "pieces of " << piece;
    EXPECT_LE(rec.calls.size(), size_t(MlwJpegImage::kMaxPasses) * 32u) << "pieces of " << piece;
  }
  const Bytes endless = WithRepeatedLastScan(progressive, MlwJpegImage::kMaxScans + 100);
  for (size_t piece : {0u, 1u, 64u}) {
    const auto start = std::chrono::steady_clock::now();
    ReaderRecorder r;
    const Recording rec = FeedPieces(r, endless, piece);
    EXPECT_EQ(rec.valid, 0) << "pieces of " << piece;
    EXPECT_EQ(rec.done, 0) << "pieces of " << piece;
    EXPECT_LE(rec.calls.size(), size_t(MlwJpegImage::kMaxPasses) * 32u) << "pieces of " << piece;
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 20.0);
  }
}

// --- cut files -----------------------------------------------------------------------------------

// A cut baseline file delivers the rows before the cut, each as djpeg decodes the whole file,
// and then waits: valid, never done. A cut multi-scan file keeps the passes it made.
TEST(imagelib_jpeg_hostile, CutFilesDeliverRowsUpToTheCutAndWait) {
  TW_REQUIRE_TOOL("cjpeg");
  const fs::path dir = tw_testing::ScratchDir("jpeg_cut");
  for (const char* options : {"", "-progressive", "-arithmetic", "-restart 1"}) {
    const std::string name = std::string("cut") + options;
    const Bytes jpeg = MakeWithCjpeg(dir, "file", 120, 96, options);
    const Pnm ref = Djpeg(dir, "file", jpeg);
    for (double fraction : {0.01, 0.3, 0.6, 0.95}) {
      const Bytes cut(jpeg.begin(), jpeg.begin() + long(double(jpeg.size()) * fraction));
      for (size_t piece : {0u, 1u, 50u}) {
        const Recording r = Decode(cut, piece);
        EXPECT_EQ(r.valid, 1) << name << " at " << fraction;
        EXPECT_EQ(r.done, 0) << name << " at " << fraction;
        EXPECT_LT(r.rows.size(), r.height > 0 ? size_t(r.height) * 64 : 1u) << name;
        if (std::string(options).empty() || std::string(options) == "-restart 1") {
          // Every delivered row is final.
          EXPECT_LT(r.rows.size(), 96u) << name << " at " << fraction;
          if (r.header) {
            EXPECT_EQ(CompareRows(r.image, r.width, r.height, r.depth, ref, int(r.rows.size())), "");
          }
          if (fraction >= 0.6) {
            EXPECT_GT(r.rows.size(), 0u) << name << " at " << fraction;
          }
        }
      }
    }
  }
}

// --- processes, precisions and lying markers ---------------------------------------------------

// What libjpeg makes of a damaged file: refused while the header is read (nothing is
// announced), refused once decoding starts, still waiting for bytes the damage made it expect,
// or decoded as far as it goes.
enum Outcome { RefusedInHeader, RefusedAtStart, Waiting, Decoded };

struct Damage {
  const char* name;
  const char* options;
  // Changes the file's segments (SOI and EOI are put back by Join).
  void (*apply)(std::vector<Bytes>& segs);
  Outcome outcome;
};

void SetFrameByte(std::vector<Bytes>& s, size_t at, unsigned char v) { s[size_t(FrameSegment(s))][at] = v; }

const Damage kDamages[] = {
    {"Precision12", "", [](std::vector<Bytes>& s) { SetFrameByte(s, 4, 12); }, RefusedInHeader},
    {"Precision16", "", [](std::vector<Bytes>& s) { SetFrameByte(s, 4, 16); }, RefusedInHeader},
    {"Precision0", "", [](std::vector<Bytes>& s) { SetFrameByte(s, 4, 0); }, RefusedInHeader},
    {"Lossless", "", [](std::vector<Bytes>& s) { SetFrameByte(s, 1, 0xC3); }, RefusedInHeader},
    {"Hierarchical", "", [](std::vector<Bytes>& s) { SetFrameByte(s, 1, 0xC5); }, RefusedInHeader},
    {"ProgressiveLossless", "", [](std::vector<Bytes>& s) { SetFrameByte(s, 1, 0xC7); }, RefusedInHeader},
    {"NoComponents", "", [](std::vector<Bytes>& s) { SetFrameByte(s, 9, 0); }, RefusedInHeader},
    {"SamplingZero", "", [](std::vector<Bytes>& s) { SetFrameByte(s, 11, 0x00); }, RefusedInHeader},
    {"FrameLengthShort", "", [](std::vector<Bytes>& s) { SetFrameByte(s, 3, 4); }, RefusedInHeader},
    {"TablesOnly", "",
     [](std::vector<Bytes>& s) {
       s.erase(s.begin() + FirstScan(s), s.end());
       s.erase(s.begin() + FrameSegment(s));
     },
     RefusedInHeader},
    {"HuffmanTableLengthHuge", "",
     [](std::vector<Bytes>& s) {
       for (Bytes& b : s)
         if (b[1] == 0xC4) b[2] = b[3] = 0xFF;
     },
     RefusedInHeader},
    {"HuffmanTableLengthOne", "",
     [](std::vector<Bytes>& s) {
       for (Bytes& b : s)
         if (b[1] == 0xC4) b[2] = 0, b[3] = 1;
     },
     RefusedInHeader},
    {"HuffmanCountsTooMany", "",
     [](std::vector<Bytes>& s) {
       for (Bytes& b : s)
         if (b[1] == 0xC4)
           for (int i = 5; i < 21; ++i) b[size_t(i)] = 0xFF;
     },
     RefusedInHeader},
    {"QuantTableLengthZero", "",
     [](std::vector<Bytes>& s) {
       for (Bytes& b : s)
         if (b[1] == 0xDB) b[2] = b[3] = 0;
     },
     RefusedInHeader},
    {"ScanComponentsFive", "", [](std::vector<Bytes>& s) { s[size_t(FirstScan(s))][4] = 5; },
     RefusedInHeader},
    {"ScanOfUnknownComponent", "", [](std::vector<Bytes>& s) { s[size_t(FirstScan(s))][5] = 77; },
     RefusedInHeader},
    {"EntropyDataGone", "", [](std::vector<Bytes>& s) { s[size_t(FirstScan(s))].resize(14); }, Decoded},
    {"ProgressiveScanBandInvalid", "-progressive",
     [](std::vector<Bytes>& s) {
       Bytes& scan = s[size_t(FirstScan(s))];
       const size_t n = scan[4];
       scan[5 + 2 * n] = 70;  // start of the spectral band
     },
     RefusedAtStart},
};
void PrintTo(const Damage& d, std::ostream* os) { *os << d.name; }

class imagelib_jpeg_damage : public ::testing::TestWithParam<Damage> {};

TEST_P(imagelib_jpeg_damage, RefusedOrPartialNeverBeyondThePicture) {
  TW_REQUIRE_TOOL("cjpeg");
  const Damage& d = GetParam();
  const fs::path dir = tw_testing::ScratchDir(std::string("jpeg_damage_") + d.name);
  std::vector<Bytes> segs = Segments(MakeWithCjpeg(dir, "file", 40, 24, d.options));
  d.apply(segs);
  const Bytes jpeg = Join(segs);
  for (size_t piece : {0u, 1u, 13u}) {
    CountingOwner r;
    r.FeedPieces(jpeg, piece);
    EXPECT_EQ(r.badRows, 0);
    EXPECT_LE(r.rows, long(r.height)) << "pieces of " << piece;
    switch (d.outcome) {
      case RefusedInHeader:
        EXPECT_EQ(r.IsValid(), 0) << "pieces of " << piece;
        EXPECT_EQ(r.headers, 0) << "pieces of " << piece;
        break;
      case RefusedAtStart:
        EXPECT_EQ(r.IsValid(), 0) << "pieces of " << piece;
        EXPECT_EQ(r.headers, 1) << "pieces of " << piece;
        EXPECT_EQ(r.rows, 0) << "pieces of " << piece;
        break;
      case Waiting:
        EXPECT_EQ(r.IsValid(), 1) << "pieces of " << piece;
        EXPECT_EQ(r.IsDone(), 0) << "pieces of " << piece;
        break;
      case Decoded:
        EXPECT_EQ(r.IsValid(), 1) << "pieces of " << piece;
        EXPECT_EQ(r.IsDone(), 1) << "pieces of " << piece;
        EXPECT_EQ(r.rows, long(r.height)) << "pieces of " << piece;
        break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(imagelib_jpeg, imagelib_jpeg_damage, ::testing::ValuesIn(kDamages),
                         [](const auto& info) { return std::string(info.param.name); });

// A renumbered restart marker is resynchronised by libjpeg as djpeg does it, whatever the
// chunks.
TEST(imagelib_jpeg_hostile, RenumberedRestartMarkerIsResynchronisedLikeDjpeg) {
  TW_REQUIRE_TOOL("cjpeg");
  const fs::path dir = tw_testing::ScratchDir("jpeg_rst");
  Bytes jpeg = MakeWithCjpeg(dir, "rst", 64, 64, "-restart 1");
  const std::vector<Bytes> segs = Segments(jpeg);
  size_t at = 2;
  for (int i = 0; i < FirstScan(segs); ++i) at += segs[size_t(i)].size();
  int seen = 0;
  for (; at + 1 < jpeg.size(); ++at)
    if (jpeg[at] == 0xFF && jpeg[at + 1] >= 0xD0 && jpeg[at + 1] <= 0xD7 && ++seen == 3) {
      jpeg[at + 1] = static_cast<unsigned char>(0xD0 + (jpeg[at + 1] - 0xD0 + 4) % 8);
      break;
    }
  ASSERT_EQ(seen, 3);
  const Pnm ref = Djpeg(dir, "rst", jpeg);
  ASSERT_TRUE(ref.ok);
  for (size_t piece : {0u, 1u, 3u, 100u}) {
    const Recording r = Decode(jpeg, piece);
    EXPECT_EQ(r.done, 1) << "pieces of " << piece;
    EXPECT_EQ(CompareWithDjpeg(r, ref), "") << "pieces of " << piece;
  }
}

// Bit flips anywhere: whatever libjpeg makes of them, the reader delivers only rows of the
// announced picture, a done picture has whole passes, and it all ends in bounded time.
TEST(imagelib_jpeg_hostile, BitFlipsNeverTakeTheReaderOutsideThePicture) {
  TW_REQUIRE_TOOL("cjpeg");
  const fs::path dir = tw_testing::ScratchDir("jpeg_flips");
  const auto start = std::chrono::steady_clock::now();
  for (const char* options : {"", "-progressive", "-arithmetic", "-grayscale -restart 2"}) {
    const Bytes jpeg = MakeWithCjpeg(dir, "flip", 33, 21, options);
    uint32_t s = 12345;
    for (int variant = 0; variant < 150; ++variant) {
      Bytes bad = jpeg;
      for (int k = 0; k < 1 + variant % 4; ++k) {
        s = s * 1664525u + 1013904223u;
        const size_t at = 2 + (s >> 8) % (bad.size() - 2);
        bad[at] ^= static_cast<unsigned char>(1u << ((s >> 3) % 8));
      }
      CountingOwner r;
      r.FeedIrregular(bad, s);
      EXPECT_EQ(r.badRows, 0) << options << " variant " << variant;
      if (r.IsDone()) {
        EXPECT_EQ(r.IsValid(), 1);
        EXPECT_GT(r.rows, 0);
        EXPECT_EQ(r.rows % r.height, 0) << options << " variant " << variant;
      }
      if (r.headers) {
        EXPECT_TRUE(r.depth == 8 || r.depth == 24);
      }
    }
  }
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 60.0);
}

}  // namespace
