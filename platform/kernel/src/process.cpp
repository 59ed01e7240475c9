// Processes: CreateProcessA with Windows command-line rules, waits, exit codes.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "kernel_internal.h"

extern char** environ;

namespace twk {

// Splits a command line as the Windows runtime does: blanks separate; inside quotes they
// do not; 2n backslashes before a quote are n backslashes and the quote toggles; 2n+1
// backslashes before a quote are n backslashes and a literal quote; "" inside quotes is
// a literal quote. The program name (first word) takes no backslash escapes.
std::vector<std::string> SplitCommandLine(const std::string& cmd) {
  std::vector<std::string> args;
  size_t i = 0, n = cmd.size();
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (i < n && blank(cmd[i])) ++i;
  if (i < n) {
    std::string prog;
    if (cmd[i] == '"') {
      ++i;
      while (i < n && cmd[i] != '"') prog += cmd[i++];
      if (i < n) ++i;
    } else {
      while (i < n && !blank(cmd[i])) prog += cmd[i++];
    }
    args.push_back(prog);
  }
  for (;;) {
    while (i < n && blank(cmd[i])) ++i;
    if (i >= n) break;
    std::string arg;
    bool quoted = false;
    while (i < n && (quoted || !blank(cmd[i]))) {
      if (cmd[i] == '\\') {
        size_t k = i;
        while (k < n && cmd[k] == '\\') ++k;
        size_t count = k - i;
        if (k < n && cmd[k] == '"') {
          arg.append(count / 2, '\\');
          if (count % 2) {
            arg += '"';
            i = k + 1;
          } else {
            i = k;
          }
        } else {
          arg.append(count, '\\');
          i = k;
        }
      } else if (cmd[i] == '"') {
        if (quoted && i + 1 < n && cmd[i + 1] == '"') {
          arg += '"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        arg += cmd[i++];
      }
    }
    args.push_back(arg);
  }
  return args;
}

namespace {

bool IsExecutableFile(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(p.c_str(), X_OK) == 0;
}

// THPLOV.EXE finds THPLOV.EXE or thplov (any case); a name without extension also finds
// name.exe.
std::string FindProgramIn(const std::string& dir, const std::string& name) {
  std::vector<std::string> names{name};
  size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) {
    names.push_back(LowerAscii(name.substr(0, dot)));
  } else {
    names.push_back(name + ".exe");
  }
  for (auto& n : names) {
    std::string e = FindEntry(dir, n);
    if (e.empty()) continue;
    std::string p = (dir == "/" ? "" : dir) + "/" + e;
    if (IsExecutableFile(p)) return p;
  }
  return {};
}

std::string ResolveProgram(const std::string& name) {
  size_t sep = name.find_last_of("\\/");
  bool hasFolder = sep != std::string::npos || (name.size() >= 2 && name[1] == ':');
  if (hasFolder) {
    std::string folder = sep == std::string::npos ? name.substr(0, 2) : name.substr(0, sep + 1);
    std::string base = sep == std::string::npos ? name.substr(2) : name.substr(sep + 1);
    HostLookup l;
    if (!Lookup(folder.c_str(), l) || !l.isDir) return {};
    return FindProgramIn(l.host, base);
  }
  std::string program = HostProgramPath();
  if (!program.empty()) {
    std::string dir = program.substr(0, program.rfind('/'));
    std::string p = FindProgramIn(dir.empty() ? "/" : dir, name);
    if (!p.empty()) return p;
  }
  std::string path = Env("PATH");
  for (size_t i = 0; i <= path.size();) {
    size_t j = path.find(':', i);
    if (j == std::string::npos) j = path.size();
    if (j > i) {
      std::string p = FindProgramIn(path.substr(i, j - i), name);
      if (!p.empty()) return p;
    }
    i = j + 1;
  }
  // The current folder last, as module loading does: a program planted there never stands
  // in for one on PATH.
  HostLookup cur;
  if (Lookup(".", cur) && cur.isDir) return FindProgramIn(cur.host, name);
  return {};
}

int PidfdOpen(pid_t pid) {
#ifdef SYS_pidfd_open
  int fd = int(syscall(SYS_pidfd_open, pid, 0));
  if (fd >= 0) fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
#else
  return -1;
#endif
}

}  // namespace

struct ProcessObj : KObject {
  pid_t pid = 0;
  int pidfd = -1;
  bool child = false;  // ours to reap
  std::mutex mu;
  bool exited = false;
  DWORD exitCode = STILL_ACTIVE;
  bool terminated = false;
  DWORD terminateCode = 0;

  ~ProcessObj() override {
    if (child && !Poll()) {
      // Nobody waits any longer: reap it when it ends, so no zombie stays.
      pid_t p = pid;
      std::thread([p] {
        int status;
        while (waitpid(p, &status, 0) < 0 && errno == EINTR) {
        }
      }).detach();
    }
    if (pidfd >= 0) close(pidfd);
  }

