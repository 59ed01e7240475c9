// What the example hosts share on their command lines: --help and --version, a wrong use
// reported by name with exit status 2, and the parsing of numbers and output names.
#pragma once

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#ifndef TIDEWELL_VERSION
#define TIDEWELL_VERSION "unknown"
#endif

namespace command_line {

// The exit status of every wrong use of a command line.
constexpr int kUsageStatus = 2;

inline bool IsHelp(const std::string& a) { return a == "--help" || a == "-h"; }
inline bool IsVersion(const std::string& a) { return a == "--version"; }

inline int PrintVersion(const char* program) {
  std::printf("%s (Tidewell) %s\n", program, TIDEWELL_VERSION);
  return 0;
}

// "PROGRAM: what was wrong" and a pointer to --help on standard error; the usage status.
[[gnu::format(printf, 2, 3)]] inline int UsageError(const char* program, const char* format, ...) {
  std::fprintf(stderr, "%s: ", program);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fprintf(stderr, "\nTry '%s --help' for more information.\n", program);
  return kUsageStatus;
}

// A whole decimal number in [lo, hi]; false for anything else ("", "12x", "1e3", overflow).
inline bool ParseInt(const char* s, long lo, long hi, long& out) {
  if (!s || !*s) return false;
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(s, &end, 10);
  if (*end || errno == ERANGE || v < lo || v > hi) return false;
  out = v;
  return true;
}

// The lower-case extension of a file name ("png" for "dir.v2/o.PNG"), empty when it has none.
inline std::string Extension(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  if (dot == std::string::npos || dot == 0) return "";
  std::string ext = name.substr(dot + 1);
  for (char& c : ext) c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return ext;
}

}  // namespace command_line
