// A scratch folder mapped as drive D:, with its own Windows and temporary folders.
#pragma once

#include <gtest/gtest.h>
#include <tw_testing/corpus.h>
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace kt {

namespace fs = std::filesystem;

// Gives each test its own folder tree and points the path layer at it through environment
// variables. SetUp creates the folders before setting the variables, then saves the current drive
// and folder; TearDown puts both back. The two text helpers work in binary mode, so bytes reach
// the disk and return unchanged.
inline void WriteText(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

inline std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class DriveD : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Suite and test name form the folder, as in "kernel/kernelPaths.FullPathNames", so tests do
    // not share files.
    root = tw_testing::ScratchDir(std::string("kernel/") + info->test_suite_name() + "." + info->name());
    fs::create_directories(root / "d");
    fs::create_directories(root / "windows");
    fs::create_directories(root / "temp");
    setenv("TIDEWELL_DRIVE_D", (root / "d").c_str(), 1);
    setenv("TIDEWELL_WINDOWS_DIR", (root / "windows").c_str(), 1);
    setenv("TIDEWELL_TEMP_DIR", (root / "temp").c_str(), 1);
    // Drive and folder belong to the whole process, so a test's changes would otherwise carry over
    // into the next one.
    savedDrive = _getdrive();
    char cwd[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, cwd);
    savedDir = cwd;
  }
  void TearDown() override {
    SetCurrentDirectoryA(savedDir.c_str());
    _chdrive(savedDrive);
    unsetenv("TIDEWELL_DRIVE_D");
  }
  fs::path d() const { return root / "d"; }
  fs::path root;
  int savedDrive = 3;
  std::string savedDir;
};

}  // namespace kt