  // True once the process has ended (reaping it when it is ours).
  bool Poll() {
    std::lock_guard<std::mutex> lock(mu);
    if (exited) return true;
    if (child) {
      int status = 0;
      pid_t r = waitpid(pid, &status, WNOHANG);
      if (r == pid) {
        exited = true;
        if (terminated)
          exitCode = terminateCode;
        else if (WIFEXITED(status))
          exitCode = DWORD(WEXITSTATUS(status));
        else if (WIFSIGNALED(status))
          exitCode = DWORD(128 + WTERMSIG(status));
        else
          exitCode = 0;
      } else if (r < 0 && errno == ECHILD) {
        exited = true;
        exitCode = terminated ? terminateCode : 0;
      }
    } else {
      // Not ours: its end shows on the pidfd (also while it waits to be reaped).
      bool ended;
      if (pidfd >= 0) {
        pollfd p{pidfd, POLLIN, 0};
        ended = poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR));
      } else {
        ended = kill(pid, 0) != 0 && errno == ESRCH;
      }
      if (ended) {
        exited = true;
        exitCode = terminated ? terminateCode : 0;
      }
    }
    return exited;
  }

  bool Waitable() const override { return true; }
  bool TryAcquire() override { return Poll(); }

  DWORD Wait(DWORD ms) override {
    if (pidfd < 0) return KObject::Wait(ms);
    uint64_t end = ms == INFINITE ? 0 : NowMs() + ms;
    for (;;) {
      if (Poll()) return WAIT_OBJECT_0;
      int timeout = -1;
      if (ms != INFINITE) {
        uint64_t now = NowMs();
        if (now >= end) return WAIT_TIMEOUT;
        timeout = int(std::min<uint64_t>(end - now, 1000));
      } else {
        timeout = 1000;
      }
      pollfd p{pidfd, POLLIN, 0};
      poll(&p, 1, timeout);
    }
  }
};

// The thread handle of a new process stands for the process.
struct ProcessThreadObj : KObject {
  std::shared_ptr<ProcessObj> process;
  std::mutex mu;
  int suspendCount = 0;  // CREATE_SUSPENDED stops the process until ResumeThread
  bool Waitable() const override { return true; }
  bool TryAcquire() override { return process->Poll(); }
  DWORD Wait(DWORD ms) override { return process->Wait(ms); }
};

DWORD ResumeProcessThread(HANDLE h) {
  auto t = GetAs<ProcessThreadObj>(h);
  if (!t) {
    SetErr(ERROR_INVALID_HANDLE);
    return DWORD(-1);
  }
  std::lock_guard<std::mutex> lock(t->mu);
  int previous = t->suspendCount;
  if (t->suspendCount > 0 && --t->suspendCount == 0) kill(t->process->pid, SIGCONT);
  return DWORD(previous);
}

std::shared_ptr<ProcessObj> ProcessOf(HANDLE h) {
  if (auto p = GetAs<ProcessObj>(h)) return p;
  if (auto t = GetAs<ProcessThreadObj>(h)) return t->process;
  return nullptr;
}

}  // namespace twk

using namespace twk;

