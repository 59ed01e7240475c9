// Window classes, windows, procedures, properties and geometry.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <tw_testing/ui_driver.h>
#include <vector>

namespace {

// Checks window calls by acting on real windows and reading the state back. The initializer of
// kDesktop runs before the tests start. RecordingProc appends each message to g_seen, so a test
// clears that list just before the step it examines. g_prev carries the replaced procedure to
// Subclass, and g_hooked carries a handle from CbtHook back to its test. Class registrations are
// not undone here, so each test registers names of its own.
const std::string kDesktop = tw_testing::UseFreshDesktop("user_window");

std::vector<UINT> g_seen;

// Records the message before handling it, so the order in g_seen is the order of arrival. WM_USER
// + 5 answers the sum of both parameters, 2 and 3 giving 5, which shows that they arrived intact.
// The rest must reach DefWindowProcA, which accepts WM_NCCREATE and keeps the title.
LRESULT CALLBACK RecordingProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  g_seen.push_back(m);
  if (m == WM_USER + 5) return (LRESULT)(w + (WPARAM)l);
  return DefWindowProcA(h, m, w, l);
}

// Lets WM_NCCREATE succeed through the default procedure, so that creation gets as far as
// WM_CREATE and fails there.
LRESULT CALLBACK RefuseCreate(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_CREATE) return -1;
  return DefWindowProcA(h, m, w, l);
}

// The procedure that Subclass forwards to; it must be set before the next message reaches the
// subclassed window.
WNDPROC g_prev;
LRESULT CALLBACK Subclass(HWND h, UINT m, WPARAM w, LPARAM l) {
  // 999 cannot be mistaken for the sum RecordingProc would give, 1 + 1 = 2, so the result tells
  // which procedure answered.
  if (m == WM_USER + 5) return 999;
  return CallWindowProcA(g_prev, h, m, w, l);
}

// Returns 0 when the registration fails. The extra argument reserves that many bytes in each
// window of the class, reached by offsets from 0.
ATOM Register(const char* name, WNDPROC proc, int extra = 0) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = proc;
  wc.lpszClassName = name;
  wc.cbWndExtra = extra;
  return RegisterClassA(&wc);
}

TEST(userWindows, ClassRegistrationAndCreationMessages) {
  ASSERT_NE(Register("RecClass", RecordingProc), 0);
  EXPECT_EQ(Register("recclass", RecordingProc), 0) << "class names ignore case";
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_CLASS_ALREADY_EXISTS);

  g_seen.clear();
  HWND h = CreateWindowExA(0, "RECCLASS", "Hello", WS_OVERLAPPEDWINDOW, 10, 20, 300, 200, nullptr, nullptr,
                           nullptr, nullptr);
  ASSERT_NE(h, nullptr);
  // A value below 2^31 survives being stored in a signed 32-bit integer and widened again.
  EXPECT_LT((uintptr_t)h, (uintptr_t)1 << 31) << "handles fit in 31 bits";
  ASSERT_GE(g_seen.size(), 2u);
  EXPECT_EQ(g_seen[0], (UINT)WM_NCCREATE);
  EXPECT_EQ(g_seen[1], (UINT)WM_CREATE);
  EXPECT_TRUE(IsWindow(h));
  EXPECT_EQ(tw_testing::WindowText(h), "Hello");
  EXPECT_EQ(SendMessageA(h, WM_USER + 5, 2, 3), 5);
  char cls[32];
  // The count leaves out the terminator, and the name comes back as registered, not in the
  // capitals used to create the window.
  EXPECT_EQ(GetClassNameA(h, cls, sizeof cls), 8);
  EXPECT_STREQ(cls, "RecClass");
  DWORD pid = 0;
  EXPECT_EQ(GetWindowThreadProcessId(h, &pid), GetCurrentThreadId());
  EXPECT_EQ(pid, GetCurrentProcessId());

  g_seen.clear();
  EXPECT_TRUE(DestroyWindow(h));
  // The size is exact here, while the creation check allows further messages after the first two.
  ASSERT_EQ(g_seen.size(), 2u);
  EXPECT_EQ(g_seen[0], (UINT)WM_DESTROY);
  EXPECT_EQ(g_seen[1], (UINT)WM_NCDESTROY);
  EXPECT_FALSE(IsWindow(h));
  EXPECT_EQ(SendMessageA(h, WM_USER + 5, 2, 3), 0) << "a destroyed window answers 0";
  EXPECT_FALSE(DestroyWindow(h));

  EXPECT_EQ(CreateWindowExA(0, "NoSuchClass", "", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr),
            nullptr);
  ASSERT_NE(Register("Refuse", RefuseCreate), 0);
  EXPECT_EQ(CreateWindowExA(0, "Refuse", "", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr)
      << "WM_CREATE answering -1 fails the creation";
}

