// The picture object: start and neutral results, header and row bookkeeping, the changed
// rows, zoom, window and copies.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include <MarlowImage.h>

#include "MarlowImageP.h"
#include "MarlowImagePP.h"
#include "store/MlwImageData.h"
#include "MlwImageFile.h"
#include "store/MlwMemoryManager.h"
#include "readers/MlwRasterBase.h"
#include "test_gif_support.h"
#include "test_render_support.h"
#include "tw_testing/picture_feed.h"

namespace {

// A reader driven by the test: each ProcessData of one byte delivers one row whose bytes
// all hold that byte value; 0xFF delivers a skip (no row, no mask); a mask row is all 0x0F.
struct ScriptedReader : MlwRasterBase {
  // Fills in the header fields that the picture reads when HeaderReady is called, so a test can
  // pass any size or depth, even ones that must be refused.
  ScriptedReader(MlwRasterImage* owner, int w, int h, int depth, bool topDown, bool mask, int palette)
      : MlwRasterBase(owner) {
    m_width = w;
    m_height = h;
    m_depth = depth;
    m_topDown = topDown;
    m_hasMask = mask;
    m_valid = 1;
    AllocPalette(palette);
    for (int i = 0; i < palette; ++i) m_palette[i] = MlwColor{static_cast<unsigned char>(i), 1, 2};
    // A zero or negative width counts as 1 here. Converted to size_t, -3 would become a huge
    // number and the resize below would throw before the picture could refuse the size.
    size_t width = w > 0 ? static_cast<size_t>(w) : 1;
    // Three bytes per pixel is enough for 24 bits, the deepest layout whose rows are stored, and
    // the 3 spare bytes cover rounding a row up to a multiple of 4. Width 7 gives 24 bytes.
    row.resize(width * 3 + 3);
    maskRow.assign(width / 8 + 8, 0x0F);
  }
  std::vector<unsigned char> row, maskRow;
  bool announced = false;
  // The first call announces the header whatever its length, so a call of zero bytes delivers the
  // header and no row. Besides the row values and 0xFF there is a third code: 0xFE sets m_done and
  // delivers no row.
  void ProcessData(const unsigned char* data, unsigned length) override {
    if (!announced) {
      announced = true;
      m_owner->HeaderReady();
    }
    for (unsigned i = 0; i < length; ++i) {
      if (data[i] == 0xFF) {
        // A null row still moves the row position on, as
        // SkippedRowsStoreNothingAndMakeNothingResident checks.
        m_owner->AddRow(nullptr, nullptr);
        continue;
      }
      if (data[i] == 0xFE) {
        m_done = 1;
        continue;
      }
      // The whole buffer takes the value, so whatever the depth, looking at the first byte of a
      // stored row is enough to tell which row was put there.
      std::fill(row.begin(), row.end(), data[i]);
      m_owner->AddRow(row.data(), m_hasMask ? maskRow.data() : nullptr);
    }
  }
};

// A picture object whose dispatcher has the scripted reader installed.
struct Scripted {
  MarlowImagePP p{nullptr};
  ScriptedReader* reader = nullptr;
  Scripted(int w, int h, int depth = 8, bool topDown = true, bool mask = false, int palette = 0) {
    EXPECT_EQ(1, p.UseReader(
                     [&](MlwRasterImage* owner) {
                       return reader = new ScriptedReader(owner, w, h, depth, topDown, mask, palette);
                     },
                     MlwImageBmp));
    p.ReadImage(nullptr, 0);  // the header
  }
  void Rows(std::initializer_list<unsigned char> bytes) {
    std::vector<unsigned char> v(bytes);
    p.ReadImage(v.data(), static_cast<unsigned>(v.size()));
  }
  void Rows(int count, unsigned char value) {
    std::vector<unsigned char> v(static_cast<size_t>(count), value);
    p.ReadImage(v.data(), static_cast<unsigned>(v.size()));
  }
  int StoredRow(int y) { return p.GetStore()->AccessRow(y, false)[0]; }
};

// The implementation pointer of a handle, for making a handle without one.
MarlowImagePP*& ImplOf(MarlowImage& m) {
  struct Layout {
    void* vtable;
    MarlowImagePP* impl;
  };
  // Stops the build if the handle gains a member, since the cast below relies on there being just
  // these two pointers. It checks the size, not the order.
  static_assert(sizeof(Layout) == sizeof(MarlowImage));
  return reinterpret_cast<Layout*>(&m)->impl;
}

}  // namespace

