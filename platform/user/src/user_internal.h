// Shared state of the window manager: windows, classes, thread queues and the desktop.
#pragma once

#include <windows.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace twu {

struct Queue;
struct Conn;  // a connection of a sender in another process (service.h)

struct WndClass {
  std::string name;  // as registered
  UINT style = 0;
  WNDPROC proc = nullptr;
  int clsExtra = 0;
  int wndExtra = 0;
  HINSTANCE inst = nullptr;
  HICON icon = nullptr;
  HCURSOR cursor = nullptr;
  HBRUSH background = nullptr;
  ATOM atom = 0;
  bool system = false;
};

// Data of the predefined controls; touched only on the window's own thread.
struct ControlData {
  // list box
  std::vector<std::pair<std::string, LPARAM>> items;
  int cursel = -1;
  int top = 0;
  int itemHeight = 13;
  // button
  int check = 0;
  bool pushed = false;
  // edit
  DWORD selStart = 0, selEnd = 0;
  DWORD limit = 0x7FFFFFFE;
  bool modified = false;
  // static
  HICON icon = nullptr;
};

struct Window {
  HWND hwnd = nullptr;
  std::shared_ptr<WndClass> cls;
  WNDPROC proc = nullptr;
  std::string text;
  DWORD style = 0, exStyle = 0;
  HWND parent = nullptr;  // WS_CHILD: the parent; otherwise the owner
  std::vector<HWND> children;
  LONG_PTR id = 0;
  HINSTANCE inst = nullptr;
  LONG_PTR userData = 0;
  std::vector<unsigned char> extra;
  RECT rect{};   // parent's client coordinates (screen for top-level windows)
  RECT inset{};  // frame widths: client area = rect less these
  DWORD tid = 0;
  std::shared_ptr<Queue> queue;
  bool destroying = false;
  HFONT font = nullptr;
  HICON iconBig = nullptr, iconSmall = nullptr;
  // dialogs
  bool isDialog = false;
  bool dialogEnded = false;
  INT_PTR dialogResult = 0;
  int baseX = 8, baseY = 16;
  int defId = 0;
  HWND lastFocus = nullptr;
  // controls
  std::unique_ptr<ControlData> ctl;
};

struct SentItem {
  HWND hwnd = nullptr;
  UINT msg = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  int marshal = 0;  // kMarshal*
  ULONG_PTR cdsData = 0;
  bool cdsNull = false;
  DWORD senderPid = 0;     // the sending process; 0 for this one
  std::vector<char> data;  // WM_COPYDATA bytes, WM_SETTEXT text
  std::string replyText;   // WM_GETTEXT from another process
  LRESULT result = 0;
  DWORD error = 0;  // why it was not delivered (0: it was)
  std::atomic<bool> done{false};
  std::shared_ptr<Queue> waiter;  // the sending thread of this process
  std::shared_ptr<Conn> remote;   // or the connection of a sender in another process
};

enum {
  kMarshalRefused = -1,  // a system message with addresses that cannot cross processes
  kMarshalNone = 0,      // wParam and lParam are numbers
  kMarshalCopyData = 1,  // WM_COPYDATA: the data
  kMarshalSetText = 2,   // a text in lParam (WM_SETTEXT, LB_ADDSTRING ...)
  kMarshalGetText = 3,   // WM_GETTEXT: the text comes back, at most wParam - 1 characters
  kMarshalListText = 4,  // LB_GETTEXT: the item's text comes back
};
// How a message crosses to another process.
int MarshalKind(UINT msg);

struct Timer {
  HWND hwnd;
  UINT_PTR id;
  UINT elapse;
  TIMERPROC proc;
  uint64_t due;
};

// A posted message and the process that posted it (0: this one).
struct PostedMsg {
  MSG msg;
  DWORD senderPid;
};

struct Queue {
  DWORD tid = 0;
  // Every Wake bumps seq; the owner waits for it to change: briefly spinning, then on a
  // futex, or in poll on efd when it waits for a socket as well. Wake makes a system call
  // only for an owner that sleeps.
  std::atomic<uint32_t> seq{0};
  std::atomic<int> sleeping{0};  // kAwake, kOnFutex, kOnPoll
  int efd = -1;                  // eventfd, written only for an owner in poll
  std::mutex m;
  std::deque<std::shared_ptr<SentItem>> sent;
  std::deque<PostedMsg> posted;
  bool quit = false;
  int quitCode = 0;
  bool alive = true;
  // Owner thread only.
  HWND focus = nullptr;
  HWND active = nullptr;
  HWND capture = nullptr;
  std::vector<Timer> timers;
  int inSend = 0;
  DWORD lastTime = 0;
  void Wake();
};

struct Hook {
  HHOOK handle;
  int id;
  HOOKPROC proc;
  DWORD tid;
};

