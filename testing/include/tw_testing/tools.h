// Outside programs in tests: running a shell command and skipping (or, in CI, failing) when a
// reference tool is not installed.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tw_testing/corpus.h"

namespace tw_testing {

// Runs a shell command; true when it exits with 0.
inline bool RunCommand(const std::string& command) { return std::system(command.c_str()) == 0; }

inline bool HaveTool(const std::string& name) {
  return RunCommand("command -v " + name + " >/dev/null 2>&1");
}

// A single-quoted shell word for a path or argument.
inline std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace tw_testing

// Skips the test when the tool is missing; in CI (CI=true) a missing tool is a failure,
// because the project's install script must have installed it.
#define TW_REQUIRE_TOOL(tool)                                                \
  do {                                                                       \
    if (!::tw_testing::HaveTool(tool)) {                                     \
      if (::tw_testing::RunningInCI()) FAIL() << "tool missing: " << (tool); \
      GTEST_SKIP() << "tool missing: " << (tool);                            \
    }                                                                        \
  } while (0)