TEST(imagelib_picture, NewPictureGivesStartValues) {
  MarlowImage p;
  // A picture counts as valid from the start and loses that when its data is refused. Whether the
  // size is known is a separate question, answered by IsInfoValid.
  EXPECT_EQ(p.IsValid(), 1);
  EXPECT_EQ(p.IsInfoValid(), 0);
  EXPECT_EQ(p.IsDone(), 0);
  EXPECT_EQ(p.GetType(), MlwImageUnknown);
  EXPECT_EQ(p.GetZoom(), 1.0);
  EXPECT_EQ(p.GetDither(), MlwDitherFixed);
  EXPECT_EQ(p.GetWidth(), 0);
  EXPECT_EQ(p.GetHeight(), 0);
  EXPECT_EQ(p.GetUpdateStart(), 0);
  EXPECT_EQ(p.GetUpdateHeight(), 0);
  EXPECT_EQ(p.GetWindowWidth(), 0);
  EXPECT_EQ(p.GetPanX(), 0);
  EXPECT_EQ(p.NeedDither(), 0);
  EXPECT_EQ(p.GetBitmap(MlwDisplay{nullptr}), nullptr);
  // The result is a flag, not an amount: MaxMemoryGoesToTheManagerOnlyWhenItDiffers gets 1 with 16
  // frames and 0 with 7.
  EXPECT_EQ(p.GetMaxMemory(), 1);
  p.SetZoom(2.0);
  EXPECT_EQ(p.GetZoom(), 1.0) << "a zoom before the header is lost";
}

TEST(imagelib_picture, HandleWithoutImplementationGivesNeutralResults) {
  MarlowImage p;
  // Kept so that the detached implementation can be deleted at the end of the test.
  MarlowImagePP* saved = ImplOf(p);
  ImplOf(p) = nullptr;
  EXPECT_EQ(p.IsValid(), 0);
  EXPECT_EQ(p.IsInfoValid(), 0);
  EXPECT_EQ(p.IsDone(), 0);
  EXPECT_EQ(p.GetType(), MlwImageUnknown);
  EXPECT_EQ(p.GetZoom(), 1.0);
  EXPECT_EQ(static_cast<int>(p.GetDither()), 0);
  EXPECT_EQ(p.GetMaxMemory(), 0);
  EXPECT_EQ(p.GetNumPalette(), 0);
  EXPECT_EQ(p.GetPalette(), nullptr);
  EXPECT_EQ(p.GetMultiplePalette(MlwDisplay{nullptr}), nullptr);
  EXPECT_EQ(p.GetClosestColor(1, 2, 3), 0);
  unsigned char bytes[] = {'B', 'M'};
  p.ReadImage(bytes, 2);
  p.SetWindow(5, 5);
  p.SetZoom(3.0);
  p.SetPan(1, 1);
  p.SetMaxMemory(0);
  EXPECT_EQ(MlwMemoryManager::Get().MaxFrames(), 16) << "SetMaxMemory of an empty handle does nothing";
  EXPECT_EQ(p.GetWindowWidth(), 0);
  // Copies and assignments from it work and give a picture that never becomes valid.
  MarlowImage copy(p);
  EXPECT_EQ(copy.IsValid(), 0);
  EXPECT_EQ(copy.GetType(), MlwImageUnknown);
  MarlowImage target;
  target = p;
  EXPECT_EQ(target.IsValid(), 0);
  EXPECT_EQ(target.GetDither(), MlwDitherFixed);
  // And assignment to it gives it an implementation again.
  p = target;
  EXPECT_NE(ImplOf(p), nullptr);
  // The handle now points to the implementation made by the assignment and no longer knows this
  // one.
  delete saved;
}

