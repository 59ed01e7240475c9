// Who sent a message: a window procedure learns the process that sent or posted the
// message it handles from the layer, never from the message's own numbers, so a process
// that forges a sender's window handle or posts an address is told apart from ourselves.
#include <gtest/gtest.h>
#include <windows.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <tw_testing/peer.h>
#include <tw_testing/ui_driver.h>
#include <vector>

namespace {

const std::string kDesktop = tw_testing::UseFreshDesktop("user_sender");

constexpr UINT kProbe = WM_APP + 5;       // records its source
constexpr UINT kNested = WM_APP + 6;      // records its source around a send to itself
constexpr UINT kRedispatch = WM_APP + 7;  // dispatches a changed copy of the message it took

struct Seen {
  UINT msg;
  DWORD pid;
  DWORD ismex;
};

std::mutex g_mutex;
std::condition_variable g_cv;
std::vector<Seen> g_seen;

void Record(UINT msg) {
  std::lock_guard<std::mutex> lk(g_mutex);
  g_seen.push_back({msg, TwGetMessageSenderProcessId(), InSendMessageEx(nullptr)});
  g_cv.notify_all();
}

LRESULT CALLBACK ProbeProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  switch (m) {
    case kProbe:
    case WM_COPYDATA: Record(m); return 7;
    case kNested:
      Record(m);
      SendMessageA(h, kProbe, 0, 0);
      Record(m);
      return 7;
    default: return DefWindowProcA(h, m, w, l);
  }
}

bool RegisterProbeClass() {
  static const bool registered = [] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = ProbeProc;
    wc.lpszClassName = "SenderProbe";
    return RegisterClassA(&wc) != 0;
  }();
  return registered;
}

// A window on a thread of its own that runs a message loop; a posted kRedispatch is taken
// and handed on changed, as a program that makes its own MSG does.
class ProbeWindow {
 public:
  ProbeWindow() {
    std::promise<HWND> made;
    auto f = made.get_future();
    thread_ = std::thread([this, &made] {
      HWND h = RegisterProbeClass() ? CreateWindowExA(0, "SenderProbe", "probe", WS_POPUP, 0, 0, 1, 1,
                                                      nullptr, nullptr, nullptr, nullptr)
                                    : nullptr;
      tid_ = GetCurrentThreadId();
      made.set_value(h);
      MSG msg;
      while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        if (msg.message == kRedispatch) {
          MSG own = msg;
          own.message = kProbe;
          DispatchMessageA(&own);
          continue;
        }
        DispatchMessageA(&msg);
      }
      DestroyWindow(h);
    });
    hwnd_ = f.get();
  }
  ~ProbeWindow() {
    PostThreadMessageA(tid_, WM_QUIT, 0, 0);
    thread_.join();
  }
  HWND hwnd() const { return hwnd_; }

 private:
  std::thread thread_;
  HWND hwnd_ = nullptr;
  DWORD tid_ = 0;
};

// The first `count` records, waited for at most 10 s; fewer when they did not come.
std::vector<Seen> TakeSeen(size_t count) {
  std::unique_lock<std::mutex> lk(g_mutex);
  g_cv.wait_for(lk, std::chrono::seconds(10), [&] { return g_seen.size() >= count; });
  std::vector<Seen> out;
  out.swap(g_seen);
  return out;
}

class MessageSender : public ::testing::Test {
 protected:
  void SetUp() override { TakeSeen(0); }
  ProbeWindow probe_;
  std::string hwnd_ = tw_testing::HandleText(probe_.hwnd());
  const DWORD self_ = GetCurrentProcessId();
};

TEST_F(MessageSender, AnotherProcessIsNamedAsTheSenderOfWhatItPostsAndSends) {
  ASSERT_NE(probe_.hwnd(), nullptr);
  struct Case {
    std::vector<std::string> args;
    UINT msg;
    DWORD ismex;
  } cases[] = {
      {{"post", hwnd_, std::to_string(kProbe), "0", "0x7fff1234"}, kProbe, ISMEX_NOSEND},
      {{"send", hwnd_, std::to_string(kProbe), "0", "0x7fff1234"}, kProbe, ISMEX_SEND},
      // The sender's window in wParam is only a convention: here it names our own window.
      {{"copydata", hwnd_, "1", "0100", hwnd_}, WM_COPYDATA, ISMEX_SEND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    tw_testing::PeerResult r = tw_testing::RunPeer(c.args);
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_NE(r.pid, 0u);
    auto seen = TakeSeen(1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].msg, c.msg);
    EXPECT_EQ(seen[0].pid, r.pid);
    EXPECT_NE(seen[0].pid, self_);
    EXPECT_EQ(seen[0].ismex, c.ismex);
  }
}

