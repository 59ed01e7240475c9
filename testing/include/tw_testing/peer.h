// Runs the hostile peer program (testing/peer/tw_peer.cpp) as another process of this user,
// on this process's desktop. A test that uses it defines TW_PEER_PATH (the program's path)
// and depends on the tw_peer target.
#pragma once

#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tw_testing/tools.h"

namespace tw_testing {

struct PeerResult {
  int exitCode = -1;      // -1: it did not end normally
  long long value = -1;   // the result of its call
  unsigned long pid = 0;  // its process id
};

// Runs `tw_peer ARGS` and waits for it; each argument is quoted for the shell. `desktop`
// names another desktop folder for it (empty: this process's).
inline PeerResult RunPeer(const std::vector<std::string>& args, const std::string& desktop = "") {
  std::string command =
      (desktop.empty() ? "" : "TIDEWELL_DESKTOP=" + ShellQuote(desktop) + " ") + ShellQuote(TW_PEER_PATH);
  for (const std::string& a : args) command += " " + ShellQuote(a);
  PeerResult r;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return r;
  if (fscanf(p, "%lli %lu", &r.value, &r.pid) != 2) r.value = -1;
  int status = pclose(p);
  if (WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
  return r;
}

inline std::string Hex(const void* data, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<const unsigned char*>(data)[i];
    s += digits[c >> 4];
    s += digits[c & 15];
  }
  return s.empty() ? "-" : s;
}

inline std::string HandleText(const void* h) {
  char buf[32];
  snprintf(buf, sizeof buf, "0x%lx", (unsigned long)(uintptr_t)h);
  return buf;
}

}  // namespace tw_testing
