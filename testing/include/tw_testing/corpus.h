// Access to the public test pictures in ../shared/corpus/.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tw_testing/bytes.h"

namespace tw_testing {

inline std::filesystem::path CorpusDir() { return TIDEWELL_CORPUS_DIR; }

inline bool RunningInCI() {
  const char* ci = std::getenv("CI");
  return ci && std::strcmp(ci, "true") == 0;
}

// The corpus is absent in a user's clone; then corpus tests skip. In CI it must be there.
#define TW_REQUIRE_CORPUS(sub)                                                       \
  do {                                                                               \
    if (!std::filesystem::is_directory(::tw_testing::CorpusDir() / (sub))) {         \
      if (::tw_testing::RunningInCI()) FAIL() << "corpus folder missing: " << (sub); \
      GTEST_SKIP() << "corpus folder absent: " << (sub);                             \
    }                                                                                \
  } while (0)

// A fresh empty folder under the build tree for one test.
inline std::filesystem::path ScratchDir(const std::string& name) {
  auto dir = std::filesystem::path(TIDEWELL_BINARY_DIR) / "scratch" / name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// A fresh empty folder for the running test: <area>/<suite>_<test>, a parameterised name's
// '/' taken as '_'.
inline std::filesystem::path TestScratchDir(const std::string& area) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "_" + info->name();
  for (char& c : name)
    if (c == '/') c = '_';
  return ScratchDir(area + "/" + name);
}

}  // namespace tw_testing
