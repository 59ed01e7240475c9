// Message queues: sending across threads (with the nested handling Windows does), posting,
// peeking, quitting, copied WM_COPYDATA data, timers, registered messages.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>
#include <tw_testing/threads.h>
#include <tw_testing/ui_driver.h>

namespace {

// Checks message queues from both ends: windows owned by server threads answer with numbers worked
// out from their parameters, and the test thread compares them. A window's messages are handled on
// the thread that created it, and only while that thread is inside a message call, which is what
// the nesting and ordering tests rest on. Window classes have to be registered before a server or
// client window is created. The counters and handles at namespace level are shared by the
// procedures and the tests, so a test resets those it counts with.
const std::string kDesktop = tw_testing::UseFreshDesktop("user_messages");

constexpr UINT kAsk = WM_APP + 1;  // the server asks the client back while handling
constexpr UINT kAnswer = WM_APP + 2;
constexpr UINT kEcho = WM_APP + 3;

std::atomic<DWORD> g_serverTid{0};
std::atomic<int> g_answers{0};

// Runs on the server's thread. Its answers are computed from the input, so a wrong or mixed-up
// reply is visible in the number alone: kEcho with 4 gives 40.
LRESULT CALLBACK ServerProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == kEcho) {
    g_serverTid = GetCurrentThreadId();
    return (LRESULT)(w * 10);
  }
  if (m == kAsk) {
    // Ask the sender's window while its SendMessage is still waiting for us.
    LRESULT r = SendMessageA((HWND)w, kAnswer, 7, 0);
    // With 7 the client answers 14, so the outer send returns 15; that number proves the nested
    // answer made it back.
    return r + 1;
  }
  if (m == WM_COPYDATA) {
    auto* cds = (COPYDATASTRUCT*)l;
    if (!cds || !cds->lpData) return -1;
    // Scribble over our copy: the sender's buffer must stay as it was.
    std::string got((const char*)cds->lpData, cds->cbData);
    memset(cds->lpData, 'X', cds->cbData);
    // Combines both fields in one number: dwData 3 with 7 bytes gives 3007. The null check above
    // answers -1, which cannot be confused with this.
    return (LRESULT)(cds->dwData * 1000 + got.size());
  }
  return DefWindowProcA(h, m, w, l);
}

LRESULT CALLBACK ClientProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == kAnswer) {
    // Counted so that a test can tell one delivery from none or two.
    g_answers++;
    return (LRESULT)w * 2;
  }
  return DefWindowProcA(h, m, w, l);
}

// A window with a message loop on its own thread. The constructor returns after the window has
// been created, so tests can send to hwnd at once.
struct Server {
  HWND hwnd = nullptr;
  std::thread thread;
  std::atomic<bool> ready{false};
  int exitCode = -1;
  explicit Server(const char* cls) {
    thread = std::thread([this, cls] {
      hwnd = CreateWindowExA(0, cls, "server", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
      // hwnd is a plain member; storing the atomic after it is what makes the handle visible to
      // the thread waiting on ready.
      ready = true;
      MSG msg;
      while (GetMessageA(&msg, nullptr, 0, 0)) DispatchMessageA(&msg);
      exitCode = (int)msg.wParam;
      // Done here because a window can be destroyed only by the thread that created it.
      if (IsWindow(hwnd)) DestroyWindow(hwnd);
    });
    EXPECT_TRUE(tw_testing::WaitUntil([&] { return ready.load(); }));
  }
  ~Server() {
    if (thread.joinable()) {
      // PostQuitMessage would reach the calling thread's queue, so WM_QUIT is posted to the
      // server's window instead. Its GetMessageA then returns 0 and the loop ends, which lets the
      // join finish.
      PostMessageA(hwnd, WM_QUIT, 0, 0);
      thread.join();
    }
  }
};

void RegisterOnce() {
  // The static initialiser runs once however many tests call this; registering the same class name
  // a second time would fail.
  static bool done = [] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = ServerProc;
    wc.lpszClassName = "MsgServer";
    RegisterClassA(&wc);
    wc.lpfnWndProc = ClientProc;
    wc.lpszClassName = "MsgClient";
    RegisterClassA(&wc);
    return true;
  }();
  (void)done;
}

