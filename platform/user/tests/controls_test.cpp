// The predefined controls on their own thread: list box, edit, button, static; dialog
// units; the dialog item helpers.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <tw_testing/ui_driver.h>
#include <vector>

namespace {

// Creates real list box, edit and button windows under a popup parent, drives them with sent
// messages, and checks both the replies and the WM_COMMAND notices that reach the parent. The
// parent's window procedure records notices in a global list, which the fixture empties before
// each test and the tests query or clear between steps. Everything runs on one thread, so a notice
// is already recorded when SendMessageA returns. The dialog unit tests need no fixture: they build
// dialogs from in-memory templates and destroy them themselves.
const std::string kDesktop = tw_testing::UseFreshDesktop("user_controls");

// Global because a window procedure is a plain function that cannot reach the fixture. Entries
// pile up until cleared, so clear it before checking that a step did or did not notify.
std::vector<std::pair<int, int>> g_notes;  // id, code

// WM_COMMAND packs the control id into the low word of wParam and the notice code into the high
// word.
LRESULT CALLBACK ParentProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_COMMAND) g_notes.push_back({LOWORD(w), HIWORD(w)});
  return DefWindowProcA(h, m, w, l);
}

// Owns the parent window; controls made through Make are its children, so destroying the parent in
// TearDown destroys them too.
class userControls : public ::testing::Test {
 protected:
  void SetUp() override {
    // A class name can be registered once per process, while SetUp runs for each test. The static
    // initializer registers on the first run and keeps the result for later ones.
    static bool reg = [] {
      WNDCLASSA wc{};
      wc.lpfnWndProc = ParentProc;
      wc.lpszClassName = "CtlParent";
      return RegisterClassA(&wc) != 0;
    }();
    ASSERT_TRUE(reg);
    parent =
        CreateWindowExA(0, "CtlParent", "p", WS_POPUP, 0, 0, 300, 300, nullptr, nullptr, nullptr, nullptr);
    g_notes.clear();
  }
  void TearDown() override { DestroyWindow(parent); }
  // For a child window the menu argument carries the control id, which later comes back in
  // WM_COMMAND and serves GetDlgItemInt and the other item helpers.
  HWND Make(const char* cls, DWORD style, int id, const char* text = "") {
    return CreateWindowExA(0, cls, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 100, 100, parent,
                           (HMENU)(INT_PTR)id, nullptr, nullptr);
  }
  // Searches everything since the last clear, so it tells that a notice arrived, not when or how
  // often.
  bool Noted(int id, int code) {
    for (auto& n : g_notes)
      if (n.first == id && n.second == code) return true;
    return false;
  }
  HWND parent = nullptr;
};

