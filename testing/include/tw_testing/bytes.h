// Byte buffers for tests: reading and writing whole files, and little- and big-endian fields
// for hand-made files.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <vector>

namespace tw_testing {

using Bytes = std::vector<unsigned char>;

// The whole file, or nothing when it cannot be read.
inline Bytes ReadFileBytes(const std::filesystem::path& p) {
  Bytes out;
  if (FILE* f = std::fopen(p.c_str(), "rb")) {
    unsigned char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
  }
  return out;
}

// Writes the bytes as the whole file; a file that cannot be written fails the test.
inline void WriteFileBytes(const std::filesystem::path& p, const Bytes& b) {
  FILE* f = std::fopen(p.c_str(), "wb");
  ASSERT_NE(f, nullptr) << p;
  EXPECT_EQ(std::fwrite(b.data(), 1, b.size(), f), b.size()) << p;
  EXPECT_EQ(std::fclose(f), 0) << p;
}

inline void PutLE16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<unsigned char>(v));
  b.push_back(static_cast<unsigned char>(v >> 8));
}
inline void PutLE32(Bytes& b, uint32_t v) {
  PutLE16(b, v & 0xFFFF);
  PutLE16(b, v >> 16);
}
inline void PutBE16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<unsigned char>(v >> 8));
  b.push_back(static_cast<unsigned char>(v));
}
inline void PutBE32(Bytes& b, uint32_t v) {
  PutBE16(b, v >> 16);
  PutBE16(b, v & 0xFFFF);
}

}  // namespace tw_testing
