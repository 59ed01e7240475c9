// Driving windows and dialogs from a test thread as a person would: find a dialog by its
// caption, read its controls, type, click, press Enter or Escape, close it.
//
// The dialog runs on another thread (or process) with its own message loop; every call
// here goes through messages, so it works while a modal loop runs. Every wait is bounded.
//
//   std::thread host([&] { result = DialogBoxIndirectParamA(...); });
//   HWND dlg = tw_testing::WaitForWindow("Spelling: American English");
//   ASSERT_TRUE(dlg);
//   EXPECT_EQ(tw_testing::ControlText(dlg, 1000), "teh");
//   tw_testing::ClickButton(dlg, 1004);
//   tw_testing::PressEscape(dlg);
//   EXPECT_TRUE(tw_testing::WaitForWindowGone(dlg));
#pragma once

#include <windows.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "corpus.h"

namespace tw_testing {

// Points TIDEWELL_DESKTOP at a fresh folder of the build tree, one per process (so tests
// that ctest runs side by side do not meet). Call it before the first window call of the
// process (the desktop is chosen once per process); child processes inherit it.
inline std::string UseFreshDesktop(const std::string& name) {
  static std::string chosen;
  if (!chosen.empty()) return chosen;
  auto dir = ScratchDir("desktop-" + name + "-" + std::to_string(getpid()));
  chosen = dir.string();
  setenv("TIDEWELL_DESKTOP", chosen.c_str(), 1);
  // The folder goes with the process (its children have ended by then).
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(chosen, ec);
  });
  return chosen;
}

