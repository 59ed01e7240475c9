// The desktop folder holds files other processes wrote: junk in them is ignored.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <tw_testing/ui_driver.h>

namespace {

// Plants malformed and stale files in the desktop folder, then checks through the ordinary window
// calls that they are passed over. kDesktop is that folder's path, and both tests write into it
// through Append.
const std::string kDesktop = tw_testing::UseFreshDesktop("user_desktop");

// Append mode creates a missing file and otherwise adds to its end; binary mode keeps the bytes
// exactly as given.
void Append(const std::string& name, const std::string& data) {
  std::ofstream f(kDesktop + "/" + name, std::ios::app | std::ios::binary);
  f << data;
}

TEST(userDesktop, JunkInTheMessageRegistryIsSkipped) {
  RegisterWindowMessageA("FirstRegistered");  // the file exists from here on
  // Registered messages lie in 0xC000 to 0xFFFF, so C0F0 is the one usable entry; C0F1 lacks its
  // closing newline.
  Append("messages",
         "not a line\nZZZZ bogus\n0100 belowTheRange\n12345 aboveTheRange\nC0F0 PlantedName\nC0F1 TornName");
  EXPECT_EQ(RegisterWindowMessageA("plantedname"), 0xC0F0u);
  EXPECT_EQ(RegisterWindowMessageA("belowTheRange"), RegisterWindowMessageA("BELOWTHERANGE"));
  EXPECT_NE(RegisterWindowMessageA("belowTheRange"), 0x0100u);
  UINT torn = RegisterWindowMessageA("TornName");
  EXPECT_GT(torn, 0xC0F0u) << "a torn last line is not an entry";
  EXPECT_EQ(RegisterWindowMessageA("TornName"), torn);
  std::ifstream f(kDesktop + "/messages");
  std::stringstream ss;
  ss << f.rdbuf();
  std::string all = ss.str();
  EXPECT_EQ(all.back(), '\n');
  // A new entry written straight after the torn line would fuse with it, its leading C following
  // "TornName".
  EXPECT_EQ(all.find("C0F1 TornNameC"), std::string::npos);
}

TEST(userDesktop, JunkWindowFilesAreNotWindows) {
  Append("win-7ffffff0", "garbage without lines");
  Append("win-zzzz", "1 0 1\nJunkClass\nJunkTitle");
  // pid 1 is alive, but not with this start time: a window of a process that has ended.
  Append("win-7ffffff1", "1 0 1\nJunkClass\nJunkTitle");
  // Three mebibytes without a line break.
  Append("win-7ffffff2", std::string(3u << 20, 'x'));
  EXPECT_EQ(FindWindowA("JunkClass", nullptr), nullptr);
  EXPECT_EQ(FindWindowA(nullptr, "JunkTitle"), nullptr);
  EXPECT_FALSE(std::filesystem::exists(kDesktop + "/win-7ffffff1")) << "a stale window file is removed";
  // The handle value is the hexadecimal suffix of the file name.
  EXPECT_FALSE(IsWindow((HWND)(uintptr_t)0x7ffffff1));
  EXPECT_EQ(SendMessageA((HWND)(uintptr_t)0x7ffffff1, WM_USER, 0, 0), 0);
  EXPECT_EQ(SendMessageA((HWND)(uintptr_t)0xffffffffu, WM_USER, 0, 0), 0);
}

}  // namespace