struct State {
  std::mutex m;
  std::unordered_map<HWND, std::shared_ptr<Window>> windows;
  std::vector<HWND> topLevel;  // this process's top-level windows, oldest first
  std::unordered_map<std::string, std::shared_ptr<WndClass>> classes;  // key: lower-case name
  std::unordered_map<DWORD, std::shared_ptr<Queue>> queues;
  std::vector<Hook> hooks;
  ATOM nextAtom = 0xC000;
  uintptr_t nextHook = 1;
};

State& S();

// Thread and process identity.
DWORD CurrentTid();
DWORD CurrentPid();
uint64_t NowMs();
int64_t NowNs();
// How long a waiting thread spins before it sleeps (0 on one processor), and one pause.
int64_t SpinNs();
void CpuRelax();
// Lets a thread that waits to run on this processor go first: a spinning waiter must not
// keep the thread it waits for from running when the machine is busy.
void SpinYield();

// The calling thread's queue, created on first use.
std::shared_ptr<Queue> MyQueue();
// The queue of a thread of this process, or null.
std::shared_ptr<Queue> FindQueue(DWORD tid);

std::shared_ptr<Window> FindWindowObj(HWND h);  // this process only
std::string Lower(const std::string& s);
bool EqualNoCase(const char* a, const char* b);

// Calls the window's procedure on the calling thread. The message counts as this
// process's unless SetNextMessageSource named its sender just before.
LRESULT CallProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam);
// For the next CallProc of this thread only: the sending process (0: this one) and whether
// another thread sent the message.
void SetNextMessageSource(DWORD senderPid, bool sent);
// Runs the messages other threads and processes sent to this thread. TRUE if any ran.
bool RunSentMessages(const std::shared_ptr<Queue>& q);
// Delivers one sent item on the owning thread and completes it.
void DeliverSent(const std::shared_ptr<SentItem>& item);
void CompleteSent(const std::shared_ptr<SentItem>& item, LRESULT result);
enum { kAwake = 0, kOnFutex = 1, kOnPoll = 2 };
// Runs the first message sent to this thread, if any. TRUE if one ran.
bool RunOneSent(const std::shared_ptr<Queue>& q);
// Waits, on the owning thread, until q->seq is no longer `seen` (read it before looking at
// the queue), or for `events` on fd (if >= 0), at most timeoutMs (-1: no limit). Spins
// briefly first unless noSpin. Returns the poll bits of fd (0 when fd was not polled).
int WaitQueue(const std::shared_ptr<Queue>& q, uint32_t seen, int fd, short events, int timeoutMs,
              bool noSpin = false);
void PostToQueue(const std::shared_ptr<Queue>& q, const MSG& msg, DWORD senderPid = 0);
void MarkInputIdle();

// The desktop (desktop.cpp), the message service (service.cpp, channels.cpp) and
// requests to other processes (client.cpp, marshal.cpp).
std::string DesktopDir();
HWND AllocHandle();
bool IsOwnHandle(HWND h);
void WriteWindowFile(const Window& w);
void RemoveWindowFile(HWND h);
// Starts this process's message service once; FALSE (and said on standard error) when it
// cannot listen at its endpoint.
bool StartService();
struct RemoteInfo {
  bool exists = false;
  DWORD tid = 0, pid = 0;
  DWORD style = 0, exStyle = 0;
  HWND parent = nullptr;
  LONG_PTR id = 0;
  std::string text, className;
};
bool RemoteQuery(HWND h, RemoteInfo* info);
// A send to another process's window; timeoutMs < 0: as long as the receiver takes (a
// request given up on drops its connection, so a late answer is never taken for the next).
// *delivered tells whether the receiver handled it.
LRESULT RemoteSend(HWND h, UINT msg, WPARAM wParam, LPARAM lParam, int timeoutMs = -1,
                   bool* delivered = nullptr);
BOOL RemotePost(HWND h, UINT msg, WPARAM wParam, LPARAM lParam);
BOOL RemotePostThread(DWORD tid, UINT msg, WPARAM wParam, LPARAM lParam);
std::vector<HWND> RemoteTopLevel(const char* cls, const char* title);
bool ProcessStartTime(DWORD pid, unsigned long long* start, bool* zombie);
void ReplyRemote(const std::shared_ptr<SentItem>& item, LRESULT result);
// Takes the requests waiting in this process's shared channels, as the service does; TRUE
// when one was taken. Called by threads that spin in a wait.
bool TakeChannelRequests();
// Runs the CBT hooks of the calling thread; their answer.
LRESULT RunCbtHooks(int code, WPARAM wParam, LPARAM lParam);

// Controls (controls.cpp) and dialogs (dialog.cpp).
LRESULT CALLBACK ButtonProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK EditProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK StaticProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK ListBoxProc(HWND, UINT, WPARAM, LPARAM);
void FontBaseUnits(const char* face, int points, int* bx, int* by);
void SetErr(DWORD code);
void ScreenSize(int* w, int* h);

}  // namespace twu