TEST(userWindows, WindowWordsAndSubclassing) {
  ASSERT_NE(Register("Words", RecordingProc, 16), 0);
  HWND h = CreateWindowExA(0, "Words", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GetWindowLongPtrA(h, GWLP_USERDATA), 0);
  EXPECT_EQ(SetWindowLongPtrA(h, GWLP_USERDATA, 1234), 0);
  EXPECT_EQ(GetWindowLongPtrA(h, GWLP_USERDATA), 1234);
  // Of the 16 extra bytes, offset 8 is the last that holds an 8-byte value: 8 + 8 = 16. Offset 9
  // would end at 17. The 0 returned here is the previous content.
  EXPECT_EQ(SetWindowLongPtrA(h, 8, (LONG_PTR)0x1122334455667788LL), 0);
  EXPECT_EQ(GetWindowLongPtrA(h, 8), (LONG_PTR)0x1122334455667788LL);
  EXPECT_EQ(GetWindowLongPtrA(h, 9), 0) << "past the extra bytes";
  // 0 is also a valid stored value, so the error code is what tells the failure apart.
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_INDEX_USER);

  EXPECT_EQ(GetWindowLongPtrA(h, GWLP_WNDPROC), (LONG_PTR)RecordingProc);
  g_prev = (WNDPROC)SetWindowLongPtrA(h, GWLP_WNDPROC, (LONG_PTR)Subclass);
  EXPECT_EQ(g_prev, RecordingProc);
  EXPECT_EQ(SendMessageA(h, WM_USER + 5, 1, 1), 999);
  // The message passes from Subclass through g_prev to the default procedure, which answers 0 for
  // the empty title.
  EXPECT_EQ(SendMessageA(h, WM_GETTEXTLENGTH, 0, 0), 0) << "other messages reach the old procedure";
  DestroyWindow(h);
}

TEST(userWindows, TextEnableShowAndParent) {
  ASSERT_NE(Register("Texts", DefWindowProcA), 0);
  HWND top = CreateWindowExA(0, "Texts", "Top", WS_POPUP | WS_CAPTION, 0, 0, 200, 100, nullptr, nullptr,
                             nullptr, nullptr);
  // For a child window the menu parameter carries the control id, here 77.
  HWND child = CreateWindowExA(0, "Edit", "abc", WS_CHILD, 5, 5, 50, 10, top, (HMENU)77, nullptr, nullptr);
  ASSERT_TRUE(top && child);
  EXPECT_EQ(GetParent(child), top);
  EXPECT_EQ(GetParent(top), nullptr);
  EXPECT_EQ(GetDlgCtrlID(child), 77);
  EXPECT_EQ(GetDlgItem(top, 77), child);
  EXPECT_TRUE(IsChild(top, child));

  // Room for three characters and the terminator: "abc" just fits, and "longer text" is cut to
  // "lon".
  char buf[4];
  EXPECT_EQ(GetWindowTextA(child, buf, sizeof buf), 3);
  EXPECT_STREQ(buf, "abc");
  EXPECT_TRUE(SetWindowTextA(child, "longer text"));
  EXPECT_EQ(GetWindowTextLengthA(child), 11);
  EXPECT_EQ(GetWindowTextA(child, buf, sizeof buf), 3) << "cut to the buffer";
  EXPECT_STREQ(buf, "lon");
  EXPECT_EQ(GetWindowTextA(child, buf, 0), 0);

  EXPECT_TRUE(IsWindowEnabled(child));
  // EnableWindow returns whether the window was disabled before, not whether the call succeeded.
  EXPECT_FALSE(EnableWindow(child, FALSE)) << "was enabled";
  EXPECT_FALSE(IsWindowEnabled(child));
  EXPECT_TRUE(EnableWindow(child, TRUE)) << "was disabled";

  EXPECT_FALSE(IsWindowVisible(top));
  // ShowWindow returns the earlier visibility, so the first show gives FALSE. IsWindowVisible also
  // needs every ancestor to be visible, which is why the child follows its parent's state below.
  EXPECT_FALSE(ShowWindow(top, SW_SHOW));
  EXPECT_FALSE(IsWindowVisible(child)) << "the child itself is hidden";
  ShowWindow(child, SW_SHOW);
  EXPECT_TRUE(IsWindowVisible(child));
  EXPECT_TRUE(ShowWindow(top, SW_HIDE));
  EXPECT_FALSE(IsWindowVisible(child));

  DestroyWindow(top);
  EXPECT_FALSE(IsWindow(child)) << "children go with their parent";
}