TEST_F(userControls, ListBoxSortsSelectsAndFinds) {
  HWND lb = Make("ListBox", LBS_SORT | LBS_NOTIFY, 10);
  auto add = [&](const char* s) { return SendMessageA(lb, LB_ADDSTRING, 0, (LPARAM)s); };
  EXPECT_EQ(add("pear"), 0);
  EXPECT_EQ(add("Apple"), 0);
  EXPECT_EQ(add("banana"), 1) << "sorted without regard to case";
  EXPECT_EQ(add("apple"), 1) << "an equal entry goes after the first";
  EXPECT_EQ(tw_testing::ListBoxItems(parent, 10),
            (std::vector<std::string>{"Apple", "apple", "banana", "pear"}));
  EXPECT_EQ(SendMessageA(lb, LB_GETCURSEL, 0, 0), LB_ERR);
  EXPECT_EQ(SendMessageA(lb, LB_SETCURSEL, 2, 0), 2);
  EXPECT_TRUE(g_notes.empty()) << "LB_SETCURSEL does not notify";
  // The new entry sorts to the front and pushes the selected "banana" from index 2 to 3.
  EXPECT_EQ(add("aa"), 0);
  EXPECT_EQ(SendMessageA(lb, LB_GETCURSEL, 0, 0), 3) << "the selection follows its entry";
  // An index past the end fails and leaves the selection at 3.
  EXPECT_EQ(SendMessageA(lb, LB_SETCURSEL, 9, 0), LB_ERR);
  EXPECT_EQ(SendMessageA(lb, LB_GETCURSEL, 0, 0), 3);
  EXPECT_EQ(SendMessageA(lb, LB_SETCURSEL, (WPARAM)-1, 0), LB_ERR) << "-1 clears and answers LB_ERR";
  EXPECT_EQ(SendMessageA(lb, LB_GETCURSEL, 0, 0), LB_ERR);

  // The list is now aa, Apple, apple, banana, pear. A start of -1 searches from the top, and
  // LB_FINDSTRING matches a prefix without regard to case.
  EXPECT_EQ(SendMessageA(lb, LB_FINDSTRING, (WPARAM)-1, (LPARAM) "BAN"), 3);
  EXPECT_EQ(SendMessageA(lb, LB_FINDSTRINGEXACT, (WPARAM)-1, (LPARAM) "APPLE"), 1);
  EXPECT_EQ(SendMessageA(lb, LB_FINDSTRINGEXACT, 1, (LPARAM) "apple"), 2) << "searches after the start";
  EXPECT_EQ(SendMessageA(lb, LB_FINDSTRING, (WPARAM)-1, (LPARAM) "kiwi"), LB_ERR);
  EXPECT_EQ(SendMessageA(lb, LB_GETTEXTLEN, 4, 0), 4);
  EXPECT_EQ(SendMessageA(lb, LB_GETTEXTLEN, 5, 0), LB_ERR);
  char buf[16];
  EXPECT_EQ(SendMessageA(lb, LB_GETTEXT, 99, (LPARAM)buf), LB_ERR);
  // The reply is the number of entries left: five minus one.
  EXPECT_EQ(SendMessageA(lb, LB_DELETESTRING, 0, 0), 4);
  EXPECT_EQ(SendMessageA(lb, LB_GETCOUNT, 0, 0), 4);

  // A person: a click on the third line, then the down key.
  int h = (int)SendMessageA(lb, LB_GETITEMHEIGHT, 0, 0);
  ASSERT_GT(h, 0);
  // Lines are h pixels high, so y = 2 * h + 1 lies just inside the third line, index 2.
  SendMessageA(lb, WM_LBUTTONDOWN, 0, MAKELPARAM(3, 2 * h + 1));
  EXPECT_EQ(SendMessageA(lb, LB_GETCURSEL, 0, 0), 2);
  EXPECT_TRUE(Noted(10, LBN_SELCHANGE));
  g_notes.clear();
  SendMessageA(lb, WM_KEYDOWN, VK_DOWN, 0);
  EXPECT_EQ(SendMessageA(lb, LB_GETCURSEL, 0, 0), 3);
  EXPECT_TRUE(Noted(10, LBN_SELCHANGE));
  g_notes.clear();
  SendMessageA(lb, WM_KEYDOWN, VK_DOWN, 0);
  EXPECT_FALSE(Noted(10, LBN_SELCHANGE)) << "already on the last line";

  SendMessageA(lb, LB_RESETCONTENT, 0, 0);
  EXPECT_EQ(SendMessageA(lb, LB_GETCOUNT, 0, 0), 0);
  EXPECT_EQ(SendMessageA(lb, LB_GETCURSEL, 0, 0), LB_ERR);

  // Without LBS_SORT entries keep the order they were added in, and LB_INSERTSTRING puts "c" at
  // index 1, between "b" and "a". Index 9 is beyond the three entries and is refused.
  HWND plain = Make("ListBox", 0, 11);
  SendMessageA(plain, LB_ADDSTRING, 0, (LPARAM) "b");
  SendMessageA(plain, LB_ADDSTRING, 0, (LPARAM) "a");
  EXPECT_EQ(SendMessageA(plain, LB_INSERTSTRING, 1, (LPARAM) "c"), 1);
  EXPECT_EQ(SendMessageA(plain, LB_INSERTSTRING, 9, (LPARAM) "x"), LB_ERR);
  EXPECT_EQ(tw_testing::ListBoxItems(parent, 11), (std::vector<std::string>{"b", "c", "a"}));
  SendMessageA(plain, WM_LBUTTONDOWN, 0, MAKELPARAM(1, 1));
  EXPECT_FALSE(Noted(11, LBN_SELCHANGE)) << "without LBS_NOTIFY";
}

