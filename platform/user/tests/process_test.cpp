// Two processes on one desktop: a child program owns a window; the test finds it, talks
// to it with WM_COPYDATA and gets replies both inside its SendMessageA and later through
// its message loop, tells it to quit, and sees what happens when the child dies.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <condition_variable>
#include <mutex>
#include <tw_testing/threads.h>
#include <tw_testing/ui_driver.h>
#include <tw_testing/unix_sockets.h>
#include <vector>

namespace {

const std::string kDesktop = tw_testing::UseFreshDesktop("user_process");

std::vector<WORD> g_statuses;

LRESULT CALLBACK ReplyProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_COPYDATA) {
    auto* cds = (COPYDATASTRUCT*)l;
    if (cds && cds->dwData == 1 && cds->cbData >= 2) {
      WORD s;
      memcpy(&s, cds->lpData, 2);
      g_statuses.push_back(s);
      return TRUE;
    }
    return FALSE;
  }
  return DefWindowProcA(h, m, w, l);
}

HWND MakeReplyWindow() {
  static bool registered = [] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = ReplyProc;
    wc.lpszClassName = "ReplyTarget";
    return RegisterClassA(&wc) != 0;
  }();
  EXPECT_TRUE(registered);
  return CreateWindowExA(0, "ReplyTarget", "FPLOV32_TARGET", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr,
                         nullptr);
}

struct Child {
  PROCESS_INFORMATION pi{};
  bool started = false;
  Child(const std::string& cls, const std::string& title, const char* extra = "") {
    std::string cmd = std::string("\"") + USER_CHILD_PATH + "\" " + cls + " " + title + " " + extra;
    STARTUPINFOA si{};
    si.cb = sizeof si;
    started = CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
  }
  ~Child() {
    if (!started) return;
    if (WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT) {
      TerminateProcess(pi.hProcess, 1);
      WaitForSingleObject(pi.hProcess, 5000);
    }
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
  }
};

LRESULT Request(HWND target, HWND reply, const std::string& cmd) {
  COPYDATASTRUCT cds{0, (DWORD)cmd.size(), (PVOID)cmd.data()};
  return SendMessageA(target, WM_COPYDATA, (WPARAM)reply, (LPARAM)&cds);
}