TEST(userWindows, GeometryOfFramesAndChildren) {
  ASSERT_NE(Register("Geo", DefWindowProcA), 0);
  // Caption 19 and a dialog frame of 3 on each side.
  HWND top = CreateWindowExA(0, "Geo", "", WS_POPUP | WS_CAPTION | DS_MODALFRAME, 100, 50, 206, 125, nullptr,
                             nullptr, nullptr, nullptr);
  HWND child = CreateWindowExA(0, "Static", "", WS_CHILD, 10, 20, 30, 40, top, nullptr, nullptr, nullptr);
  RECT r;
  ASSERT_TRUE(GetWindowRect(top, &r));
  EXPECT_EQ(r.left, 100);
  EXPECT_EQ(r.bottom, 175);
  ASSERT_TRUE(GetClientRect(top, &r));
  // Width 206 - 2 * 3 = 200; height 125 - 2 * 3 - 19 = 100.
  EXPECT_EQ(r.right, 200);
  EXPECT_EQ(r.bottom, 100);
  ASSERT_TRUE(GetWindowRect(child, &r));
  // Child positions count from the parent's client area, so the frame, and vertically the caption
  // too, are added.
  EXPECT_EQ(r.left, 100 + 3 + 10);
  EXPECT_EQ(r.top, 50 + 3 + 19 + 20);
  EXPECT_EQ(r.right - r.left, 30);
  POINT p{0, 0};
  ClientToScreen(child, &p);
  EXPECT_EQ(p.x, 113);
  // Takes the child's origin back into the parent's client area: 113 - 100 - 3 = 10 and 92 - 50 -
  // 3 - 19 = 20.
  ScreenToClient(top, &p);
  EXPECT_EQ(p.x, 10);
  EXPECT_EQ(p.y, 20);
  ASSERT_TRUE(MoveWindow(top, 0, 0, 106, 125, TRUE));
  GetClientRect(top, &r);
  EXPECT_EQ(r.right, 100);
  // The flags make the call ignore the zero size and the null insert-after window, so the width
  // stays 106.
  ASSERT_TRUE(SetWindowPos(top, nullptr, 7, 8, 0, 0, SWP_NOSIZE | SWP_NOZORDER));
  GetWindowRect(top, &r);
  EXPECT_EQ(r.left, 7);
  EXPECT_EQ(r.right, 7 + 106);
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1024);
  DestroyWindow(top);
}

TEST(userWindows, FindWindowByClassTitleOrBoth) {
  ASSERT_NE(Register("FindMe", DefWindowProcA), 0);
  HWND a = CreateWindowExA(0, "FindMe", "Alpha", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  HWND b = CreateWindowExA(0, "FindMe", "Beta", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  HWND c = CreateWindowExA(0, "Static", "Alpha child", WS_CHILD, 0, 0, 1, 1, a, nullptr, nullptr, nullptr);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(FindWindowA("FindMe", "Alpha"), a);
  EXPECT_EQ(FindWindowA("findme", "ALPHA"), a) << "class and title ignore case";
  EXPECT_EQ(FindWindowA(nullptr, "Beta"), b);
  // Both windows match the class alone, so the check does not depend on which one is found.
  EXPECT_NE(FindWindowA("FindMe", nullptr), nullptr);
  EXPECT_EQ(FindWindowA("FindMe", "Gamma"), nullptr);
  EXPECT_EQ(FindWindowA(nullptr, "Alpha child"), nullptr) << "child windows are not found";
  SetWindowTextA(b, "Gamma");
  EXPECT_EQ(FindWindowA(nullptr, "Gamma"), b);
  EXPECT_EQ(FindWindowA(nullptr, "Beta"), nullptr);
  DestroyWindow(b);
  EXPECT_EQ(FindWindowA(nullptr, "Gamma"), nullptr);
  DestroyWindow(a);
}

// Behaves like the default procedure but records nothing, so an empty g_seen proves that
// RecordingProc was bypassed.
LRESULT CALLBACK HookedProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcA(h, m, w, l); }
HWND g_hooked;
LRESULT CALLBACK CbtHook(int code, WPARAM w, LPARAM l) {
  if (code == HCBT_CREATEWND) {
    g_hooked = (HWND)w;
    // The hook sees the window before WM_NCCREATE and may subclass it.
    SetWindowLongPtrA((HWND)w, GWLP_WNDPROC, (LONG_PTR)HookedProc);
  }
  // The result is passed on because a nonzero answer to HCBT_CREATEWND would cancel the creation.
  return CallNextHookEx(nullptr, code, w, l);
}

TEST(userWindows, CbtHookSeesCreationFirst) {
  ASSERT_NE(Register("Hooked", RecordingProc), 0);
  HHOOK hk = SetWindowsHookExA(WH_CBT, CbtHook, nullptr, GetCurrentThreadId());
  ASSERT_NE(hk, nullptr);
  g_seen.clear();
  HWND h = CreateWindowExA(0, "Hooked", "x", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  // Unhooks before the assertion on h, which would leave the test early and keep the hook active
  // for later ones.
  EXPECT_TRUE(UnhookWindowsHookEx(hk));
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(g_hooked, h);
  EXPECT_TRUE(g_seen.empty()) << "every message went to the procedure the hook set";
  EXPECT_EQ(tw_testing::WindowText(h), "x");
  DestroyWindow(h);
}

}  // namespace