TEST_F(userControls, EditTypingLimitsAndNotices) {
  HWND e = Make("Edit", ES_AUTOHSCROLL, 20, "start");
  g_notes.clear();
  // 0 to -1 selects the whole text, so the first typed character replaces "start".
  SendMessageA(e, EM_SETSEL, 0, -1);
  for (char c : std::string("ab")) SendMessageA(e, WM_CHAR, (WPARAM)c, 0);
  EXPECT_EQ(tw_testing::WindowText(e), "ab");
  EXPECT_TRUE(Noted(20, EN_CHANGE));
  SendMessageA(e, WM_CHAR, '\b', 0);
  EXPECT_EQ(tw_testing::WindowText(e), "a");
  // With "a" already there, a limit of 3 leaves room for x and y; z is dropped and raises
  // EN_MAXTEXT.
  SendMessageA(e, EM_LIMITTEXT, 3, 0);
  for (char c : std::string("xyz")) SendMessageA(e, WM_CHAR, (WPARAM)c, 0);
  EXPECT_EQ(tw_testing::WindowText(e), "axy");
  EXPECT_TRUE(Noted(20, EN_MAXTEXT));
  SetWindowTextA(e, "longer than the limit");
  EXPECT_EQ(tw_testing::WindowText(e), "longer than the limit") << "the limit is for typing";
  SendMessageA(e, EM_SETSEL, 2, 4);
  DWORD a = 0, b = 0;
  SendMessageA(e, EM_GETSEL, (WPARAM)&a, (LPARAM)&b);
  EXPECT_EQ(a, 2u);
  EXPECT_EQ(b, 4u);
  // Zero restores the default maximum. The text is already 21 characters long, far over the limit
  // of 3 set above.
  SendMessageA(e, EM_LIMITTEXT, 0, 0);
  // Positions 2 up to but not including 4 hold "ng", which becomes "NG".
  SendMessageA(e, EM_REPLACESEL, 0, (LPARAM) "NG");
  EXPECT_EQ(tw_testing::WindowText(e), "loNGer than the limit");

  HWND num = Make("Edit", ES_NUMBER, 21);
  for (char c : std::string("4a2")) SendMessageA(num, WM_CHAR, (WPARAM)c, 0);
  EXPECT_EQ(tw_testing::WindowText(num), "42");
  BOOL ok = FALSE;
  EXPECT_EQ(GetDlgItemInt(parent, 21, &ok, FALSE), 42u);
  EXPECT_TRUE(ok);
  HWND ro = Make("Edit", ES_READONLY, 22, "fixed");
  SendMessageA(ro, WM_CHAR, 'x', 0);
  EXPECT_EQ(tw_testing::WindowText(ro), "fixed");
}

TEST_F(userControls, DialogItemIntegers) {
  HWND e = Make("Edit", 0, 30);
  // The last three rows probe the 32-bit edges: 4294967295 is the largest unsigned value, and one
  // more fails; 2147483648 is one past the largest signed value. A failed conversion yields 0 with
  // ok FALSE.
  struct Case {
    const char* text;
    BOOL isSigned;
    UINT value;
    BOOL ok;
  } cases[] = {{"17", FALSE, 17, TRUE},         {"-5", TRUE, (UINT)-5, TRUE},
               {"-5", FALSE, 0, FALSE},         {"12x", FALSE, 0, FALSE},
               {"", FALSE, 0, FALSE},           {"4294967295", FALSE, 4294967295u, TRUE},
               {"4294967296", FALSE, 0, FALSE}, {"2147483648", TRUE, 0, FALSE}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.text);
    SetWindowTextA(e, c.text);
    // Starts as neither TRUE nor FALSE, so a call that never writes the flag fails the comparison.
    BOOL ok = 2;
    EXPECT_EQ(GetDlgItemInt(parent, 30, &ok, c.isSigned), c.value);
    EXPECT_EQ(ok, c.ok);
  }
  EXPECT_TRUE(SetDlgItemInt(parent, 30, (UINT)-12, TRUE));
  EXPECT_EQ(tw_testing::ControlText(parent, 30), "-12");
}