TEST(imagelib_picture, TopDownRowsAndChangedRows) {
  Scripted s(7, 10, 8, true);
  render_test::Display d(24);
  s.Rows(4, 1);
  EXPECT_EQ(s.p.GetStore()->m_firstLoadedRow, 0);
  EXPECT_EQ(s.p.GetStore()->m_loadedRowCount, 4);
  EXPECT_EQ(s.p.GetUpdateStart(), 0);
  EXPECT_EQ(s.p.GetUpdateHeight(), 4);
  // A rendering takes the rows so far; the pass that ends after it makes the whole
  // height changed (the rows below the rendering, then the new pass from the top).
  ASSERT_NE(s.p.GetBitmap(d.md()), nullptr);
  EXPECT_EQ(s.p.GetUpdateHeight(), 0);
  s.Rows(6, 2);
  EXPECT_EQ(s.p.GetStore()->m_loadedRowCount, 10);
  EXPECT_EQ(s.p.GetUpdateStart(), 0);
  EXPECT_EQ(s.p.GetUpdateHeight(), 10);
  EXPECT_EQ(s.StoredRow(0), 1);
  EXPECT_EQ(s.StoredRow(9), 2);
  // A second pass overwrites from the top; the loaded range stays whole.
  s.Rows({9});
  EXPECT_EQ(s.StoredRow(0), 9);
  EXPECT_EQ(s.p.GetStore()->m_loadedRowCount, 10);
}

TEST(imagelib_picture, BottomUpRowsAndPasses) {
  Scripted s(7, 10, 8, false);
  render_test::Display d(24);
  EXPECT_EQ(s.p.GetStore()->m_firstLoadedRow, 10);
  EXPECT_EQ(s.p.GetUpdateHeight(), 0);
  s.Rows({5});
  EXPECT_EQ(s.StoredRow(9), 5) << "the first row goes to the bottom";
  s.Rows(2, 6);
  EXPECT_EQ(s.p.GetStore()->m_firstLoadedRow, 7);
  EXPECT_EQ(s.p.GetStore()->m_loadedRowCount, 3);
  EXPECT_EQ(s.p.GetUpdateStart(), 7);
  EXPECT_EQ(s.p.GetUpdateHeight(), 3);
  ASSERT_NE(s.p.GetBitmap(d.md()), nullptr);
  s.Rows(7, 6);
  EXPECT_EQ(s.p.GetUpdateStart(), 0);
  EXPECT_EQ(s.p.GetUpdateHeight(), 7) << "the pass ends only with the next pass's first row";
  s.Rows({8});
  EXPECT_EQ(s.p.GetUpdateStart(), 0);
  EXPECT_EQ(s.p.GetUpdateHeight(), 10) << "a new pass began";
  EXPECT_EQ(s.p.GetStore()->m_firstLoadedRow, 0);
  EXPECT_EQ(s.p.GetStore()->m_loadedRowCount, 10);
  EXPECT_EQ(s.StoredRow(9), 8);
}

TEST(imagelib_picture, SkippedRowsStoreNothingAndMakeNothingResident) {
  Scripted s(7, 3, 8, true);
  int ring = MlwMemoryManager::Get().RingPosition();
  int pool = MlwMemoryManager::Get().FramesInPool();
  s.Rows({0xFF, 0xFF});
  EXPECT_EQ(s.p.GetUpdateStart(), 0);
  EXPECT_EQ(s.p.GetUpdateHeight(), 2) << "skipped rows still move on";
  EXPECT_EQ(s.p.GetStore()->m_blocks[0]->m_resident, 0u);
  EXPECT_EQ(MlwMemoryManager::Get().RingPosition(), ring);
  EXPECT_EQ(MlwMemoryManager::Get().FramesInPool(), pool);
}

TEST(imagelib_picture, HeaderCreatesStoresPaletteAndWindow) {
  Scripted s(20, 5, 4, true, true, 16);
  ASSERT_NE(s.p.GetMaskStore(), nullptr);
  EXPECT_EQ(s.p.GetMaskStore()->m_depth, 1);
  EXPECT_EQ(s.p.GetMaskStore()->m_palette[0].red, 0);
  EXPECT_EQ(s.p.GetMaskStore()->m_palette[1].green, 255);
  EXPECT_EQ(s.p.GetStore()->m_refCount, 1);
  EXPECT_EQ(s.p.GetStore()->m_paletteCount, 16);
  EXPECT_EQ(s.p.GetStore()->m_palette[5].red, 5);
  EXPECT_EQ(s.p.GetWindowWidth(), 20);
  EXPECT_EQ(s.p.GetWindowHeight(), 5);
  EXPECT_EQ(s.p.GetType(), MlwImageBmp);
  s.Rows({0x33});
  // The row renders whole in the palette's colour (the scratch row fits the window).
  render_test::Display d(24);
  const render_test::Pixels shown = render_test::ReadBack(s.p.GetBitmap(d.md()));
  ASSERT_EQ(shown.w, 20);
  for (int x = 0; x < 20; ++x) ASSERT_EQ(shown.at(x, 0), (render_test::Rgb{3, 1, 2})) << x;
  EXPECT_EQ(s.p.GetMaskStore()->AccessRow(0, false)[0], 0x0F);
  EXPECT_EQ(s.p.GetMaskStore()->m_blocks[0]->m_dirty, 1u);
}

