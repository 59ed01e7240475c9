// Processes (command-line resolution, arguments, environment, folder, waits, exit codes)
// and threads, events, critical sections, version.
#include <atomic>
#include <chrono>
#include <thread>

#include <tw/twpath.h>

#include "kernel_fixture.h"
#include "tw_testing/threads.h"

using kt::DriveD;
namespace fs = std::filesystem;

namespace {
// Each test gets two folders: app, which holds the child stub, and work, which starts empty. The
// stub is copied as plain "thplov", so every start by "THPLOV.EXE" or a similar spelling also
// exercises the mapping of a Windows name to a host file that differs in case and has no
// extension.
class kernelProcess : public DriveD {
 protected:
  void SetUp() override {
    DriveD::SetUp();
    fs::create_directories(d() / "app");
    fs::create_directories(d() / "work");
    // The stub is found by its Windows name in the host program's folder.
    fs::copy_file(CHILD_PATH, d() / "app" / "thplov");
    // Only the folder part of this path matters to the tests: nothing here creates editor.exe, but
    // its folder is where the stub lies.
    setenv("TIDEWELL_HOST_PROGRAM", (d() / "app" / "editor.exe").c_str(), 1);
  }
  // The variable belongs to the whole test process, so it must go before the next test runs or
  // that test would still see this fixture's folder.
  void TearDown() override {
    unsetenv("TIDEWELL_HOST_PROGRAM");
    DriveD::TearDown();
  }
  // The command line is taken by value because CreateProcessA wants a writable buffer, and
  // cmd.data() then points to a private copy. With no application name given, the program comes
  // from the first word of cmd. After a successful start the caller owns both handles in pi and
  // must close them.
  bool Start(std::string cmd, PROCESS_INFORMATION& pi, const char* dir = nullptr) {
    STARTUPINFOA si;
    memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    return CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, dir, &si, &pi);
  }
};
}  // namespace

TEST_F(kernelProcess, StartWaitAndExitCode) {
  PROCESS_INFORMATION pi;
  ASSERT_TRUE(Start("THPLOV.EXE exit 42", pi)) << GetLastError();
  EXPECT_EQ(GetProcessId(pi.hProcess), pi.dwProcessId);
  EXPECT_NE(pi.dwProcessId, GetCurrentProcessId());
  // The wait must come before the exit code is read; until the child ends, the code would be
  // STILL_ACTIVE, as the next test shows.
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 10000), WAIT_OBJECT_0);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  EXPECT_EQ(code, 42u);
  EXPECT_EQ(WaitForSingleObject(pi.hThread, 0), WAIT_OBJECT_0);  // stays signalled
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
}

TEST_F(kernelProcess, TimeOutAndTerminate) {
  PROCESS_INFORMATION pi;
  ASSERT_TRUE(Start("thplov.exe sleep 20000", pi));
  uint64_t t0 = GetTickCount();
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 200), WAIT_TIMEOUT);
  // The bound is 10 ms below the requested 200 ms, which leaves room for a coarse tick count while
  // still catching a wait that returns at once.
  EXPECT_GE(GetTickCount() - t0, 190u);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  ASSERT_TRUE(TerminateProcess(pi.hProcess, 7));
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 10000), WAIT_OBJECT_0);
  // The 7 can only come from the TerminateProcess call, since the child was still asleep and had
  // chosen no code of its own.
  ASSERT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  EXPECT_EQ(code, 7u);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
}