extern "C" {

TWAPI BOOL WINAPI CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine,
                                 LPSECURITY_ATTRIBUTES lpProcessAttributes,
                                 LPSECURITY_ATTRIBUTES lpThreadAttributes, BOOL bInheritHandles,
                                 DWORD dwCreationFlags, LPVOID lpEnvironment, LPCSTR lpCurrentDirectory,
                                 LPSTARTUPINFOA lpStartupInfo, LPPROCESS_INFORMATION lpProcessInformation) {
  std::string cmd = lpCommandLine ? lpCommandLine : "";
  std::vector<std::string> args = SplitCommandLine(cmd);
  std::string programName = lpApplicationName ? std::string(lpApplicationName) : args.empty() ? "" : args[0];
  if (programName.empty()) {
    SetErr(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  if (args.empty()) args.push_back(programName);
  std::string program = ResolveProgram(programName);
  if (program.empty()) {
    SetErr(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  std::string dir;
  if (lpCurrentDirectory) {
    HostLookup l;
    if (!Lookup(lpCurrentDirectory, l) || !l.isDir) {
      SetErr(ERROR_DIRECTORY);
      return FALSE;
    }
    dir = l.host;
  } else {
    HostLookup l;
    if (Lookup(".", l) && l.isDir) dir = l.host;
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStore;
  std::vector<char*> envp;
  char** env = environ;
  if (lpEnvironment) {
    for (const char* p = static_cast<const char*>(lpEnvironment); *p; p += strlen(p) + 1)
      envStore.emplace_back(p);
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);
    env = envp.data();
  }
  bool suspended = dwCreationFlags & CREATE_SUSPENDED;
  pid_t pid = 0;
  if (suspended) {
    // The child stops itself before its program starts; ResumeThread lets it go on.
    pid = fork();
    if (pid < 0) {
      SetErrFromErrno();
      return FALSE;
    }
    if (pid == 0) {
      raise(SIGSTOP);
      if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(127);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      execve(program.c_str(), argv.data(), env);
      _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, WUNTRACED) < 0 && errno == EINTR) {
    }
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  int r = suspended ? 0 : posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), env);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (r != 0) {
    SetErr(r == ENOEXEC ? ERROR_BAD_EXE_FORMAT : ErrFromErrno(r));
    return FALSE;
  }
  auto proc = std::make_shared<ProcessObj>();
  proc->pid = pid;
  proc->child = true;
  proc->pidfd = PidfdOpen(pid);
  auto thread = std::make_shared<ProcessThreadObj>();
  thread->process = proc;
  thread->suspendCount = suspended ? 1 : 0;
  if (lpProcessInformation) {
    lpProcessInformation->hProcess = AddHandle(proc);
    lpProcessInformation->hThread = AddHandle(thread);
    lpProcessInformation->dwProcessId = DWORD(pid);
    lpProcessInformation->dwThreadId = DWORD(pid);  // the main thread's id is the process's
  } else {
    // Nobody keeps a handle: the object reaps the child when it ends.
    proc.reset();
  }
  SetErr(NO_ERROR);
  return TRUE;
}

TWAPI HANDLE WINAPI OpenProcess(DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwProcessId) {
  if (dwProcessId == 0 || (kill(pid_t(dwProcessId), 0) != 0 && errno == ESRCH)) {
    SetErr(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto proc = std::make_shared<ProcessObj>();
  proc->pid = pid_t(dwProcessId);
  proc->pidfd = PidfdOpen(proc->pid);
  return AddHandle(proc);
}

TWAPI BOOL WINAPI GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode) {
  auto p = ProcessOf(hProcess);
  if (!p || !lpExitCode) {
    SetErr(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  p->Poll();
  std::lock_guard<std::mutex> lock(p->mu);
  *lpExitCode = p->exited ? p->exitCode : STILL_ACTIVE;
  return TRUE;
}

TWAPI BOOL WINAPI TerminateProcess(HANDLE hProcess, UINT uExitCode) {
  auto p = ProcessOf(hProcess);
  if (!p) {
    SetErr(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (p->Poll()) {
    SetErr(ERROR_ACCESS_DENIED);  // already ended
    return FALSE;
  }
  {
    std::lock_guard<std::mutex> lock(p->mu);
    p->terminated = true;
    p->terminateCode = uExitCode;
  }
  if (kill(p->pid, SIGKILL) != 0) {
    SetErrFromErrno();
    return FALSE;
  }
  return TRUE;
}

TWAPI DWORD WINAPI GetProcessId(HANDLE Process) {
  if (Process == GetCurrentProcess()) return DWORD(getpid());
  auto p = ProcessOf(Process);
  if (!p) {
    SetErr(ERROR_INVALID_HANDLE);
    return 0;
  }
  return DWORD(p->pid);
}

TWAPI DWORD WINAPI GetCurrentProcessId(void) { return DWORD(getpid()); }
TWAPI HANDLE WINAPI GetCurrentProcess(void) { return (HANDLE)(LONG_PTR)-1; }
TWAPI void WINAPI ExitProcess(UINT uExitCode) { exit(int(uExitCode & 0xFF)); }

TWAPI LPSTR WINAPI GetCommandLineA(void) {
  static std::string* line = [] {
    auto* s = new std::string;
    FILE* f = fopen("/proc/self/cmdline", "rb");
    if (!f) return s;
    std::string raw;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) raw.append(buf, n);
    fclose(f);
    // Joins the arguments so that SplitCommandLine gives them back.
    size_t i = 0;
    bool first = true;
    while (i < raw.size()) {
      std::string a(raw.c_str() + i);
      i += a.size() + 1;
      if (!first) *s += ' ';
      bool quote = a.empty() || a.find_first_of(" \t\"") != std::string::npos;
      if (first) {
        *s += quote ? "\"" + a + "\"" : a;
      } else if (!quote) {
        *s += a;
      } else {
        *s += '"';
        size_t slashes = 0;
        for (char c : a) {
          if (c == '\\') {
            ++slashes;
            continue;
          }
          if (c == '"')
            s->append(slashes * 2 + 1, '\\');
          else
            s->append(slashes, '\\');
          slashes = 0;
          *s += c;
        }
        s->append(slashes * 2, '\\');
        *s += '"';
      }
      first = false;
    }
    return s;
  }();
  return line->data();
}

}  // extern "C"