TEST(imagelib_picture, WindowSetBeforeTheHeaderStays) {
  MarlowImagePP p(nullptr);
  p.SetWindow(50, 40);
  ASSERT_EQ(1,
            p.UseReader(
                [](MlwRasterImage* owner) { return new ScriptedReader(owner, 100, 80, 24, true, false, 0); },
                MlwImageBmp));
  unsigned char one = 1;
  p.ReadImage(&one, 1);
  EXPECT_EQ(
      0, p.UseReader([](MlwRasterImage* owner) { return new ScriptedReader(owner, 9, 9, 8, true, false, 0); },
                     MlwImageBmp))
      << "a reader is chosen once";
  EXPECT_EQ(p.GetWidth(), 100);
  EXPECT_EQ(p.GetWindowWidth(), 50);
  EXPECT_EQ(p.GetWindowHeight(), 40);
  // The bitmap is the window's size and shows the picture's first row in it.
  render_test::Display d(24);
  const render_test::Pixels shown = render_test::ReadBack(p.GetBitmap(d.md()));
  ASSERT_EQ(shown.w, 50);
  ASSERT_EQ(shown.h, 40);
  for (int x = 0; x < 50; ++x) ASSERT_EQ(shown.at(x, 0), (render_test::Rgb{1, 1, 1})) << x;
  EXPECT_EQ(shown.at(0, 1), render_test::kWhite) << "rows not read yet are white";
}

TEST(imagelib_picture, HeaderNoStoreCanHoldLeavesThePictureNotValid) {
  struct Case {
    int w, h, depth;
  } cases[] = {{0, 10, 8}, {10, 0, 8}, {-3, 10, 8}, {10, -3, 8}, {30000, 2, 24}, {10, 10, 32}, {10, 10, 16}};
  for (const Case& c : cases) {
    Scripted s(c.w, c.h, c.depth);
    s.Rows(3, 1);
    EXPECT_EQ(s.p.GetStore(), nullptr) << c.w << "x" << c.h << "x" << c.depth;
    EXPECT_EQ(s.p.IsValid(), 0);
    EXPECT_EQ(s.p.IsInfoValid(), 0);
    EXPECT_EQ(s.p.IsDone(), 0);
    s.Rows(3, 1);
    EXPECT_EQ(s.p.GetStore(), nullptr) << "reading stops";
    EXPECT_EQ(s.p.IsValid(), 0);
  }
}

TEST(imagelib_picture, DoneDeletesTheDispatcherAndMarksTheStoreComplete) {
  Scripted s(4, 2);
  s.Rows({1, 2, 0xFE});
  EXPECT_EQ(s.p.IsDone(), 1);
  EXPECT_EQ(s.p.GetStore()->m_complete, 1u);
  s.Rows({3});  // ignored
  EXPECT_EQ(s.StoredRow(0), 1);
}