TEST_F(kernelProcess, SuspendedStart) {
  std::string cmd = "THPLOV.EXE exit 5";
  STARTUPINFOA si;
  memset(&si, 0, sizeof si);
  si.cb = sizeof si;
  PROCESS_INFORMATION pi;
  // The call is made directly because Start passes no creation flags.
  ASSERT_TRUE(CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr,
                             &si, &pi));
  // A child that was really running would finish "exit 5" quickly, so this timeout is the evidence
  // that it is held.
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 200), WAIT_TIMEOUT);
  // ResumeThread returns the suspend count from before the call: 1 means the thread was suspended
  // once and now runs.
  EXPECT_EQ(ResumeThread(pi.hThread), 1u);
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 10000), WAIT_OBJECT_0);
  DWORD code = 0;
  // The code is read through the thread handle on purpose: the main thread of the child must
  // report the same 5 as its process.
  GetExitCodeThread(pi.hThread, &code);
  EXPECT_EQ(code, 5u);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
}

TEST_F(kernelProcess, OpenedByIdEndsWithTheProcess) {
  PROCESS_INFORMATION pi;
  ASSERT_TRUE(Start("THPLOV.EXE sleep 300", pi));
  // The second handle is opened by id while the child is alive, and is independent of the one that
  // CreateProcessA returned.
  HANDLE other = OpenProcess(SYNCHRONIZE, FALSE, pi.dwProcessId);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(GetProcessId(other), pi.dwProcessId);
  EXPECT_EQ(WaitForSingleObject(other, 0), WAIT_TIMEOUT);
  // It ends while nobody has reaped it yet.
  EXPECT_EQ(WaitForSingleObject(other, 10000), WAIT_OBJECT_0);
  // The creator's handle must still report the end after the other handle has already seen it.
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 10000), WAIT_OBJECT_0);
  // Starting from 1 makes sure that the expected 0 was written by the call.
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  EXPECT_EQ(code, 0u);
  for (HANDLE h : {other, pi.hThread, pi.hProcess}) CloseHandle(h);
  EXPECT_EQ(OpenProcess(SYNCHRONIZE, FALSE, 0), nullptr);
}

TEST_F(kernelProcess, ArgumentsEnvironmentAndFolder) {
  // Start passes no environment block, so the child inherits this variable; it has to be set
  // before the start.
  setenv("KCHILD_ENV", "from parent", 1);
  ASSERT_TRUE(SetCurrentDirectoryA("D:\\work"));
  // This host path goes into the command line without quotes, so a space in it would split it into
  // two arguments.
  std::string out = (d() / "work" / "report.txt").string();
  PROCESS_INFORMATION pi;
  // Each argument tests one quoting rule: quotes join "a b"; \" is a literal quote; two
  // backslashes with no quote after them stay two; two before a closing quote become one; "" is an
  // empty argument; and a doubled quote inside quotes gives one quote, so "in""side" arrives as
  // in"side.
  std::string cmd = "THPLOV.EXE report " + out + R"( "a b" c\"d x\\y "q\\" "" "in""side")";
  ASSERT_TRUE(Start(cmd, pi));
  ASSERT_EQ(WaitForSingleObject(pi.hProcess, 10000), WAIT_OBJECT_0);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  EXPECT_EQ(kt::ReadText(out),
            "arg=a b\narg=c\"d\narg=x\\\\y\narg=q\\\narg=\narg=in\"side\n"
            "cwd=" +
                (d() / "work").string() + "\nenv=from parent\n");
  // A folder given to the call.
  fs::create_directories(d() / "other");
  // The folder passed here overrides the current folder D:\work, and its upper-case spelling must
  // find the host folder "other".
  ASSERT_TRUE(Start("thplov report " + out, pi, "D:\\OTHER"));
  ASSERT_EQ(WaitForSingleObject(pi.hProcess, 10000), WAIT_OBJECT_0);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  // The line end in the searched text makes the whole path match, not just its beginning.
  EXPECT_NE(kt::ReadText(out).find("cwd=" + (d() / "other").string() + "\n"), std::string::npos);
  unsetenv("KCHILD_ENV");
}

