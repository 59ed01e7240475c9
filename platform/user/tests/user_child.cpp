// A small program for the two-process tests: it owns one top-level window of the class
// and title given on its command line and answers WM_COPYDATA requests the way a peer
// program does.
//
//   user_child <class> <title> [slow <file>|group]
//
// "slow" waits until the test writes to the named pipe <file> (at most a minute) before it
// makes its window; "group" puts the program in a process group of its own, so that it may
// be stopped with SIGSTOP: a stopped member of a process group the kernel finds orphaned (when the group's
// last link to its session's other groups ends, as a shell's job does) gets SIGHUP and dies.
//
// Requests (WM_COPYDATA, dwData 0, the data is the command; wParam is the reply window):
//   "reply-now N"    sends the status reply (dwData 1, a 16-bit N) before it returns
//   "reply-later N"  returns first and sends the reply from its message loop
//   "sum"            returns the sum of the data's bytes
//   "die"            ends the process while the sender waits
//   "wait N"         returns N after N milliseconds
//   "send-big H N"   returns, then from its message loop sends status 100, sends a "sum"
//                    request of N bytes to window H (hex), and sends status 60000 when that
//                    was answered, else the GetLastError() of the failed send
// WM_USER + 1 makes it quit with exit code 5; WM_APP + 1 returns the id of the registered
// message "TidewellShared-<wParam>"; WM_APP + 2 returns its sorted list box (id 50).
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

HWND g_self;
HWND g_laterTarget;
WORD g_laterStatus;
HWND g_bigTarget;
size_t g_bigSize;

void SendStatus(HWND target, WORD status) {
  COPYDATASTRUCT cds{1, sizeof status, &status};
  SendMessageA(target, WM_COPYDATA, (WPARAM)g_self, (LPARAM)&cds);
}

LRESULT CALLBACK ChildProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  switch (m) {
    case WM_COPYDATA: {
      auto* cds = (COPYDATASTRUCT*)l;
      if (!cds || cds->dwData != 0) return 0;
      std::string cmd((const char*)cds->lpData, cds->cbData);
      if (cmd.rfind("reply-now ", 0) == 0) {
        SendStatus((HWND)w, (WORD)atoi(cmd.c_str() + 10));
        return 1;
      }
      if (cmd.rfind("reply-later ", 0) == 0) {
        g_laterTarget = (HWND)w;
        g_laterStatus = (WORD)atoi(cmd.c_str() + 12);
        PostMessageA(h, WM_APP, 0, 0);
        return 2;
      }
      if (cmd.rfind("sum", 0) == 0) {
        LRESULT s = 0;
        for (unsigned char c : cmd) s += c;
        return s;
      }
      if (cmd.rfind("send-big ", 0) == 0) {
        char* end = nullptr;
        g_bigTarget = (HWND)(uintptr_t)strtoull(cmd.c_str() + 9, &end, 16);
        g_bigSize = (size_t)strtoull(end, nullptr, 10);
        g_laterTarget = (HWND)w;
        PostMessageA(h, WM_APP + 3, 0, 0);
        return 4;
      }
      if (cmd.rfind("wait ", 0) == 0) {
        int ms = atoi(cmd.c_str() + 5);
        usleep(useconds_t(ms) * 1000);
        return ms;
      }
      if (cmd == "die") _exit(3);
      return 0;
    }
    case WM_APP: SendStatus(g_laterTarget, g_laterStatus); return 0;
    case WM_APP + 3: {
      std::string big = "sum" + std::string(g_bigSize, 'b');
      COPYDATASTRUCT cds{0, (DWORD)big.size(), big.data()};
      SendStatus(g_laterTarget, 100);
      SetLastError(0);
      LRESULT r = SendMessageA(g_bigTarget, WM_COPYDATA, (WPARAM)g_self, (LPARAM)&cds);
      SendStatus(g_laterTarget, r ? (WORD)60000 : (WORD)GetLastError());
      return 0;
    }
    case WM_APP + 2: return (LRESULT)GetDlgItem(h, 50);
    case WM_APP + 1: return RegisterWindowMessageA(("TidewellShared-" + std::to_string(w)).c_str());
    case WM_USER + 1: PostQuitMessage(5); return 0;
  }
  return DefWindowProcA(h, m, w, l);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  if (argc > 4 && strcmp(argv[3], "slow") == 0) {
    // A named pipe the test writes to when it lets us go: poll wakes on that write.
    const int go = open(argv[4], O_RDONLY | O_NONBLOCK);
    if (go < 0) return 2;
    pollfd pf{go, POLLIN, 0};
    poll(&pf, 1, 60000);
    close(go);
  }
  // Its parent, the test, stays in another group of the session: this group is never
  // orphaned while the test runs.
  if (argc > 3 && strcmp(argv[3], "group") == 0 && setpgid(0, 0) != 0) return 2;
  RegisterWindowMessageA("TidewellShared-0");
  WNDCLASSA wc{};
  wc.lpfnWndProc = ChildProc;
  wc.lpszClassName = argv[1];
  if (!RegisterClassA(&wc)) return 2;
  g_self =
      CreateWindowExA(0, argv[1], argv[2], WS_OVERLAPPED, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
  if (!g_self) return 2;
  CreateWindowExA(0, "ListBox", "", WS_CHILD | LBS_SORT, 0, 0, 50, 50, g_self, (HMENU)50, nullptr, nullptr);
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0)) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  return (int)msg.wParam;
}