TEST(userMessages, SendAcrossThreadsRunsOnTheOwnerAndNestsBack) {
  RegisterOnce();
  Server server("MsgServer");
  HWND client =
      CreateWindowExA(0, "MsgClient", "client", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(SendMessageA(server.hwnd, kEcho, 4, 0), 40);
  EXPECT_NE(g_serverTid.load(), GetCurrentThreadId());
  // Other tests count with g_answers too, so it starts from zero here.
  g_answers = 0;
  // The server's nested send to our window is handled while we wait.
  EXPECT_EQ(SendMessageA(server.hwnd, kAsk, (WPARAM)client, 0), 15);
  EXPECT_EQ(g_answers.load(), 1);
  DestroyWindow(client);
}

TEST(userMessages, CopyDataIsCopiedForTheReceiver) {
  RegisterOnce();
  Server server("MsgServer");
  char data[] = "payload";
  // 7 is the length of "payload" without its terminator, so the receiver must go by cbData and not
  // look for a zero byte.
  COPYDATASTRUCT cds{3, 7, data};
  EXPECT_EQ(SendMessageA(server.hwnd, WM_COPYDATA, 0, (LPARAM)&cds), 3007);
  EXPECT_STREQ(data, "payload");
  EXPECT_FALSE(PostMessageA(server.hwnd, WM_COPYDATA, 0, (LPARAM)&cds)) << "only sent, never posted";
}

TEST(userMessages, PostPeekAndQuit) {
  RegisterOnce();
  HWND h = CreateWindowExA(0, "MsgClient", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  MSG msg;
  // Empties the queue of anything earlier tests left on this thread, since the checks below depend
  // on its exact contents.
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
  }
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE));
  ASSERT_TRUE(PostMessageA(h, WM_USER + 1, 1, 2));
  ASSERT_TRUE(PostMessageA(h, WM_USER + 2, 3, 4));
  ASSERT_TRUE(PostThreadMessageA(GetCurrentThreadId(), WM_USER + 3, 5, 6));
  PostQuitMessage(9);

  // NOREMOVE leaves it; the range filter skips the first; WM_QUIT waits for the others.
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(msg.message, (UINT)WM_USER + 1);
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, WM_USER + 2, WM_USER + 2, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 3u);
  // A window handle of -1 selects messages posted to the thread itself, so the still queued
  // WM_USER + 1 for h is passed over.
  ASSERT_TRUE(PeekMessageA(&msg, (HWND)-1, 0, 0, PM_REMOVE)) << "thread messages only";
  EXPECT_EQ(msg.message, (UINT)WM_USER + 3);
  EXPECT_EQ(msg.hwnd, nullptr);
  ASSERT_TRUE(GetMessageA(&msg, nullptr, 0, 0));
  EXPECT_EQ(msg.message, (UINT)WM_USER + 1);
  EXPECT_EQ(msg.hwnd, h);
  // WM_QUIT was requested before any of the reads, yet comes out only now that the posted messages
  // are gone. GetMessageA reports it by returning 0, with the exit code 9 in wParam.
  EXPECT_FALSE(GetMessageA(&msg, nullptr, 0, 0));
  EXPECT_EQ(msg.message, (UINT)WM_QUIT);
  EXPECT_EQ(msg.wParam, 9u);
  // WM_QUIT is delivered once; taking it leaves the queue empty.
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));

  PostMessageA(h, WM_USER + 4, 0, 0);
  DestroyWindow(h);
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) << "messages of a destroyed window are dropped";
}

