// A host whose memory runs out: each allocation of a picture's whole life (reading,
// rendering, writing, the flat functions) is made to fail in turn. No exception reaches the
// host, and a failure shows as the neutral result: never a picture that is valid and done
// but renders differently from the one read with all its memory.
#include <gtest/gtest.h>

#include <MarlowImage.h>
#include <MlwImg.h>
#include <tw/twgdi.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include <tw_testing/bytes.h>
#include <tw_testing/corpus.h>
#include <tw_testing/tools.h>

namespace {

// Allocations counted since the last Arm, and the one that fails (-1: none).
std::atomic<long> g_count{0};
std::atomic<long> g_failAt{-1};

void Arm(long failAt) {
  g_count = 0;
  g_failAt = failAt;
}

}  // namespace

// Every allocation of the process goes through these, the library's included.
void* operator new(std::size_t n) {
  if (g_count++ == g_failAt) throw std::bad_alloc();
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  return p;
}
void* operator new[](std::size_t n) { return ::operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return ::operator new(n);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  return ::operator new(n, std::nothrow);
}
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

namespace fs = std::filesystem;

// What one picture's life gave: validity, completion and the rendered display bits.
struct Outcome {
  int valid = 0, done = 0;
  std::vector<unsigned char> bits;  // empty without a display bitmap
  bool written = false;             // the GIF file was written
};

// The bitmap's bits into bits (sized before, so that nothing is allocated here); false when
// there is no bitmap or it does not fit.
bool BitsOf(HBITMAP bitmap, std::vector<unsigned char>& bits, size_t& size) {
  BITMAP info{};
  size = 0;
  if (!bitmap || !GetObjectA(bitmap, sizeof info, &info)) return false;
  size = static_cast<size_t>(info.bmWidthBytes) * static_cast<size_t>(info.bmHeight);
  if (size > bits.size()) return false;
  return GetBitmapBits(bitmap, static_cast<LONG>(size), bits.data()) == static_cast<LONG>(size);
}

// Reads the file in pieces, renders it twice, writes it as a GIF file and renders a copy,
// with allocation failAt failing. Only the library allocates while it is armed.
Outcome Live(const tw_testing::Bytes& file, const fs::path& gif, long failAt) {
  Outcome o;
  std::vector<unsigned char> data(file.begin(), file.end());
  std::vector<unsigned char> bits(1 << 20);
  size_t size = 0;
  bool haveBits = false;
  const std::string gifPath = gif.string();
  fs::remove(gif);
  HDC screen = GetDC(nullptr);
  DWORD error = 0;
  try {
    Arm(failAt);
    {
      MarlowImage picture;
      for (size_t at = 0; at < data.size(); at += 997)
        picture.ReadImage(data.data() + at, static_cast<unsigned>(std::min<size_t>(997, data.size() - at)));
      o.valid = picture.IsValid();
      o.done = picture.IsDone();
      haveBits = BitsOf(picture.GetBitmap(MlwDisplay{screen}), bits, size);
      picture.SetDither(MlwDitherOptimized);
      (void)picture.GetBitmap(MlwDisplay{screen});
      SetLastError(0);
      picture.WriteFile(gifPath.c_str(), MlwImageGif, 0);
      error = GetLastError();
      MarlowImage copy(picture);
      (void)copy.GetBitmap(MlwDisplay{screen});
    }
    Arm(-1);
  } catch (...) {
    Arm(-1);
    ReleaseDC(nullptr, screen);
    throw;
  }
  ReleaseDC(nullptr, screen);
  if (haveBits) o.bits.assign(bits.begin(), bits.begin() + long(size));
  o.written = error == 0 && fs::exists(gif);
  return o;
}

}  // namespace

TEST(imagelib_host_allocation, EveryFailedAllocationGivesTheNeutralResult) {
  TW_REQUIRE_TOOL("convert");
  const fs::path dir = tw_testing::ScratchDir("host_allocation");
  const std::string source = "-size 61x37 gradient:red-blue -depth 8 ";
  struct Case {
    const char* file;
    std::string make;
  } cases[] = {
      {"p.bmp", "convert " + source + "BMP3:" + (dir / "p.bmp").string()},
      {"p.gif", "convert " + source + "-colors 50 " + (dir / "p.gif").string()},
      {"p.jpg", "convert " + source + "-interlace JPEG " + (dir / "p.jpg").string()},
      {"p.tif", "convert " + source + "-compress lzw " + (dir / "p.tif").string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_EQ(0, std::system((c.make + " 2>/dev/null").c_str())) << c.make;
    const tw_testing::Bytes file = tw_testing::ReadFileBytes(dir / c.file);
    const Outcome clean = Live(file, dir / "clean.gif", -1);
    const long allocations = g_count;
    ASSERT_EQ(clean.valid, 1);
    ASSERT_EQ(clean.done, 1);
    ASSERT_FALSE(clean.bits.empty());
    ASSERT_TRUE(clean.written);
    for (long n = 0; n < allocations; ++n) {
      SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(allocations));
      Outcome o;
      try {
        o = Live(file, dir / "failed.gif", n);
      } catch (...) {
        ADD_FAILURE() << "an exception left the library";
        continue;
      }
      // A picture that says it is whole renders as the whole picture, or gives no bitmap.
      if (o.valid && o.done && !o.bits.empty()) {
        EXPECT_TRUE(o.bits == clean.bits);
      }
    }

    // The flat functions: a picture, or none; never an exception.
    const std::string path = (dir / c.file).string();
    Arm(0);
    g_failAt = -1;
    MarlowImage* whole = ImgOpenSolo(path.c_str(), 0);
    const long flatAllocations = g_count;
    ASSERT_NE(whole, nullptr);
    ImgClose(whole);
    HDC screen = GetDC(nullptr);
    for (long n = 0; n < flatAllocations; ++n) {
      try {
        Arm(n);
        MarlowImage* picture = ImgOpenSolo(path.c_str(), 0);
        RECT r = {0, 0, 30, 20};
        if (picture) ImgDrawImage(picture, screen, &r, 0);
        char why[240];
        const DWORD code = picture ? 1 : ImgGetLastError(nullptr, why, sizeof why);
        ImgClose(picture);
        Arm(-1);
        EXPECT_NE(code, 0u) << "no reason for a null picture at allocation " << n;
      } catch (...) {
        Arm(-1);
        ADD_FAILURE() << "an exception left a flat function at allocation " << n;
      }
    }
    ReleaseDC(nullptr, screen);
  }
  fs::remove_all(dir);
}