TEST_F(MessageSender, OurOwnMessagesAreOursWhateverTheyCarry) {
  ASSERT_NE(probe_.hwnd(), nullptr);
  // Another thread of this process posts and sends; the probe's own thread calls itself.
  ASSERT_TRUE(PostMessageA(probe_.hwnd(), kProbe, 0, 0));
  auto posted = TakeSeen(1);
  EXPECT_EQ(SendMessageA(probe_.hwnd(), kProbe, 0, 0), 7);
  auto sent = TakeSeen(1);
  ASSERT_EQ(posted.size(), 1u);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(posted[0].pid, self_);
  EXPECT_EQ(posted[0].ismex, (DWORD)ISMEX_NOSEND);
  EXPECT_EQ(sent[0].pid, self_);
  EXPECT_EQ(sent[0].ismex, (DWORD)ISMEX_SEND);
  // Outside any message: ourselves.
  EXPECT_EQ(TwGetMessageSenderProcessId(), self_);
  EXPECT_EQ(InSendMessageEx(nullptr), (DWORD)ISMEX_NOSEND);
}

TEST_F(MessageSender, ANestedCallIsOursAndTheOuterSenderComesBackAfterIt) {
  ASSERT_NE(probe_.hwnd(), nullptr);
  auto r = tw_testing::RunPeer({"send", hwnd_, std::to_string(kNested), "0", "0"});
  ASSERT_EQ(r.exitCode, 0);
  auto seen = TakeSeen(3);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].pid, r.pid);
  EXPECT_EQ(seen[1].msg, kProbe);
  EXPECT_EQ(seen[1].pid, self_);  // the window called itself
  EXPECT_EQ(seen[1].ismex, (DWORD)ISMEX_NOSEND);
  EXPECT_EQ(seen[2].pid, r.pid);
  EXPECT_EQ(seen[2].ismex, (DWORD)ISMEX_SEND);
}

TEST_F(MessageSender, AMessageTheProgramMakesItselfIsNotTheOnePosted) {
  ASSERT_NE(probe_.hwnd(), nullptr);
  auto r = tw_testing::RunPeer({"post", hwnd_, std::to_string(kRedispatch), "0", "0"});
  ASSERT_EQ(r.exitCode, 0);
  ASSERT_EQ(r.value, 1);
  auto seen = TakeSeen(1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].pid, self_);
}

// A window on a thread that takes no message until it is let go: what was given up on by
// then is never handled.
TEST(MessageSendTimeout, AMessageGivenUpOnWhileItWaitsIsNeverHandled) {
  std::promise<HWND> made;
  std::promise<void> go;
  ASSERT_TRUE(RegisterProbeClass());
  std::thread owner([&] {
    HWND h =
        CreateWindowExA(0, "SenderProbe", "held", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    made.set_value(h);
    go.get_future().wait();
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
    DestroyWindow(h);
  });
  HWND h = made.get_future().get();
  ASSERT_NE(h, nullptr);
  TakeSeen(0);
  DWORD_PTR result = 99;
  SetLastError(0);
  EXPECT_EQ(SendMessageTimeoutA(h, kProbe, 0, 0, SMTO_NORMAL, 50, &result), 0);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_TIMEOUT);
  EXPECT_EQ(result, 0u);
  go.set_value();
  // Once the thread runs its loop, a message with time enough is handled, the dropped one not.
  EXPECT_EQ(SendMessageTimeoutA(h, kProbe, 0, 0, SMTO_NORMAL, 10000, &result), 1);
  EXPECT_EQ(result, 7u);
  auto seen = TakeSeen(1);
  EXPECT_EQ(seen.size(), 1u);
  PostThreadMessageA(GetWindowThreadProcessId(h, nullptr), WM_QUIT, 0, 0);
  owner.join();
}

// Another process that answers late: the send gives up, and the next one on the same
// connection gets its own answer, not the late one.
TEST(MessageSendTimeout, AnotherProcessThatAnswersLateIsGivenUpOnAndTheNextAnswerIsItsOwn) {
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  std::string cmd = std::string("\"") + USER_CHILD_PATH + "\" LateClass late";
  ASSERT_TRUE(CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  HWND h = tw_testing::WaitForWindow("late", 10000, "LateClass");
  ASSERT_NE(h, nullptr);
  auto copy = [&](const std::string& text, UINT timeout, DWORD_PTR* result) {
    COPYDATASTRUCT cds{0, DWORD(text.size()), const_cast<char*>(text.data())};
    return SendMessageTimeoutA(h, WM_COPYDATA, 0, (LPARAM)&cds, SMTO_ABORTIFHUNG, timeout, result);
  };
  DWORD_PTR result = 0;
  SetLastError(0);
  EXPECT_EQ(copy("wait 1500", 50, &result), 0);  // answers 1500, too late
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_TIMEOUT);
  const std::string sum = "sum of these";
  LRESULT want = 0;
  for (unsigned char c : sum) want += c;
  EXPECT_EQ(copy(sum, 30000, &result), 1);
  EXPECT_EQ((LRESULT)result, want);
  PostMessageA(h, WM_USER + 1, 0, 0);
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 10000), WAIT_OBJECT_0);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
}

}  // namespace
