// The library as a host sees it: the ordinal table, the exported class used from outside
// (a derived class, objects on the stack, copies), and nothing internal exported.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <MarlowImage.h>
#include <MlwImg.h>
#include <tw/twexport.h>

namespace {

// Opening happens in the member initialiser, so a failed dlopen leaves a null handle that the test
// has to check, and the destructor then skips dlclose. RTLD_NOW makes unresolved symbols fail at
// the load itself. Pointers obtained from dlsym are good only while this object lives.
struct Library {
  void* handle = dlopen(IMAGELIB_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
  ~Library() {
    if (handle) dlclose(handle);
  }
};

}  // namespace

TEST(imagelib_host, OrdinalTableNamesEveryExport) {
  Library lib;
  ASSERT_NE(lib.handle, nullptr) << dlerror();
  auto* table = static_cast<const TwExport*>(dlsym(lib.handle, "TwExportTable"));
  ASSERT_NE(table, nullptr);
  std::map<unsigned, std::string> names;
  // An entry with ordinal 0 ends the table. emplace does not overwrite, so a repeated ordinal
  // keeps its first name and is reported.
  for (const TwExport* e = table; e->ordinal; ++e) {
    EXPECT_TRUE(names.emplace(e->ordinal, e->name).second) << "ordinal " << e->ordinal << " twice";
    // Only ordinals from 7 up have their symbol looked up; the first six are checked by name
    // alone.
    if (e->ordinal >= 7) {
      EXPECT_NE(dlsym(lib.handle, e->symbol), nullptr) << e->name;
    }
  }
  const char* flat[] = {"ImgInit", "ImgTerm", "ImgOpenSolo", "ImgDrawImage", "ImgClose", "ImgGetInfo"};
  // Indexing the map adds an empty name for an absent ordinal, so a gap shows up here as a
  // mismatch.
  for (unsigned i = 0; i < 6; ++i) EXPECT_EQ(names[i + 1], flat[i]);
  const char* members[] = {"MarlowImage",
                           "MarlowImage(MarlowImage&)",
                           "operator=",
                           "~MarlowImage",
                           "DestroyBitmap",
                           "DestroyMask",
                           "GetBitmap",
                           "GetClosestColor",
                           "GetDither",
                           "GetHeight",
                           "GetMask",
                           "GetMaxMemory",
                           "GetNumMultiplePalette",
                           "GetNumPalette",
                           "GetMultiplePalette",
                           "GetPalette",
                           "GetPanX",
                           "GetPanY",
                           "GetType",
                           "GetUpdateHeight",
                           "GetUpdateStart",
                           "GetWidth",
                           "GetWindowHeight",
                           "GetWindowWidth",
                           "GetZoom",
                           "IsDone",
                           "IsInfoValid",
                           "IsValid",
                           "NeedDither",
                           "PrintImage",
                           "PrintOutput",
                           "PrintToDisplay",
                           "ReadImage",
                           "RebuildImage",
                           "SetDither",
                           "SetMaxMemory",
                           "SetType",
                           "SetPan",
                           "SetWindow",
                           "SetZoom",
                           "WriteFile"};
  // members[0] is ordinal 7 and members[40], WriteFile, is ordinal 47. The order of the list is
  // therefore part of the check, and a new entry in it means changing the 41 as well.
  for (unsigned i = 0; i < 41; ++i)
    EXPECT_EQ(names[i + 7], std::string("MarlowImage::") + members[i]) << i + 7;
  EXPECT_EQ(names[48], "ImgGetLastError");
  // 6 flat functions, 41 members and ImgGetLastError make 48; an ordinal beyond these would raise
  // the count.
  EXPECT_EQ(names.size(), 48u);
  // The library's own classes stay inside it.
  EXPECT_EQ(dlsym(lib.handle, "_ZN12MlwImageDataC1Eiiii"), nullptr);
  // These are mangled names, and dlsym also gives null for a misspelt one, so they must follow any
  // change to the class names or parameter types.
  EXPECT_EQ(dlsym(lib.handle, "_ZN16MlwMemoryManager3GetEv"), nullptr);
}

TEST(imagelib_host, DerivedClassOnTheStackReadsAPicture) {
  struct HostPicture : MarlowImage {
    std::string printed;
    // The text is appended by its length, with no reliance on a closing zero.
    void PrintOutput(char* text, unsigned length) override { printed.append(text, length); }
  };
  HostPicture p;
  EXPECT_EQ(p.IsValid(), 1);
  // 8 x 8, 24 bits, bottom-up.
  std::vector<unsigned char> bmp(54 + 8 * 24, 0);
  // Copies the value in the machine's own byte order, which matches BMP's on a little-endian host.
  // A row is 8 * 3 = 24 bytes, already a multiple of 4, so it needs no padding.
  auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&bmp[at], &v, 4); };
  bmp[0] = 'B';
  bmp[1] = 'M';
  put32(10, 54);
  put32(14, 40);
  put32(18, 8);
  put32(22, 8);
  bmp[26] = 1;
  bmp[28] = 24;
  p.ReadImage(bmp.data(), static_cast<unsigned>(bmp.size()));
  EXPECT_EQ(p.IsDone(), 1);
  EXPECT_EQ(p.GetWidth(), 8);
  EXPECT_EQ(p.GetType(), MlwImageBmp);
  MarlowImage copy(p);
  EXPECT_EQ(copy.GetHeight(), 8);
  // Assigning through the base pointer replaces only the MarlowImage part, and the delete below
  // relies on a virtual destructor to destroy the string in HostPicture.
  MarlowImage* heap = new HostPicture;
  *heap = copy;
  EXPECT_EQ(heap->IsDone(), 1);
  delete heap;
}

// A picture given up on leaves its reason where a host looks: GetLastError right after the
// ReadImage that gave it up, and ImgGetLastError for the picture and for the thread; one
// still waiting for its header says so with code 0.
TEST(imagelib_host, GivenUpPictureLeavesItsReason) {
  std::vector<unsigned char> bmp(14 + 124, 0);
  bmp[0] = 'B';
  bmp[1] = 'M';
  bmp[14] = 124;  // a version 5 header
  MarlowImage waiting;
  // Ten bytes end inside the 14-byte file header, so the picture is still waiting, not refused.
  waiting.ReadImage(bmp.data(), 10);
  char text[240];
  EXPECT_EQ(ImgGetLastError(&waiting, text, sizeof text), 0u);
  EXPECT_STREQ(text, "BMP file: its header is not complete");

  MarlowImage refused;
  // Cleared first, so that the code read straight after ReadImage can only come from that call.
  SetLastError(0);
  refused.ReadImage(bmp.data(), static_cast<unsigned>(bmp.size()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  EXPECT_EQ(refused.IsValid(), 0);
  EXPECT_EQ(ImgGetLastError(&refused, text, sizeof text), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  EXPECT_NE(std::strstr(text, "BMP file: an information header of 124 bytes is not read"), nullptr) << text;
  char last[240];
  EXPECT_EQ(ImgGetLastError(nullptr, last, sizeof last), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  EXPECT_STREQ(last, text);
  // A short buffer gets the start of the sentence, ended by a zero.
  char shortText[4];
  // Four bytes hold three characters and the zero.
  ImgGetLastError(&refused, shortText, sizeof shortText);
  EXPECT_STREQ(shortText, "BMP");
}