TEST_F(kernelProcess, ProgramSearch) {
  PROCESS_INFORMATION pi;
  // The host program's folder, then PATH, then the current folder.
  fs::rename(d() / "app" / "thplov", d() / "work" / "Stub");
  ASSERT_TRUE(SetCurrentDirectoryA("D:\\work"));
  ASSERT_TRUE(Start("STUB.EXE exit 3", pi));
  ASSERT_EQ(WaitForSingleObject(pi.hProcess, 10000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  EXPECT_EQ(code, 3u);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  ASSERT_TRUE(Start("D:\\WORK\\stub.exe exit 4", pi));
  WaitForSingleObject(pi.hProcess, 10000);
  GetExitCodeProcess(pi.hProcess, &code);
  EXPECT_EQ(code, 4u);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  EXPECT_FALSE(Start("NOSTUB.EXE", pi));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(Start("", pi));

  // A program of the same name planted in the current folder does not stand in for PATH's.
  fs::create_directories(d() / "bin");
  fs::rename(d() / "work" / "Stub", d() / "bin" / "stub");
  {
    std::ofstream planted(d() / "work" / "Stub");
    planted << "#!/bin/sh\nexit 9\n";
  }
  fs::permissions(d() / "work" / "Stub", fs::perms::owner_all);
  const std::string savedPath = getenv("PATH") ? getenv("PATH") : "";
  setenv("PATH", ((d() / "bin").string() + ":" + savedPath).c_str(), 1);
  const bool started = Start("STUB.EXE exit 5", pi);
  setenv("PATH", savedPath.c_str(), 1);
  ASSERT_TRUE(started);
  ASSERT_EQ(WaitForSingleObject(pi.hProcess, 10000), WAIT_OBJECT_0);
  GetExitCodeProcess(pi.hProcess, &code);
  EXPECT_EQ(code, 5u) << "the planted program in the current folder ran";
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
}

namespace {
// Written by the worker and read by the test while both run, hence atomic.
std::atomic<int> g_ran{0};
// The parameter itself becomes the exit code: (LPVOID)9 ends the thread with 9.
DWORD WINAPI Worker(LPVOID p) {
  g_ran = 1;
  return DWORD((uintptr_t)p);
}
// Ends through ExitThread instead of a return, so the other way of setting an exit code is covered
// too.
DWORD WINAPI WaitsForEvent(LPVOID p) {
  WaitForSingleObject((HANDLE)p, INFINITE);
  ExitThread(55);
}
}  // namespace

TEST(kernelThreads, SuspendedStartAndExitCodes) {
  g_ran = 0;
  DWORD tid = 0;
  HANDLE t = CreateThread(nullptr, 0, Worker, (LPVOID)9, CREATE_SUSPENDED, &tid);
  ASSERT_NE(t, nullptr);
  EXPECT_NE(tid, 0u);
  EXPECT_NE(tid, GetCurrentThreadId());
  EXPECT_EQ(GetThreadId(t), tid);
  // It has started and sleeps until resumed; one that ran instead would have ended.
  ASSERT_TRUE(tw_testing::WaitUntil([&] { return tw_testing::ThreadSleeps(getpid(), (pid_t)tid); }, 20000))
      << "the suspended thread never went to sleep";
  EXPECT_EQ(g_ran.load(), 0);
  DWORD code = 0;
  GetExitCodeThread(t, &code);
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(t, 20), WAIT_TIMEOUT);
  EXPECT_EQ(ResumeThread(t), 1u);
  EXPECT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(g_ran.load(), 1);
  GetExitCodeThread(t, &code);
  EXPECT_EQ(code, 9u);
  EXPECT_EQ(ResumeThread(t), 0u);
  CloseHandle(t);

  HANDLE ev = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  t = CreateThread(nullptr, 0, WaitsForEvent, ev, 0, nullptr);
  EXPECT_EQ(WaitForSingleObject(t, 30), WAIT_TIMEOUT);
  SetEvent(ev);
  EXPECT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
  GetExitCodeThread(t, &code);
  EXPECT_EQ(code, 55u);
  CloseHandle(t);
  CloseHandle(ev);
}

TEST(kernelThreads, RealHandleOfTheCurrentThread) {
  HANDLE real = nullptr;
  std::thread t([&] {
    // GetCurrentThread gives a pseudo handle that means whichever thread uses it, so the
    // duplication has to happen inside the thread that is to be named.
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &real, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
  });
  // The join also orders the write to real before the reads below.
  t.join();
  ASSERT_NE(real, nullptr);
  EXPECT_EQ(WaitForSingleObject(real, 5000), WAIT_OBJECT_0);  // the thread has ended
  CloseHandle(real);
  HANDLE self = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, 0, FALSE,
                              DUPLICATE_SAME_ACCESS));
  EXPECT_EQ(GetThreadId(self), GetCurrentThreadId());
  EXPECT_EQ(WaitForSingleObject(self, 0), WAIT_TIMEOUT);
  CloseHandle(self);
}