TEST_F(userControls, ButtonsClickOnlyWhenEnabled) {
  HWND b = Make("Button", BS_PUSHBUTTON, 40, "&Go");
  HWND chk = Make("Button", BS_AUTOCHECKBOX, 41, "Check");
  SendMessageA(b, BM_CLICK, 0, 0);
  EXPECT_TRUE(Noted(40, BN_CLICKED));
  EXPECT_EQ(SendMessageA(b, WM_GETDLGCODE, 0, 0), DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON);
  g_notes.clear();
  // A disabled button must swallow BM_CLICK; the list was cleared first so the earlier click
  // cannot hide a failure.
  EnableWindow(b, FALSE);
  SendMessageA(b, BM_CLICK, 0, 0);
  EXPECT_TRUE(g_notes.empty());
  // BS_AUTOCHECKBOX flips its own state on a click, with no help from the parent.
  SendMessageA(chk, BM_CLICK, 0, 0);
  EXPECT_EQ(IsDlgButtonChecked(parent, 41), (UINT)BST_CHECKED);
  SendMessageA(chk, BM_CLICK, 0, 0);
  EXPECT_EQ(IsDlgButtonChecked(parent, 41), (UINT)BST_UNCHECKED);
  CheckDlgButton(parent, 41, BST_CHECKED);
  EXPECT_EQ(IsDlgButtonChecked(parent, 41), (UINT)BST_CHECKED);
  EXPECT_EQ(tw_testing::PlainLabel("&Go"), "Go");
}

TEST(userDialogUnits, FontTableGivesTheBaseUnits) {
  // Horizontal units are quarters of the base width and vertical ones eighths of the base height.
  // A 6 x 13 base gives 100 * 6 / 4 = 150 and 100 * 13 / 8 = 162.5, rounded to 163; an 8 x 16 base
  // gives 200 and 200. An unknown face gets the 6 x 13 base here.
  struct Case {
    const char* font;
    WORD points;
    LONG right, bottom;  // of a 100 x 100 unit rectangle
  } cases[] = {{"MS Sans Serif", 8, 150, 163}, {"ms sans serif", 8, 150, 163},
               {"Tahoma", 8, 150, 163},        {"MS Sans Serif", 10, 200, 200},
               {nullptr, 0, 200, 200},         {"Unknown Face", 8, 150, 163}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.font ? c.font : "(system font)");
    TwDialogTemplate t{};
    t.style = WS_POPUP;
    t.cx = 10;
    t.cy = 10;
    t.fontName = c.font;
    t.pointSize = c.points;
    HWND dlg = CreateDialogIndirectParamA(nullptr, &t, nullptr, nullptr, 0);
    ASSERT_NE(dlg, nullptr);
    RECT r{0, 0, 100, 100};
    ASSERT_TRUE(MapDialogRect(dlg, &r));
    EXPECT_EQ(r.right, c.right);
    EXPECT_EQ(r.bottom, c.bottom);
    DestroyWindow(dlg);
  }
  EXPECT_EQ(GetDialogBaseUnits(), MAKELONG(8, 16));
  RECT r{0, 0, 1, 1};
  EXPECT_FALSE(MapDialogRect(nullptr, &r));
}

TEST(userDialogUnits, IsDialogMessageIgnoresOtherWindows) {
  TwDialogTemplate t{};
  t.style = WS_POPUP;
  HWND a = CreateDialogIndirectParamA(nullptr, &t, nullptr, nullptr, 0);
  HWND b = CreateDialogIndirectParamA(nullptr, &t, nullptr, nullptr, 0);
  MSG m{};
  // The message is addressed to b, so dialog a must leave it alone, even though Escape is a key
  // dialogs handle.
  m.hwnd = b;
  m.message = WM_KEYDOWN;
  m.wParam = VK_ESCAPE;
  EXPECT_FALSE(IsDialogMessageA(a, &m));
  EXPECT_FALSE(IsDialogMessageA(a, nullptr));
  DestroyWindow(a);
  DestroyWindow(b);
}

}  // namespace