// Ends the process if it is still there when ms have passed: a request to it that would wait
// for ever (its wake-up lost) then answers 0, and `expired` says why.
class Deadline {
 public:
  Deadline(HANDLE process, int ms)
      : thread_([this, process, ms] {
          std::unique_lock<std::mutex> lk(m_);
          if (!cv_.wait_for(lk, std::chrono::milliseconds(ms), [&] { return over_; })) {
            expired = true;
            TerminateProcess(process, 1);
          }
        }) {}
  ~Deadline() {
    {
      std::lock_guard<std::mutex> lk(m_);
      over_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  std::atomic<bool> expired{false};

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool over_ = false;
  std::thread thread_;  // last: it uses the members above
};

// Pumps our queue until a status arrives or the time runs out.
bool PumpForStatus(size_t count, int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (g_statuses.size() < count) {
    if (std::chrono::steady_clock::now() > end) return false;
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE) && g_statuses.size() < count) {
      if (!GetMessageA(&msg, nullptr, 0, 0)) return false;
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(userProcesses, ConversationWithAChildProgram) {
  Child child("KSTUB_16_CLASS", "KSTUB_16_TARGET");
  ASSERT_TRUE(child.started);
  ASSERT_EQ(WaitForInputIdle(child.pi.hProcess, 10000), 0u);
  HWND stub = FindWindowA("KSTUB_16_CLASS", "KSTUB_16_TARGET");
  ASSERT_NE(stub, nullptr);
  EXPECT_EQ(FindWindowA(nullptr, "kstub_16_target"), stub);
  EXPECT_EQ(FindWindowA("KSTUB_16_CLASS", nullptr), stub);
  EXPECT_TRUE(IsWindow(stub));
  DWORD pid = 0;
  EXPECT_EQ(GetWindowThreadProcessId(stub, &pid), child.pi.dwThreadId);
  EXPECT_EQ(pid, child.pi.dwProcessId);
  EXPECT_EQ(tw_testing::WindowText(stub), "KSTUB_16_TARGET");
  char cls[32];
  EXPECT_GT(GetClassNameA(stub, cls, sizeof cls), 0);
  EXPECT_STREQ(cls, "KSTUB_16_CLASS");

  HWND reply = MakeReplyWindow();
  ASSERT_NE(reply, nullptr);
  g_statuses.clear();

  // The reply sent while the child still handles the request arrives inside our send.
  EXPECT_EQ(Request(stub, reply, "reply-now 1"), 1);
  ASSERT_EQ(g_statuses.size(), 1u);
  EXPECT_EQ(g_statuses[0], 1);

  // A reply sent later is picked up by the message loop.
  EXPECT_EQ(Request(stub, reply, "reply-later 65535"), 2);
  EXPECT_EQ(g_statuses.size(), 1u);
  ASSERT_TRUE(PumpForStatus(2, 20000));
  EXPECT_EQ(g_statuses[1], 65535);

  // The data arrives whole.
  std::string big = "sum" + std::string(100000, '\x01');
  LRESULT expected = 's' + 'u' + 'm' + 100000;
  EXPECT_EQ(Request(stub, reply, big), expected);

  EXPECT_EQ(SendMessageA(stub, WM_SETTEXT, 0, (LPARAM) "Renamed"), TRUE);
  EXPECT_EQ(FindWindowA(nullptr, "Renamed"), stub);
  char text[4];
  EXPECT_EQ(SendMessageA(stub, WM_GETTEXT, sizeof text, (LPARAM)text), 3);
  EXPECT_STREQ(text, "Ren");

  // Told to quit, it ends; a wait with a time-out sees it go.
  EXPECT_EQ(WaitForSingleObject(child.pi.hProcess, 50), (DWORD)WAIT_TIMEOUT);
  SendMessageA(stub, WM_USER + 1, 0, 0);
  ASSERT_EQ(WaitForSingleObject(child.pi.hProcess, 10000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeProcess(child.pi.hProcess, &code);
  EXPECT_EQ(code, 5u);

  // Nothing is left to answer: each of these fails at once, as a connection to the ended
  // process is refused.
  tw_testing::ReturnsWithin(30000, "the calls to a window whose process is gone", [&] {
    EXPECT_FALSE(IsWindow(stub));
    EXPECT_EQ(Request(stub, reply, "reply-now 1"), 0) << "a window whose process is gone answers 0";
    EXPECT_FALSE(PostMessageA(stub, WM_USER, 0, 0));
    EXPECT_EQ(FindWindowA("KSTUB_16_CLASS", nullptr), nullptr);
  });
  DestroyWindow(reply);
}

// Small sends and their answers go through memory shared with the peer, larger ones through
// the socket; a sender or a peer that went to sleep meanwhile is woken either way.
TEST(userProcesses, SendsOfEverySizeAreAnsweredWhoeverSleeps) {
  // The peer's service sleeps until a request wakes it, with no look round of its own: a
  // request it is not woken for is never taken.
  setenv("TIDEWELL_SERVICE_IDLE_MS", "0", 1);
  Child child("SizesClass", "Sizes");
  unsetenv("TIDEWELL_SERVICE_IDLE_MS");
  ASSERT_TRUE(child.started);
  ASSERT_EQ(WaitForInputIdle(child.pi.hProcess, 10000), 0u);
  HWND w = FindWindowA("SizesClass", "Sizes");
  ASSERT_NE(w, nullptr);
  Deadline deadline(child.pi.hProcess, 60000);
  // Around the size the shared memory holds, in an order that switches between both ways.
  for (size_t size : {0u, 100u, 4093u, 4094u, 5000u, 10u, 100000u, 4093u}) {
    std::string cmd = "sum" + std::string(size, '\x02');
    EXPECT_EQ(Request(w, nullptr, cmd), LRESULT('s' + 'u' + 'm' + 2 * size)) << size;
  }
  ASSERT_FALSE(deadline.expired) << "a send was never answered";
  // An answer that comes after the sender has gone to sleep (the peer answers after 300 ms)
  // wakes it.
  EXPECT_EQ(Request(w, nullptr, "wait 300"), 300);
  ASSERT_FALSE(deadline.expired) << "the answer never woke the sender";
  // A peer whose service went to sleep is woken by the next request.
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(
        tw_testing::WaitUntil([&] { return tw_testing::SleepsInEpollWait(child.pi.dwProcessId); }, 20000))
        << "the peer's service never went to sleep";
    EXPECT_EQ(Request(w, nullptr, "sum"), LRESULT('s' + 'u' + 'm'));
    ASSERT_FALSE(deadline.expired) << "the request never woke the peer's service";
  }
  // A small request whose answer is too large for the shared memory.
  std::string title(10000, 't');
  title[0] = 'T';
  EXPECT_EQ(SendMessageA(w, WM_SETTEXT, 0, (LPARAM)title.c_str()), TRUE);
  std::string got(20001, '\0');
  EXPECT_EQ(SendMessageA(w, WM_GETTEXT, got.size(), (LPARAM)got.data()), 10000);
  EXPECT_EQ(got.c_str(), title);
  EXPECT_EQ(SendMessageA(w, WM_GETTEXTLENGTH, 0, 0), 10000);
}

TEST(userProcesses, ControlMessagesCarryTheirTextsAcross) {
  Child child("ListOwner", "Lists");
  ASSERT_TRUE(child.started);
  ASSERT_EQ(WaitForInputIdle(child.pi.hProcess, 10000), 0u);
  HWND w = FindWindowA("ListOwner", "Lists");
  ASSERT_NE(w, nullptr);
  HWND lb = (HWND)SendMessageA(w, WM_APP + 2, 0, 0);
  ASSERT_TRUE(IsWindow(lb));
  EXPECT_EQ(GetParent(lb), w);
  EXPECT_EQ(SendMessageA(lb, LB_ADDSTRING, 0, (LPARAM) "pear"), 0);
  EXPECT_EQ(SendMessageA(lb, LB_ADDSTRING, 0, (LPARAM) "apple"), 0);
  EXPECT_EQ(SendMessageA(lb, LB_FINDSTRINGEXACT, (WPARAM)-1, (LPARAM) "PEAR"), 1);
  char buf[16] = {0};
  EXPECT_EQ(SendMessageA(lb, LB_GETTEXT, 1, (LPARAM)buf), 4);
  EXPECT_STREQ(buf, "pear");
  EXPECT_EQ(SendMessageA(lb, LB_GETTEXT, 7, (LPARAM)buf), LB_ERR);
  EXPECT_EQ(SendMessageA(lb, LB_GETCOUNT, 0, 0), 2);

  // Addresses of this process mean nothing there: such messages are not delivered, and
  // a posted WM_TIMER cannot name code for the peer to run.
  DWORD a = 0, b = 0;
  EXPECT_EQ(SendMessageA(lb, EM_GETSEL, (WPARAM)&a, (LPARAM)&b), 0);
  EXPECT_EQ(SendMessageA(w, WM_NCCREATE, 0, (LPARAM)&a), 0);
  EXPECT_FALSE(PostMessageA(w, WM_SETTEXT, 0, (LPARAM) "posted"));
  EXPECT_TRUE(PostMessageA(w, WM_TIMER, 1, (LPARAM)0x1234));
  EXPECT_EQ(SendMessageA(lb, LB_GETCOUNT, 0, 0), 2) << "the peer is still there";
  EXPECT_EQ(WaitForSingleObject(child.pi.hProcess, 0), (DWORD)WAIT_TIMEOUT);
}

TEST(userProcesses, ChildDyingWhileARequestWaitsAnswersZero) {
  Child child("DyingClass", "Dying");
  ASSERT_TRUE(child.started);
  ASSERT_EQ(WaitForInputIdle(child.pi.hProcess, 10000), 0u);
  HWND w = FindWindowA("DyingClass", "Dying");
  ASSERT_NE(w, nullptr);
  // The peer ends while the send waits: its end wakes the sender.
  tw_testing::ReturnsWithin(30000, "the send to a peer that ended", [&] {
    SetLastError(0);
    EXPECT_EQ(Request(w, nullptr, "die"), 0);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_WINDOW_HANDLE) << "the send says why it got no answer";
  });
  ASSERT_EQ(WaitForSingleObject(child.pi.hProcess, 10000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeProcess(child.pi.hProcess, &code);
  EXPECT_EQ(code, 3u);
}

// Resumes a stopped process when the test ends, however it ends.
struct Resume {
  DWORD pid;
  ~Resume() { kill((pid_t)pid, SIGCONT); }
};

// The sender's connection that holds more than a small request would: its large one, half
// sent. 0 while there is none.
uint32_t HalfSentConnection(DWORD pid) {
  for (const auto& q : tw_testing::UnixSocketsOf((pid_t)pid))
    if (q.unsent >= 64 * 1024) return q.inode;
  return 0;
}

// What the kernel holds on each of the process's connections, for a failure's message.
std::string Connections(DWORD pid) {
  std::string out;
  for (const auto& q : tw_testing::UnixSocketsOf((pid_t)pid))
    out += " [" + std::to_string(q.inode) + ": " + std::to_string(q.unread) + " unread, " +
           std::to_string(q.unsent) + " unsent]";
  if (out.empty()) out = " none";
  // Whether the process is still there, and in what state, tells a dead peer from a lost one.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  out += "; its state: " + (line.empty() ? "gone" : line.substr(0, 40));
  siginfo_t info{};
  if (waitid(P_PID, (id_t)pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == (pid_t)pid)
    out += info.si_code == CLD_EXITED ? "; exited with " + std::to_string(info.si_status)
                                      : "; killed by signal " + std::to_string(info.si_status);
  return out;
}

// Bytes that wait to be read on one of the process's connections.
uint32_t UnreadOn(DWORD pid, uint32_t inode) {
  for (const auto& q : tw_testing::UnixSocketsOf((pid_t)pid))
    if (q.inode == inode) return q.unread;
  return 0;
}

TEST(userProcesses, AStalledSenderDelaysNobodyAndLearnsWhyItWasDropped) {
  setenv("TIDEWELL_SEND_STALL_MS", "3000", 1);
  // Both are stopped below: each in a group of its own, out of reach of the SIGHUP the
  // kernel sends to stopped members of this test's group if that group is orphaned.
  Child receiver("StallTarget", "StallR", "group");
  Child sender("StallSender", "StallS", "group");
  unsetenv("TIDEWELL_SEND_STALL_MS");
  ASSERT_TRUE(receiver.started && sender.started);
  Resume resumeReceiver{receiver.pi.dwProcessId}, resumeSender{sender.pi.dwProcessId};
  ASSERT_EQ(WaitForInputIdle(receiver.pi.hProcess, 10000), 0u);
  ASSERT_EQ(WaitForInputIdle(sender.pi.hProcess, 10000), 0u);
  HWND r = FindWindowA("StallTarget", "StallR"), s = FindWindowA("StallSender", "StallS");
  ASSERT_NE(r, nullptr);
  ASSERT_NE(s, nullptr);
  HWND reply = MakeReplyWindow();
  g_statuses.clear();
  const LRESULT smallSum = 's' + 'u' + 'm';
  ASSERT_EQ(Request(r, reply, "sum"), smallSum);

  // The receiver is stopped first, so the sender's large request fills the connection and
  // waits half sent; then the sender is stopped there and the receiver goes on.
  ASSERT_EQ(kill((pid_t)receiver.pi.dwProcessId, SIGSTOP), 0);
  char cmd[64];
  snprintf(cmd, sizeof cmd, "send-big %lx %d", (unsigned long)(uintptr_t)r, 8 << 20);
  ASSERT_EQ(Request(s, reply, cmd), 4);
  ASSERT_TRUE(PumpForStatus(1, 10000));
  EXPECT_EQ(g_statuses[0], 100) << "the sender is about to send";
  uint32_t stalled = 0;
  ASSERT_TRUE(tw_testing::WaitUntil(
      [&] { return (stalled = HalfSentConnection(sender.pi.dwProcessId)) != 0; }, 15000))
      << "the sender never filled its connection; its connections:" << Connections(sender.pi.dwProcessId);
  ASSERT_EQ(kill((pid_t)sender.pi.dwProcessId, SIGSTOP), 0);
  ASSERT_EQ(kill((pid_t)receiver.pi.dwProcessId, SIGCONT), 0);

  // Everyone else is served while the stalled request is still held: its notice has not
  // come yet.
  EXPECT_EQ(Request(r, reply, "sum"), smallSum);
  char title[8];
  EXPECT_EQ(SendMessageA(r, WM_GETTEXT, sizeof title, (LPARAM)title), 6);
  EXPECT_STREQ(title, "StallR");
  EXPECT_EQ(UnreadOn(sender.pi.dwProcessId, stalled), 0u) << "the others waited for the stalled request";

  // Once it has made no progress for the stall time, the receiver drops the half-sent
  // request with a notice; the sender, let go, gets 0 from its send and the reason from
  // GetLastError.
  ASSERT_TRUE(tw_testing::WaitUntil([&] { return UnreadOn(sender.pi.dwProcessId, stalled) != 0; }, 20000))
      << "the stalled request on " << stalled
      << " was never dropped; the sender's connections:" << Connections(sender.pi.dwProcessId);
  ASSERT_EQ(kill((pid_t)sender.pi.dwProcessId, SIGCONT), 0);
  ASSERT_TRUE(PumpForStatus(2, 10000));
  EXPECT_EQ(g_statuses[1], (WORD)ERROR_TIMEOUT);
  EXPECT_EQ(Request(r, reply, "sum"), smallSum) << "the receiver still serves";
  // And the sender's next large send goes through whole.
  ASSERT_EQ(Request(s, reply, cmd), 4);
  ASSERT_TRUE(PumpForStatus(4, 15000));
  EXPECT_EQ(g_statuses[2], 100);
  EXPECT_EQ(g_statuses[3], 60000);
  DestroyWindow(reply);
}

TEST(userProcesses, KilledChildLeavesNoFindableWindow) {
  Child child("KilledClass", "Killed");
  ASSERT_TRUE(child.started);
  ASSERT_EQ(WaitForInputIdle(child.pi.hProcess, 10000), 0u);
  HWND w = FindWindowA("KilledClass", nullptr);
  ASSERT_NE(w, nullptr);
  TerminateProcess(child.pi.hProcess, 9);
  ASSERT_EQ(WaitForSingleObject(child.pi.hProcess, 10000), WAIT_OBJECT_0);
  // Its window file is still in the desktop folder; it must be ignored.
  EXPECT_EQ(FindWindowA("KilledClass", nullptr), nullptr);
  SetLastError(0);
  EXPECT_EQ(SendMessageA(w, WM_USER, 0, 0), 0);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_WINDOW_HANDLE);
}

TEST(userProcesses, WaitForInputIdleWaitsForTheFirstMessageWait) {
  // The child makes its window once the test lets it go, so the first wait must time out.
  auto go = tw_testing::ScratchDir("user_process_slow") / "go";
  std::filesystem::remove(go);
  ASSERT_EQ(mkfifo(go.c_str(), 0600), 0);
  Child child("SlowClass", "Slow", ("slow \"" + go.string() + "\"").c_str());
  ASSERT_TRUE(child.started);
  EXPECT_EQ(WaitForInputIdle(child.pi.hProcess, 50), (DWORD)WAIT_TIMEOUT);
  EXPECT_EQ(FindWindowA("SlowClass", nullptr), nullptr);
  std::ofstream(go).put('1');
  ASSERT_EQ(WaitForInputIdle(child.pi.hProcess, 20000), 0u);
  EXPECT_NE(FindWindowA("SlowClass", nullptr), nullptr) << "the window exists once the child is idle";
  EXPECT_EQ(WaitForInputIdle(child.pi.hProcess, 0), 0u) << "later waits return at once";
  // A quit posted to the child's thread ends its loop.
  ASSERT_TRUE(PostThreadMessageA(child.pi.dwThreadId, WM_QUIT, 12, 0));
  ASSERT_EQ(WaitForSingleObject(child.pi.hProcess, 10000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeProcess(child.pi.hProcess, &code);
  EXPECT_EQ(code, 12u);
  EXPECT_EQ(WaitForInputIdle(child.pi.hProcess, 0), 0u) << "it was idle once";
}

TEST(userProcesses, RegisteredMessagesAreTheSameInEveryProcess) {
  UINT before = RegisterWindowMessageA("TidewellShared-0");
  Child child("RegClass", "Reg");
  ASSERT_TRUE(child.started);
  ASSERT_EQ(WaitForInputIdle(child.pi.hProcess, 10000), 0u);
  HWND w = FindWindowA("RegClass", "Reg");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ((UINT)SendMessageA(w, WM_APP + 1, 0, 0), before);
  // Registered first by the child, then here.
  UINT childFirst = (UINT)SendMessageA(w, WM_APP + 1, 7, 0);
  EXPECT_GE(childFirst, 0xC000u);
  EXPECT_EQ(RegisterWindowMessageA("TIDEWELLSHARED-7"), childFirst);
  EXPECT_NE(childFirst, before);
  PostMessageA(w, WM_USER + 1, 0, 0);
  EXPECT_EQ(WaitForSingleObject(child.pi.hProcess, 10000), WAIT_OBJECT_0);
}

}  // namespace
