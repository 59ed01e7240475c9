// What the threads of a process are doing, as /proc reports it, and calls that must return
// within a bound: so that a test waits until a thread has gone to sleep, never for a fixed
// time, and a wake-up that never comes fails the test instead of hanging it.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ui_driver.h"

namespace tw_testing {

inline std::string TaskDir(pid_t pid, pid_t tid) {
  return "/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid);
}

// The state letter of one thread (R runs, S sleeps until something wakes it, ...); 0 once it
// is gone.
inline char ThreadState(pid_t pid, pid_t tid) {
  std::ifstream stat(TaskDir(pid, tid) + "/stat");
  std::string line;
  std::getline(stat, line);
  size_t close = line.rfind(')');  // the name in parentheses may hold anything
  return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : 0;
}

inline bool ThreadSleeps(pid_t pid, pid_t tid) { return ThreadState(pid, tid) == 'S'; }

inline std::vector<pid_t> ThreadsOf(pid_t pid) {
  std::vector<pid_t> tids;
  if (DIR* d = opendir(("/proc/" + std::to_string(pid) + "/task").c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') tids.push_back((pid_t)atoi(e->d_name));
    closedir(d);
  }
  return tids;
}

// Whether a thread of the process sleeps in an epoll wait whose time-out is not 0 (a loop that
// only looks, with time-out 0, never counts). The system call and its arguments come from the
// thread's "syscall" file; where that cannot be read, its wait channel tells the call.
inline bool SleepsInEpollWait(pid_t pid) {
  for (pid_t tid : ThreadsOf(pid)) {
    if (!ThreadSleeps(pid, tid)) continue;
    std::ifstream call(TaskDir(pid, tid) + "/syscall");
    long nr = -1;
    std::string args[4];
    if (call >> nr >> args[0] >> args[1] >> args[2] >> args[3]) {
      bool epoll = false;
#ifdef SYS_epoll_wait
      epoll = epoll || nr == SYS_epoll_wait;
#endif
      epoll = epoll || nr == SYS_epoll_pwait;
      if (epoll && args[3] != "0x0") return true;
      continue;
    }
    std::ifstream chan(TaskDir(pid, tid) + "/wchan");
    std::string where;
    chan >> where;
    if (where.find("epoll") != std::string::npos) return true;
  }
  return false;
}

// Runs call on a thread of its own and waits for it at most timeoutMs. A call that never
// returns (a wake-up that was lost) fails the test loudly; as its thread cannot be stopped,
// the test program ends there.
template <class F>
void ReturnsWithin(int timeoutMs, const std::string& what, F&& call) {
  std::atomic<bool> done{false};
  std::thread t([&] {
    call();
    done = true;
  });
  if (!WaitUntil([&] { return done.load(); }, timeoutMs)) {
    ADD_FAILURE() << what << " did not return within " << timeoutMs << " ms";
    fflush(stdout);
    std::abort();
  }
  t.join();
}

}  // namespace tw_testing