TEST(kernelThreads, EventsAndWaits) {
  HANDLE autoEv = CreateEventA(nullptr, FALSE, TRUE, nullptr);
  EXPECT_EQ(WaitForSingleObject(autoEv, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(autoEv, 10), WAIT_TIMEOUT);  // reset by the wait
  HANDLE manual = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  SetEvent(manual);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  ResetEvent(manual);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
  HANDLE both[2] = {autoEv, manual};
  // Neither event is set at this point: the first wait consumed autoEv, and manual was reset.
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 10), WAIT_TIMEOUT);
  SetEvent(manual);
  // The result carries the array index of the signalled handle, here 1 for manual. Being
  // manual-reset it stays set, so the wait for both below lacks only autoEv.
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 1000), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 10), WAIT_TIMEOUT);
  SetEvent(autoEv);
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 1000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject((HANDLE)0x7777, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  // A named event is the same object.
  HANDLE n1 = CreateEventA(nullptr, TRUE, FALSE, "kernel-test-event");
  HANDLE n2 = CreateEventA(nullptr, TRUE, FALSE, "kernel-test-event");
  // Must be read straight after the second create, which succeeds and still sets this code.
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
  SetEvent(n1);
  EXPECT_EQ(WaitForSingleObject(n2, 0), WAIT_OBJECT_0);
  for (HANDLE h : {autoEv, manual, n1, n2}) CloseHandle(h);

  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EnterCriticalSection(&cs);
  EnterCriticalSection(&cs);  // recursive
  bool otherGot = true;
  // The attempt needs another thread, because the owner could simply enter again.
  std::thread([&] { otherGot = TryEnterCriticalSection(&cs); }).join();
  EXPECT_FALSE(otherGot);
  // Two enters need two leaves; after only one the section would still be owned.
  LeaveCriticalSection(&cs);
  LeaveCriticalSection(&cs);
  std::thread([&] {
    otherGot = TryEnterCriticalSection(&cs);
    if (otherGot) LeaveCriticalSection(&cs);
  }).join();
  EXPECT_TRUE(otherGot);
  DeleteCriticalSection(&cs);
}

TEST(kernelSystem, VersionAndTicks) {
  OSVERSIONINFOA v;
  memset(&v, 0, sizeof v);
  v.dwOSVersionInfoSize = sizeof v;
  static_assert(sizeof(OSVERSIONINFOA) == 148);
  ASSERT_TRUE(GetVersionExA(&v));
  EXPECT_EQ(v.dwPlatformId, DWORD(VER_PLATFORM_WIN32_NT));
  EXPECT_GE(v.dwMajorVersion, 4u);
  v.dwOSVersionInfoSize = 12;
  EXPECT_FALSE(GetVersionExA(&v));
  // The ticks are milliseconds: what Sleep waited, in the steady clock's measure.
  auto before = std::chrono::steady_clock::now();
  DWORD t0 = GetTickCount();
  Sleep(30);
  DWORD dt = GetTickCount() - t0;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before)
                .count();
  EXPECT_GE(dt, 29u);
  EXPECT_LE(dt, DWORD(ms + 1));
}