TEST(userMessages, GetMessageDeliversMessagesSentFromOtherThreads) {
  RegisterOnce();
  HWND h = CreateWindowExA(0, "MsgClient", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  DWORD me = GetCurrentThreadId();
  g_answers = 0;
  std::atomic<LRESULT> got{0};
  std::thread t([&] {
    // Blocks until the test thread enters GetMessageA, which runs ClientProc and gives 21 * 2 =
    // 42.
    got = SendMessageA(h, kAnswer, 21, 0);
    // Handling a sent message does not make GetMessageA return, so this posted message is needed
    // to end its wait.
    PostThreadMessageA(me, WM_USER + 9, 0, 0);
  });
  MSG msg;
  // The sent message is handled inside GetMessageA and never comes out of it.
  ASSERT_TRUE(GetMessageA(&msg, nullptr, 0, 0));
  EXPECT_EQ(msg.message, (UINT)WM_USER + 9);
  t.join();
  EXPECT_EQ(got.load(), 42);
  EXPECT_EQ(g_answers.load(), 1);
  DestroyWindow(h);
}

TEST(userMessages, SendToAThreadThatEndsAnswersZero) {
  RegisterOnce();
  std::atomic<HWND> h{nullptr};
  std::promise<void> end;
  std::thread t([&, ended = end.get_future()] {
    h = CreateWindowExA(0, "MsgServer", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    ended.wait();
    // Ends without ever looking at its queue.
  });
  ASSERT_TRUE(tw_testing::WaitUntil([&] { return h.load() != nullptr; }));
  // The thread ends once the sender sleeps, waiting for the answer: its end must wake it.
  tw_testing::ReturnsWithin(30000, "the send to a thread that ended", [&] {
    std::atomic<pid_t> sender{0};
    std::thread s([&] {
      sender = gettid();
      EXPECT_EQ(SendMessageA(h, kEcho, 1, 0), 0);
    });
    EXPECT_TRUE(
        tw_testing::WaitUntil([&] { return sender && tw_testing::ThreadSleeps(getpid(), sender); }, 20000))
        << "the sender never went to sleep";
    end.set_value();
    t.join();
    s.join();
  });
  EXPECT_FALSE(IsWindow(h)) << "a thread's windows end with it";
}

// The receiver answers, then at once sends back to the sender: that message must be handled
// by the sender's next message call, never inside the send that was answered. Many rounds,
// so that the second message lands both before and after the sender sees the answer.
constexpr UINT kAnswerThenSend = WM_APP + 10;
constexpr UINT kSendBack = WM_APP + 11;
constexpr UINT kSentBack = WM_APP + 12;
constexpr UINT kNest = WM_APP + 13;
std::atomic<int> g_sentBack{0};
// The server-side window in the nesting test; OrderProc compares its own handle with it to find
// out which side it is on.
std::atomic<HWND> g_peer{nullptr};

LRESULT CALLBACK OrderProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  switch (m) {
    // Only posted, so this handler returns 5 first and the server's loop takes up kSendBack
    // afterwards. Sending from here would nest inside the very send being answered.
    case kAnswerThenSend: PostMessageA(h, kSendBack, w, 0); return 5;
    case kSendBack: SendMessageA((HWND)w, kSentBack, 0, 0); return 0;
    case kSentBack: g_sentBack++; return 0;
    // The window equal to g_peer sends back to the handle in l, the other one sends to g_peer, and
    // both pass their own handle along. w counts down and each level adds 1, so w = 2 gives 1 + (1
    // + 0) = 2.
    case kNest:
      // Bounces between two threads, each send nested in the other's.
      return w == 0 ? 0
                    : 1 + SendMessageA(g_peer.load() == h ? (HWND)l : g_peer.load(), kNest, w - 1, (LPARAM)h);
  }
  return DefWindowProcA(h, m, w, l);
}

// Like Server, but the atomic handle doubles as the ready signal. The class is registered before
// the thread starts, and the tests rely on that too: they create their own OrderTest window after
// this object.
struct OrderServer {
  std::atomic<HWND> hwnd{nullptr};
  std::thread thread;
  OrderServer() {
    static bool registered = [] {
      WNDCLASSA wc{};
      wc.lpfnWndProc = OrderProc;
      wc.lpszClassName = "OrderTest";
      return RegisterClassA(&wc) != 0;
    }();
    EXPECT_TRUE(registered);
    thread = std::thread([this] {
      hwnd = CreateWindowExA(0, "OrderTest", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
      MSG msg;
      while (GetMessageA(&msg, nullptr, 0, 0)) DispatchMessageA(&msg);
      DestroyWindow(hwnd);
    });
    EXPECT_TRUE(tw_testing::WaitUntil([&] { return hwnd.load() != nullptr; }));
  }
  ~OrderServer() {
    PostMessageA(hwnd, WM_QUIT, 0, 0);
    thread.join();
  }
};

TEST(userMessages, WhatTheReceiverSendsAfterAnsweringWaitsForTheNextMessageCall) {
  OrderServer server;
  HWND me = CreateWindowExA(0, "OrderTest", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(me, nullptr);
  g_sentBack = 0;
  for (int round = 1; round <= 300; ++round) {
    ASSERT_EQ(SendMessageA(server.hwnd, kAnswerThenSend, (WPARAM)me, 0), 5);
    // Still the count of the previous round: a send-back handled during the send above would
    // already have raised it.
    ASSERT_EQ(g_sentBack.load(), round - 1) << "handled inside the send, round " << round;
    // The server waits in its own send until our message loop takes the message.
    MSG msg;
    // PeekMessageA is called for its side effect: it runs handlers for messages sent from other
    // threads. Its result does not matter, and the poll ends when this round's message has been
    // counted.
    ASSERT_TRUE(tw_testing::WaitUntil([&] {
      PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
      return g_sentBack.load() == round;
    })) << "round "
        << round;
  }
  DestroyWindow(me);
}

TEST(userMessages, SendsNestDeeplyBetweenTwoThreads) {
  OrderServer server;
  HWND me = CreateWindowExA(0, "OrderTest", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  // Must be set before the first send, since OrderProc picks its target by it.
  g_peer = server.hwnd.load();
  // 40 levels: each side's send waits while it handles the other's next one.
  EXPECT_EQ(SendMessageA(server.hwnd, kNest, 40, (LPARAM)me), 40);
  g_peer = nullptr;
  DestroyWindow(me);
}

TEST(userMessages, ManyThreadsSendingToOneReceiverEachGetTheirOwnAnswer) {
  RegisterOnce();
  Server server("MsgServer");
  constexpr int kThreads = 8, kSends = 2000;
  std::atomic<int> finished{0}, wrong{0};
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t)
    senders.emplace_back([&, t] {
      for (int i = 0; i < kSends; ++i) {
        // Gives each send a value of its own: thread 3, send 5 uses 3 * 2000 + 5 = 6005 and must
        // get 60050. An answer handed to the wrong sender is therefore noticed.
        WPARAM v = WPARAM(t * kSends + i);
        if (SendMessageA(server.hwnd, kEcho, v, 0) != LRESULT(v * 10)) wrong++;
      }
      finished++;
    });
  // A lost wake-up would leave a sender waiting for ever: give up loudly instead.
  if (!tw_testing::WaitUntil([&] { return finished.load() == kThreads; }, 30000)) {
    ADD_FAILURE() << "senders still waiting: " << kThreads - finished.load();
    // Joining would hang on the stuck senders, and they can't be left running because they use
    // this function's locals.
    std::abort();
  }
  for (auto& t : senders) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(userMessages, TimersArriveThroughTheQueue) {
  RegisterOnce();
  // The queue's wait ends when the timer is due (never before its time, however late a busy
  // machine makes it); a timer that never wakes it is caught by the bound.
  tw_testing::ReturnsWithin(30000, "the wait for a timer", [] {
    HWND h = CreateWindowExA(0, "MsgClient", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(SetTimer(h, 5, 20, nullptr), 5u);
    MSG msg;
    ASSERT_TRUE(GetMessageA(&msg, nullptr, 0, 0));
    EXPECT_EQ(msg.message, (UINT)WM_TIMER);
    EXPECT_EQ(msg.wParam, 5u);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(19)) << "it came early";
    EXPECT_TRUE(KillTimer(h, 5));
    EXPECT_FALSE(KillTimer(h, 5));
    DestroyWindow(h);
  });
}

TEST(userMessages, RegisteredMessagesShareIdsByName) {
  UINT a = RegisterWindowMessageA("QoSpellCheckerMsg");
  UINT b = RegisterWindowMessageA("MAJOR_ZIP_UPDATE");
  // Registered messages get ids from 0xC000 to 0xFFFF, clear of the WM_USER and WM_APP ranges used
  // above.
  EXPECT_GE(a, 0xC000u);
  EXPECT_LE(a, 0xFFFFu);
  EXPECT_NE(a, b);
  EXPECT_EQ(RegisterWindowMessageA("qospellcheckermsg"), a) << "names ignore case";
  EXPECT_EQ(RegisterWindowMessageA(""), 0u);
  EXPECT_EQ(RegisterWindowMessageA(nullptr), 0u);
  // 300 characters is past the 255 a registered name may have, so it is refused with 0 like the
  // empty and null names.
  std::string longName(300, 'n');
  EXPECT_EQ(RegisterWindowMessageA(longName.c_str()), 0u);
}

}  // namespace