// Window column x shows picture column x / zoom (truncated); zooms within 1% of 1 show
// the picture one to one. The columns of the picture are told apart by their red.
TEST(imagelib_picture, ZoomsMapWindowColumnsToPictureColumns) {
  using namespace render_test;
  Display d(24);
  const Pixels px = Colourful(100, 2);
  auto shows = [&](MarlowImageP& p, double zoom, const char* what) {
    const Pixels got = ReadBack(p.GetBitmap(d.md()));
    ASSERT_EQ(got.w, 100) << what;
    for (int x = 0; x < 100; ++x) {
      const long long column = zoom == 1.0 ? x : (long long)(x / zoom);
      const Rgb want = column < 100 ? px.at((int)column, 0) : kWhite;
      ASSERT_EQ(got.at(x, 0), want) << what << " zoom " << zoom << " at " << x;
    }
  };
  for (double z : {1.004, 2.0, 3.0, 0.5, 1.5, 0.3, 4.0, 0.25}) {
    auto p = Synthetic(100, 2, 24, {}, nullptr, &px);
    ASSERT_NE(p->GetBitmap(d.md()), nullptr);
    p->SetZoom(z);
    EXPECT_EQ(p->GetZoom(), z);
    shows(*p, z < 1.01 && z > 0.99 ? 1.0 : z, "after one zoom");
  }
  // A zoom after another maps by the new zoom alone.
  auto p = Synthetic(100, 2, 24, {}, nullptr, &px);
  p->SetZoom(1.5);
  shows(*p, 1.5, "first");
  p->SetZoom(3.0);
  shows(*p, 3.0, "then");
  // Zooms with no picture size, or beyond what the rendering can map, are ignored: the
  // rendering stays one to one.
  for (double bad : {0.0, -1.0, 1.0 / 0.0, 0.0 / 0.0, 1e300, -1e-300, 1e-300, 65537.0}) {
    auto t = Synthetic(100, 2, 24, {}, nullptr, &px);
    t->SetZoom(bad);
    EXPECT_EQ(t->GetZoom(), 1.0) << bad;
    shows(*t, 1.0, "refused");
  }
  Scripted none(0, 0);
  none.p.SetZoom(2.0);
  EXPECT_EQ(none.p.GetZoom(), 1.0) << "no picture size";
}

// A setting that changes re-renders at the next request; one set to what it was, or refused,
// leaves the bitmap as it is (painted black here, so a rendering shows).
TEST(imagelib_picture, SettingsRenderAgainOnlyWhenTheyChange) {
  using namespace render_test;
  Display d(8);
  const Pixels px = Colourful(24, 16);
  auto p = Synthetic(24, 16, 24, {}, nullptr, &px);
  const Rgb black{0, 0, 0};
  auto renders = [&](const std::function<void()>& change) {
    HBITMAP bitmap = p->GetBitmap(d.md());
    Paint(bitmap, black);
    change();
    const Pixels got = ReadBack(p->GetBitmap(d.md()));
    for (const Rgb& c : got.p)
      if (c != black) return true;
    return false;
  };
  EXPECT_FALSE(renders([] {})) << "nothing changed";
  EXPECT_FALSE(renders([&] { p->SetDither(MlwDitherFixed); }));
  EXPECT_TRUE(renders([&] { p->SetDither(MlwDitherCube); }));
  EXPECT_EQ(p->GetDither(), MlwDitherCube);
  EXPECT_FALSE(renders([&] { p->SetPan(0, 0); }));
  EXPECT_TRUE(renders([&] { p->SetPan(3, 0); }));
  EXPECT_EQ(p->GetPanX(), 3);
  EXPECT_FALSE(renders([&] { p->SetWindow(24, 16); }));
  EXPECT_FALSE(renders([&] { p->SetWindow(-1, 16); }));
  EXPECT_EQ(p->GetWindowWidth(), 24) << "a negative window is refused";
  EXPECT_TRUE(renders([&] { p->RebuildImage(); }));
  p->SetDither(static_cast<MlwDitherType>(9));
  EXPECT_EQ(p->GetDither(), 9) << "other values are stored unchanged";
  p->SetType(MlwImageGif);
  EXPECT_EQ(p->GetType(), MlwImageUnknown);
}

// The amounts give 448 / 64 = 7 and 1024 / 64 = 16 frames. The caller may pass back the flag from
// GetMaxMemory, and taking that 1 as an amount would shrink the pool.
TEST(imagelib_picture, MaxMemoryGoesToTheManagerOnlyWhenItDiffers) {
  MarlowImage p;
  EXPECT_EQ(p.GetMaxMemory(), 1);
  p.SetMaxMemory(1);  // equal to GetMaxMemory: nothing happens
  EXPECT_EQ(MlwMemoryManager::Get().MaxFrames(), 16);
  p.SetMaxMemory(448);
  EXPECT_EQ(MlwMemoryManager::Get().MaxFrames(), 7);
  EXPECT_EQ(p.GetMaxMemory(), 0);
  // Also puts back the 16 frames, since the manager is shared with the other tests of the process.
  p.SetMaxMemory(1024);
  EXPECT_EQ(p.GetMaxMemory(), 1);
}

