// Dialogs of the example hosts, driven from the terminal.
#include "ConsoleDialogs.h"

#include <unistd.h>

#include <cstring>
#include <iostream>

namespace console_dialogs {

namespace {

// Finds an open dialog of this process by polling, then reads and clicks its controls through
// messages. WaitForDialog passes a Search through EnumWindows to Match, which fills in the window
// it accepts. Setting done ends either wait, so a host that finishes without a dialog does not
// hang its helper thread.
struct Search {
  const char* caption;
  HWND found;
};

BOOL CALLBACK Match(HWND window, LPARAM param) {
  auto* search = reinterpret_cast<Search*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  char cls[16] = "";
  GetClassNameA(window, cls, sizeof cls);
  // "#32770" is the system's window class for dialogs; TRUE moves the enumeration on to the next
  // window.
  if (pid != DWORD(getpid()) || std::strcmp(cls, "#32770") != 0 || !IsWindowVisible(window)) return TRUE;
  if (search->caption) {
    char caption[256] = "";
    GetWindowTextA(window, caption, sizeof caption);
    if (std::strcmp(caption, search->caption) != 0) return TRUE;
  }
  search->found = window;
  return FALSE;
}

}  // namespace

HWND WaitForDialog(const char* caption, const std::atomic<bool>& done) {
  while (!done) {
    Search search{caption, nullptr};
    EnumWindows(Match, reinterpret_cast<LPARAM>(&search));
    if (search.found) {
      // Answered once the dialog's own loop runs, i.e. after it has been filled.
      SendMessageA(search.found, WM_NULL, 0, 0);
      return search.found;
    }
    Sleep(10);
  }
  return nullptr;
}

// A hidden dialog counts as closed, even if its window still exists.
void WaitUntilClosed(HWND dialog, const std::atomic<bool>& done) {
  while (!done && IsWindow(dialog) && IsWindowVisible(dialog)) Sleep(5);
}

std::string ControlText(HWND dialog, int id) {
  char buf[1024] = "";
  GetDlgItemTextA(dialog, id, buf, sizeof buf);
  return buf;
}

std::string ReadChoice() {
  std::string line;
  // End of input and a blank line both give an empty string; "2\r" gives "2".
  if (!std::getline(std::cin, line)) line.clear();
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

void Click(HWND dialog, int id) { SendMessageA(GetDlgItem(dialog, id), BM_CLICK, 0, 0); }

void PostClick(HWND dialog, int id) { PostMessageA(GetDlgItem(dialog, id), BM_CLICK, 0, 0); }

}  // namespace console_dialogs
