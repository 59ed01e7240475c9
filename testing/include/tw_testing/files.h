// Files and folder trees for tests: whole files as text, the contents of a tree, quiet shell
// commands, and an archive's contents as unzip unpacks them.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "tw_testing/tools.h"

namespace tw_testing {

// Writes `data` as the whole file, creating its folders.
inline void WriteFile(const std::filesystem::path& p, const std::string& data) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out << data;
  ASSERT_TRUE(out.good()) << "cannot write " << p;
}

// The whole file, or an empty text when it cannot be read.
inline std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs a shell command with its output discarded; its exit status.
inline int QuietShell(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str());
}

// Relative path (with '/') -> contents of every regular file below `root`. Symbolic links
// are neither followed nor listed.
inline std::map<std::string, std::string> FolderContents(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> out;
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return out;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (it->is_symlink(ec)) continue;
    if (it->is_regular_file(ec)) out[fs::relative(it->path(), root).generic_string()] = ReadFile(it->path());
  }
  return out;
}

// What unzip finds in an archive: it must pass `unzip -t`, then it is unpacked into a fresh
// `scratch` folder and read back.
inline std::map<std::string, std::string> UnzipContents(const std::filesystem::path& archive,
                                                        const std::filesystem::path& scratch) {
  std::filesystem::remove_all(scratch);
  std::filesystem::create_directories(scratch);
  EXPECT_EQ(QuietShell("unzip -t " + ShellQuote(archive.string())), 0) << archive;
  EXPECT_EQ(
      QuietShell("unzip -qq -o " + ShellQuote(archive.string()) + " -d " + ShellQuote(scratch.string())), 0)
      << archive;
  return FolderContents(scratch);
}

}  // namespace tw_testing