TEST(imagelib_picture, CopiesShareTheStoreAndFollowTheOriginal) {
  auto* first = new MarlowImage;
  // A small 24-bit BMP, 10 x 2: header, then two rows of 32 bytes.
  std::vector<unsigned char> bmp(54 + 64, 0);
  // Copies the value in the machine's own byte order, which matches the file format on
  // little-endian machines.
  auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&bmp[at], &v, 4); };
  bmp[0] = 'B';
  bmp[1] = 'M';
  put32(10, 54);
  put32(14, 40);
  put32(18, 10);
  put32(22, 2);
  bmp[26] = 1;
  bmp[28] = 24;
  for (int i = 0; i < 64; ++i) bmp[54 + i] = static_cast<unsigned char>(100 + i);
  // 54 bytes of header and one row: 10 pixels of 3 bytes are 30, padded to 32. A positive height
  // means that the bottom row comes first.
  first->ReadImage(bmp.data(), 86);  // header and the bottom row
  ASSERT_EQ(first->IsInfoValid(), 1);
  MarlowImage copy(*first);
  EXPECT_EQ(copy.IsValid(), 1);
  EXPECT_EQ(copy.IsInfoValid(), 1);
  EXPECT_EQ(copy.IsDone(), 0);
  // The type comes from the reader, and a copy has none.
  EXPECT_EQ(copy.GetType(), MlwImageUnknown);
  EXPECT_EQ(first->GetType(), MlwImageBmp);
  EXPECT_EQ(copy.GetWindowWidth(), 10);
  // These are the very bytes still missing, so a copy that did read would become done here.
  copy.ReadImage(bmp.data() + 86, 32);  // a copy reads nothing
  EXPECT_EQ(copy.IsDone(), 0);
  first->ReadImage(bmp.data() + 86, 32);
  EXPECT_EQ(first->IsDone(), 1);
  // Being complete is recorded in the shared store, so the copy sees it although it was made while
  // the picture was half read.
  EXPECT_EQ(copy.IsDone(), 1);
  // The store is counted by reference and must outlive the picture that filled it.
  delete first;
  EXPECT_EQ(copy.GetWidth(), 10);
  EXPECT_EQ(copy.GetHeight(), 2);
  MarlowImage third;
  third = copy;
  EXPECT_EQ(third.IsDone(), 1);
  third = third;
  EXPECT_EQ(third.IsDone(), 1) << "assignment to itself changes nothing";
  MarlowImage empty;
  MarlowImage copyOfEmpty(empty);
  EXPECT_EQ(copyOfEmpty.IsValid(), 0) << "a copy of a picture without a store never becomes valid";
}

TEST(imagelib_picture, PrintOutputReachesTheHandlesOverride) {
  struct Host : MarlowImage {
    std::string got;
    void PrintOutput(char* text, unsigned length) override { got.append(text, length); }
  } host;
  // A second implementation with the host as its owner, separate from the one the host holds
  // itself, so the call can be made directly.
  MarlowImagePP impl(&host);
  char text[] = "abc";
  // The length decides, not the terminating zero: 2 of the 3 characters arrive.
  impl.PrintOutput(text, 2);
  EXPECT_EQ(host.got, "ab");
  MarlowImagePP orphan(nullptr);
  orphan.PrintOutput(text, 3);  // no owner: nothing happens
}

// A call with a length but no bytes is ignored once the format is known, as before it: the
// bytes the reader keeps from earlier chunks stay, and the picture reads as if fed whole.
TEST(imagelib_picture, NullDataWithALengthIsIgnored) {
  giftest::GifSpec gif;
  gif.globalBits = 2;
  gif.width = 9;
  gif.height = 7;
  gif.interlaced = true;
  // 9 x 7 = 63 pixels with values 0 to 3, which fit the 2-bit palette. Adding i / 9 shifts the
  // pattern from row to row, so a row stored in the wrong place shows.
  for (int i = 0; i < 63; ++i) gif.pixels.push_back(static_cast<unsigned char>((i * 5 + i / 9) % 4));
  tw_testing::Bytes bmp = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,  40,
                           0,   0,   0, 3, 0, 0, 0, 2, 0, 0, 0,  1, 0, 24, 0};
  bmp.resize(54, 0);
  // Two rows of 3 pixels: 9 bytes each, padded to 12.
  for (int i = 0; i < 24; ++i) bmp.push_back(static_cast<unsigned char>(i * 9));
  struct Case {
    const char* what;
    tw_testing::Bytes file;
  } cases[] = {{"GIF", giftest::BuildGif(gif)}, {"BMP", bmp}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const tw_testing::Decoded whole = tw_testing::FeedWhole(c.file);
    ASSERT_EQ(whole.done, 1);
    // Split where the reader holds bytes back (inside the header) and inside the rows.
    for (size_t at : {size_t{7}, size_t{20}, c.file.size() - 5}) {
      MarlowImageP p;
      p.ReadImage(c.file.data(), static_cast<unsigned>(at));
      // The reader must neither read 100 bytes from the null pointer nor drop what it holds back,
      // or the rest of the file would be read out of step.
      p.ReadImage(nullptr, 100);
      p.ReadImage(c.file.data() + at, static_cast<unsigned>(c.file.size() - at));
      EXPECT_TRUE(tw_testing::SameStore(tw_testing::Snapshot(p), whole)) << "split at " << at;
    }
  }
}