// Polls until pred() holds or timeoutMs have passed.
inline bool WaitUntil(const std::function<bool()>& pred, int timeoutMs = 5000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (pred()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Runs this thread's messages until pred holds, at most timeoutMs; whether it came to hold.
inline bool PumpUntil(const std::function<bool()>& pred, int timeoutMs = 5000) {
  return WaitUntil(
      [&] {
        MSG msg;
        while (!pred() && PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
          TranslateMessage(&msg);
          DispatchMessageA(&msg);
        }
        return pred();
      },
      timeoutMs);
}

// A top-level window with this caption (and class, if given) of any process on the
// desktop, waited for at most timeoutMs; NULL when none came.
inline HWND WaitForWindow(const char* caption, int timeoutMs = 5000, const char* cls = nullptr) {
  HWND found = nullptr;
  WaitUntil([&] { return (found = FindWindowA(cls, caption)) != nullptr; }, timeoutMs);
  return found;
}

// A visible one: a modal dialog is shown once its WM_INITDIALOG has run.
inline HWND WaitForVisibleWindow(const char* caption, int timeoutMs = 5000) {
  HWND found = nullptr;
  WaitUntil([&] { return (found = FindWindowA(nullptr, caption)) && IsWindowVisible(found); }, timeoutMs);
  return found;
}

inline bool WaitForWindowGone(HWND h, int timeoutMs = 5000) {
  return WaitUntil([&] { return !IsWindow(h); }, timeoutMs);
}

inline std::string WindowText(HWND h) {
  int n = GetWindowTextLengthA(h);
  std::string s((size_t)std::max(n, 0) + 1, '\0');
  int got = GetWindowTextA(h, s.data(), (int)s.size());
  s.resize((size_t)std::max(got, 0));
  return s;
}

inline std::string ControlText(HWND dlg, int id) {
  HWND c = GetDlgItem(dlg, id);
  return c ? WindowText(c) : std::string();
}

struct ControlInfo {
  HWND hwnd;
  int id;
  std::string kind;  // class name: Button, Edit, Static, ListBox ...
  std::string text;
  bool enabled;
  bool visible;
};

// The dialog's controls in creation (tab) order.
inline std::vector<ControlInfo> Controls(HWND dlg) {
  std::vector<ControlInfo> out;
  for (HWND c = GetWindow(dlg, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    char cls[64] = {0};
    GetClassNameA(c, cls, sizeof cls);
    out.push_back({c, GetDlgCtrlID(c), cls, WindowText(c), IsWindowEnabled(c) != 0,
                   (GetWindowLongPtrA(c, GWL_STYLE) & WS_VISIBLE) != 0});
  }
  return out;
}

// The text of a button without its '&' mnemonic marks ("&Help" -> "Help").
inline std::string PlainLabel(const std::string& s) {
  std::string r;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '&' && i + 1 < s.size()) {
      ++i;
    }
    r += s[i];
  }
  return r;
}

inline std::vector<std::string> ListBoxItems(HWND dlg, int id) {
  std::vector<std::string> out;
  HWND lb = GetDlgItem(dlg, id);
  if (!lb) return out;
  LRESULT n = SendMessageA(lb, LB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < n; ++i) {
    LRESULT len = SendMessageA(lb, LB_GETTEXTLEN, (WPARAM)i, 0);
    if (len < 0) break;
    std::string s((size_t)len + 1, '\0');
    SendMessageA(lb, LB_GETTEXT, (WPARAM)i, (LPARAM)s.data());
    s.resize((size_t)len);
    out.push_back(s);
  }
  return out;
}

inline int ListBoxSelection(HWND dlg, int id) {
  return (int)SendDlgItemMessageA(dlg, id, LB_GETCURSEL, 0, 0);
}

// Clicks the list box item at `index` as a mouse would (LBN_SELCHANGE follows for
// LBS_NOTIFY list boxes). Waits until the click is handled.
inline bool SelectListItem(HWND dlg, int id, int index) {
  HWND lb = GetDlgItem(dlg, id);
  if (!lb) return false;
  int top = (int)SendMessageA(lb, LB_GETTOPINDEX, 0, 0);
  int h = (int)SendMessageA(lb, LB_GETITEMHEIGHT, 0, 0);
  int y = (index - top) * h + h / 2;
  SendMessageA(lb, WM_LBUTTONDOWN, 0, MAKELPARAM(2, y));
  SendMessageA(lb, WM_LBUTTONUP, 0, MAKELPARAM(2, y));
  return true;
}

// Clicks a button and waits until its handler has returned. A handler that opens another
// modal dialog keeps this waiting: use PostClick for those.
inline bool ClickButton(HWND dlg, int id) {
  HWND b = GetDlgItem(dlg, id);
  if (!b) return false;
  SendMessageA(b, BM_CLICK, 0, 0);
  return true;
}

// Clicks a button without waiting for its handler.
inline bool PostClick(HWND dlg, int id) {
  HWND b = GetDlgItem(dlg, id);
  return b && PostMessageA(b, BM_CLICK, 0, 0);
}

inline HWND FindButtonByText(HWND dlg, const std::string& label) {
  for (auto& c : Controls(dlg))
    if (c.kind == "Button" && (c.text == label || PlainLabel(c.text) == PlainLabel(label))) return c.hwnd;
  return nullptr;
}

inline bool ClickButtonByText(HWND dlg, const std::string& label) {
  HWND b = FindButtonByText(dlg, label);
  if (!b) return false;
  SendMessageA(b, BM_CLICK, 0, 0);
  return true;
}

// Replaces the edit's text by typing: selects all, then one WM_CHAR per character.
inline bool TypeText(HWND dlg, int id, const std::string& text) {
  HWND e = GetDlgItem(dlg, id);
  if (!e) return false;
  SendMessageA(e, EM_SETSEL, 0, -1);
  if (text.empty()) SendMessageA(e, WM_CHAR, '\b', 0);
  for (unsigned char c : text) SendMessageA(e, WM_CHAR, c, 0);
  return true;
}

// Keys go through the dialog's message loop (IsDialogMessage), as keyboard input does.
inline bool PressKey(HWND dlg, WPARAM vk) { return PostMessageA(dlg, WM_KEYDOWN, vk, 0) != 0; }
inline bool PressEnter(HWND dlg) { return PressKey(dlg, VK_RETURN); }
inline bool PressEscape(HWND dlg) { return PressKey(dlg, VK_ESCAPE); }
// The close box of the caption.
inline bool PressCloseBox(HWND dlg) { return PostMessageA(dlg, WM_SYSCOMMAND, SC_CLOSE, 0) != 0; }

}  // namespace tw_testing