// Rows that cannot be paged out (no usable temporary folder, a swap file that stops
// growing) are lost: the picture says so by no longer being valid.
TEST(imagelib_picture, LostRowsMakeThePictureNotValid) {
  std::signal(SIGXFSZ, SIG_IGN);
  struct Case {
    const char* what;
    const char* tempDir;  // null: the usual folder
    rlim_t fileLimit;     // bytes the swap file may grow to
    bool header;          // the store is made: it could page when the header came
    const char* reason;   // part of the reason the picture gives
  } cases[] = {
      // Without a swap file a picture larger than the pool is refused at its header.
      {"no temporary folder", "/dev/null/no-folder", RLIM_INFINITY, false, "no swap file could be made"},
      {"swap file cannot grow", nullptr, 65536 * 2, true, "could not grow"},
  };
  const char* oldTemp = std::getenv("TIDEWELL_TEMP_DIR");
  const std::string savedTemp = oldTemp ? oldTemp : "";
  // 300 x 600, 24 bits: 540000 bytes, more than the smallest pool of 6 frames holds.
  const int kHeight = 600;
  tw_testing::Bytes bmp = {'B', 'M', 0, 0,    0, 0, 0, 0,    0, 0, 54, 0, 0, 0,  40,
                           0,   0,   0, 0x2C, 1, 0, 0, 0x58, 2, 0, 0,  1, 0, 24, 0};
  bmp.resize(54, 0);
  for (int i = 0; i < 900 * kHeight; ++i) bmp.push_back(static_cast<unsigned char>(i % 251));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.tempDir) setenv("TIDEWELL_TEMP_DIR", c.tempDir, 1);
    MlwMemoryManager::Restart();
    struct rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    struct rlimit limit = old;
    limit.rlim_cur = c.fileLimit;
    setrlimit(RLIMIT_FSIZE, &limit);
    {
      // A pool smaller than the picture: rows must go to the swap file.
      MlwMemoryManager::Get().SetMaxMemory(0);
      MarlowImageP p;
      for (size_t at = 0; at < bmp.size(); at += 4096)
        p.ReadImage(bmp.data() + at, static_cast<unsigned>(std::min<size_t>(4096, bmp.size() - at)));
      if (p.GetStore())
        for (int y = 0; y < kHeight; ++y) p.GetStore()->AccessRow(y, false);
      EXPECT_EQ(p.IsInfoValid(), c.header ? 1 : 0);
      EXPECT_EQ(p.IsValid(), 0);
      char why[240];
      EXPECT_NE(p.GetReason(why, sizeof why), 0u);
      EXPECT_NE(std::strstr(why, c.reason), nullptr) << why;
    }
    setrlimit(RLIMIT_FSIZE, &old);
    if (savedTemp.empty())
      unsetenv("TIDEWELL_TEMP_DIR");
    else
      setenv("TIDEWELL_TEMP_DIR", savedTemp.c_str(), 1);
    MlwMemoryManager::Restart();
  }
  // With a working swap file the same picture pages through it and stays valid.
  MlwMemoryManager::Get().SetMaxMemory(0);
  MarlowImageP p;
  p.ReadImage(bmp.data(), static_cast<unsigned>(bmp.size()));
  for (int y = 0; y < kHeight; ++y) p.GetStore()->AccessRow(y, false);
  EXPECT_EQ(p.IsValid(), 1);
  EXPECT_EQ(p.IsDone(), 1);
  MlwMemoryManager::Get().SetMaxMemory(1024);
}
