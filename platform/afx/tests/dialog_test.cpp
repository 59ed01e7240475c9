// Dialogs with message maps, driven from another thread as a person would drive them.
#include <afxwin.h>
#include <gtest/gtest.h>
#include <tw_testing/ui_driver.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>

namespace {

// Runs dialogs and windows on the test's own thread and checks what their message maps and members
// recorded. Because DoModal blocks, the modal tests that need input first start a driver thread,
// which finds the dialog by its caption, works its controls and ends it. The driver writes plain
// locals, which are read after join. GiveUp and DrainQuit bracket the failure path: one posts a
// quit to the blocked thread, the other removes it before the next dialog. The later tests use
// modeless, plain and attached windows, where the points of interest are the handle map and who
// destroys what.
const std::string g_desktop = tw_testing::UseFreshDesktop("afx_window_tests");

// LBS_SORT puts "apple" before "pear" although they are added the other way round, and LBS_NOTIFY
// is needed for the selection change to be reported to the dialog.
const TwDialogItem kItems[] = {
    {"EDIT", "", 1001, 7, 7, 100, 12, WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 0},
    {"BUTTON", "&Count", 1002, 7, 25, 50, 14, WS_TABSTOP, 0},
    {"LISTBOX", "", 1003, 7, 45, 100, 40, LBS_NOTIFY | LBS_SORT | WS_BORDER | WS_VSCROLL, 0},
    {"BUTTON", "OK", IDOK, 120, 7, 50, 14, BS_DEFPUSHBUTTON | WS_TABSTOP, 0},
    {"BUTTON", "Cancel", IDCANCEL, 120, 25, 50, 14, WS_TABSTOP, 0},
};
// The caption is what the drivers search for, so it must match their strings. The item count is
// computed from kItems, so a new row needs no second edit.
const TwDialogTemplate kTestDialog = {300,
                                      WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | WS_VISIBLE,
                                      0,
                                      0,
                                      0,
                                      180,
                                      90,
                                      "afx test dialog",
                                      "MS Sans Serif",
                                      8,
                                      nullptr,
                                      kItems,
                                      (int)(sizeof kItems / sizeof kItems[0])};
AFX_DIALOG_TEMPLATE(kTestDialog)

const TwDialogTemplate kHiddenDialog = {301,
                                        WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME,
                                        0,
                                        0,
                                        0,
                                        183,
                                        92,
                                        "afx hidden target",
                                        "MS Sans Serif",
                                        8,
                                        nullptr,
                                        nullptr,
                                        0};
// Without WS_VISIBLE a window made from this template stays hidden until it is shown.
AFX_DIALOG_TEMPLATE(kHiddenDialog)

const UINT WM_PING = WM_USER + 7;

// Handlers only record what reached them. They run on the thread that called DoModal, so a test
// reads the members after DoModal has returned.
class CTestDlg : public CDialog {
 public:
  CTestDlg() : CDialog(300) {}
  BOOL OnInitDialog() override {
    // The base call comes first because it copies the members into the controls. Run later, it
    // would replace "from init" in field 1001 with "start".
    CDialog::OnInitDialog();
    CenterWindow();
    // Read while the dialog is starting, so a test has to set the flag before DoModal.
    if (m_bPlain) {
      SetWindowText("afx renamed dialog");
      GetDlgItem(1002)->EnableWindow(FALSE);
      SetDlgItemText(1001, "from init");
    }
    SendDlgItemMessage(1003, LB_ADDSTRING, 0, (LPARAM) "pear");
    SendDlgItemMessage(1003, LB_ADDSTRING, 0, (LPARAM) "apple");
    ++m_nInit;
    // TRUE leaves the initial focus to the dialog manager; FALSE would mean that focus was set
    // here.
    return TRUE;
  }
  // One routine serves both directions: member to control at start, control to member at OK.
  // Cancel does not run it, so the member then keeps its old value.
  void DoDataExchange(CDataExchange* pDX) override {
    CDialog::DoDataExchange(pDX);
    DDX_Text(pDX, 1001, m_strName);
  }
  void OnCount() { ++m_nClicks; }
  void OnSelChange() {
    ++m_nSelChanges;
    // The position counts from 0 in sorted order, so "pear" gives 1.
    m_nLastSel = (int)SendDlgItemMessage(1003, LB_GETCURSEL);
  }
  LRESULT OnPing(WPARAM w, LPARAM) { return (LRESULT)w * 2; }
  LRESULT OnRegistered(WPARAM w, LPARAM l) { return (LRESULT)(w + l); }
  static UINT s_nRegistered;
  BOOL OnCopyData(CWnd*, COPYDATASTRUCT* cds) {
    // The length is passed along because the sender counts no terminating zero. The text is copied
    // since the sender's block is valid only during the call.
    m_strCopied = CString((LPCSTR)cds->lpData, (int)cds->cbData);
    m_nKind = (int)cds->dwData;
    return TRUE;
  }

  BOOL m_bPlain = FALSE;
  CString m_strName = "start";
  CString m_strCopied;
  int m_nKind = -1;
  // -1 cannot be mistaken for a real list position, which starts at 0.
  int m_nClicks = 0, m_nSelChanges = 0, m_nInit = 0, m_nLastSel = -1;
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CTestDlg, CDialog)
ON_BN_CLICKED(1002, OnCount)
ON_LBN_SELCHANGE(1003, OnSelChange)
ON_MESSAGE(WM_PING, OnPing)
ON_REGISTERED_MESSAGE(s_nRegistered, OnRegistered)
ON_WM_COPYDATA()
END_MESSAGE_MAP()

UINT CTestDlg::s_nRegistered = 0;

std::string ItemText(HWND dlg, int id) {
  // Zeroed, so a failed read gives an empty string. Text beyond 255 characters is cut off.
  char buf[256] = {};
  GetDlgItemTextA(dlg, id, buf, sizeof buf);
  return buf;
}

// Ends a modal loop that the driver could not find, so the test fails instead of hanging.
void GiveUp(DWORD thread) { PostThreadMessageA(thread, WM_QUIT, 0, 0); }

// If the dialog ends by itself just as GiveUp posts, the quit stays queued and would end the next
// modal loop at once. The filter takes WM_QUIT alone and leaves other messages queued.
void DrainQuit() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
  }
}

TEST(afxDialog, ModalDialogReachesItsMessageMapAndExchangesData) {
  CTestDlg dlg;
  std::atomic<bool> driverOk{false};
  std::string seen;
  std::vector<std::string> items;
  LRESULT ping = 0, copied = 0, registered = 0;
  RECT rect = {};
  // Registered after the map was built: the entry reads the id when a message comes.
  CTestDlg::s_nRegistered = RegisterWindowMessageA("AfxTestRegisteredMessage");
  // Taken outside the lambda, where the same call would name the driver's thread.
  DWORD mainThread = GetCurrentThreadId();
  std::thread driver([&] {
    HWND h = tw_testing::WaitForVisibleWindow("afx test dialog");
    if (!h) return GiveUp(mainThread);
    seen = ItemText(h, 1001);
    tw_testing::ClickButton(h, 1002);
    tw_testing::ClickButton(h, 1002);
    items = tw_testing::ListBoxItems(h, 1003);
    tw_testing::SelectListItem(h, 1003, 1);
    // SendMessage to another thread's window returns after the handler has run, so the answer is
    // ready here: 21 * 2 = 42.
    ping = SendMessageA(h, WM_PING, 21, 0);
    registered = SendMessageA(h, CTestDlg::s_nRegistered, 3, 4);
    GetWindowRect(h, &rect);
    const char data[] = "payload";
    // The 3 arrives as m_nKind, and the length is 7, without the terminating zero.
    COPYDATASTRUCT cds = {3, (DWORD)std::strlen(data), (PVOID)data};
    copied = SendMessageA(h, WM_COPYDATA, 0, (LPARAM)&cds);
    tw_testing::TypeText(h, 1001, "typed");
    // Last, because it closes the dialog that the steps above need.
    tw_testing::ClickButton(h, IDOK);
    driverOk = true;
  });
  INT_PTR r = dlg.DoModal();
  // Join before any ASSERT: a failed one returns from the test, and destroying a thread still
  // joinable terminates the program.
  driver.join();
  DrainQuit();
  ASSERT_TRUE(driverOk) << "dialog never appeared";
  EXPECT_EQ(r, IDOK);
  EXPECT_EQ(dlg.m_nInit, 1);
  EXPECT_EQ(seen, "start");  // the member went into the control at start
  EXPECT_EQ(dlg.m_nClicks, 2);
  EXPECT_EQ(items, (std::vector<std::string>{"apple", "pear"}));
  EXPECT_EQ(dlg.m_nSelChanges, 1);
  EXPECT_EQ(dlg.m_nLastSel, 1);
  EXPECT_EQ(ping, 42);
  EXPECT_EQ(registered, 7);
  // Centred on the 1024 x 768 screen.
  EXPECT_NEAR((rect.left + rect.right) / 2, 512, 1);
  // Halving an odd sum drops a half, hence the tolerance of one pixel.
  EXPECT_NEAR((rect.top + rect.bottom) / 2, 384, 1);
  EXPECT_EQ(copied, TRUE);
  EXPECT_STREQ(dlg.m_strCopied, "payload");
  EXPECT_EQ(dlg.m_nKind, 3);
  EXPECT_STREQ(dlg.m_strName, "typed");  // and came back out at OK
  EXPECT_EQ(dlg.m_hWnd, nullptr);
}

TEST(afxDialog, KeysAndButtonsEndTheDialog) {
  struct Way {
    const char* what;
    std::function<void(HWND)> act;
    INT_PTR result;
    const char* name;  // the member afterwards
  };
  // Enter presses the default button, OK, so the typed text reaches the member. The other three
  // cancel and leave "start".
  const Way ways[] = {
      {"Cancel button", [](HWND h) { tw_testing::ClickButton(h, IDCANCEL); }, IDCANCEL, "start"},
      {"Escape", [](HWND h) { tw_testing::PressEscape(h); }, IDCANCEL, "start"},
      {"close box", [](HWND h) { tw_testing::PressCloseBox(h); }, IDCANCEL, "start"},
      {"Enter", [](HWND h) { tw_testing::PressEnter(h); }, IDOK, "changed"},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.what);
    CTestDlg dlg;
    std::atomic<bool> driverOk{false};
    DWORD mainThread = GetCurrentThreadId();
    std::thread driver([&] {
      HWND h = tw_testing::WaitForVisibleWindow("afx test dialog");
      if (!h) return GiveUp(mainThread);
      // Typed in every round, so that "start" afterwards shows the edit was discarded and not that
      // none was made.
      tw_testing::TypeText(h, 1001, "changed");
      way.act(h);
      driverOk = tw_testing::WaitForWindowGone(h);
      // A dialog that ignored the action would keep DoModal, and with it the join, waiting for
      // ever.
      if (!driverOk) GiveUp(mainThread);
    });
    INT_PTR r = dlg.DoModal();
    driver.join();
    DrainQuit();
    ASSERT_TRUE(driverOk);
    EXPECT_EQ(r, way.result);
    EXPECT_STREQ(dlg.m_strName, way.name);
  }
}

TEST(afxDialog, InitialisationChangesCaptionControlsAndTexts) {
  CTestDlg dlg;
  dlg.m_bPlain = TRUE;
  bool disabled = false, enabledOk = false;
  std::string text;
  DWORD mainThread = GetCurrentThreadId();
  std::thread driver([&] {
    // The new caption exists only once OnInitDialog has set it, so finding the window already
    // proves the renaming.
    HWND h = tw_testing::WaitForVisibleWindow("afx renamed dialog");
    if (!h) return GiveUp(mainThread);
    disabled = !IsWindowEnabled(GetDlgItem(h, 1002));
    enabledOk = IsWindowEnabled(GetDlgItem(h, IDOK));
    text = tw_testing::ControlText(h, 1001);
    tw_testing::ClickButton(h, 1002);  // disabled: no click reaches the map
    tw_testing::ClickButton(h, IDCANCEL);
  });
  INT_PTR r = dlg.DoModal();
  driver.join();
  DrainQuit();
  EXPECT_EQ(r, IDCANCEL);
  EXPECT_TRUE(disabled);
  EXPECT_TRUE(enabledOk);
  EXPECT_EQ(text, "from init");
  EXPECT_EQ(dlg.m_nClicks, 0);
}

TEST(afxDialog, MissingTemplateGivesMinusOne) {
  // No template here has the id 999, so no window appears and no driver is needed.
  CDialog dlg(999);
  EXPECT_EQ(dlg.DoModal(), -1);
}

// Kept outside the object, since a deleted object cannot be asked whether it is gone.
std::atomic<int> g_targetsDeleted{0};

// A hidden modeless window that frees itself when its window goes.
class CTarget : public CDialog {
 public:
  CTarget() : CDialog(301) {}
  ~CTarget() override { ++g_targetsDeleted; }
  // ON_MESSAGE hands over the raw parameters, so the cast is done here; ON_WM_COPYDATA in CTestDlg
  // delivers them unpacked.
  LRESULT OnCopyData(WPARAM, LPARAM lParam) {
    m_nData = (int)((COPYDATASTRUCT*)lParam)->cbData;
    return TRUE;
  }
  // The last call the window makes on its object. It requires an object made with new, and nothing
  // may touch the object afterwards.
  void PostNcDestroy() override { delete this; }
  int m_nData = 0;
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CTarget, CDialog)
ON_MESSAGE(WM_COPYDATA, OnCopyData)
END_MESSAGE_MAP()

TEST(afxDialog, ModelessHiddenWindowTakesMessagesFromAnotherThreadAndDeletesItself) {
  g_targetsDeleted = 0;
  CTarget* t = new CTarget;
  ASSERT_TRUE(t->Create(301, nullptr));
  // Kept apart from the object, because the checks after DestroyWindow can no longer go through t.
  HWND h = t->m_hWnd;
  ASSERT_NE(h, nullptr);
  EXPECT_FALSE(IsWindowVisible(h));
  EXPECT_EQ(CWnd::FromHandlePermanent(h), t);

  // -1 stands for no answer yet; the handler returns TRUE, which is 1.
  std::atomic<LRESULT> answer{-1};
  std::thread sender([&] {
    COPYDATASTRUCT cds = {1, 5, (PVOID) "12345"};
    answer = SendMessageA(h, WM_COPYDATA, 0, (LPARAM)&cds);
  });
  // This thread's messages run until the sender has its answer; one that never comes leaves
  // the sender waiting for ever, so the test ends loudly.
  if (!tw_testing::PumpUntil([&] { return answer != -1; }, 30000)) {
    ADD_FAILURE() << "the message sent from another thread was never answered";
    // Returning instead would destroy locals that the blocked sender still refers to.
    std::abort();
  }
  sender.join();
  EXPECT_EQ(answer, TRUE);
  EXPECT_EQ(t->m_nData, 5);

  // PostNcDestroy runs inside this call, so t dangles once it returns.
  EXPECT_TRUE(t->DestroyWindow());
  EXPECT_EQ(g_targetsDeleted, 1);
  EXPECT_EQ(CWnd::FromHandlePermanent(h), nullptr);
  EXPECT_FALSE(IsWindow(h));
}

class CPlain : public CWnd {
 public:
  LRESULT OnPing(WPARAM w, LPARAM) { return (LRESULT)w + 1; }
  void OnDestroy() {
    ++destroyed;
    // Passes the message being handled on to the default processing as well.
    Default();
  }
  int destroyed = 0;
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CPlain, CWnd)
ON_MESSAGE(WM_PING, OnPing)
ON_WM_DESTROY()
END_MESSAGE_MAP()

TEST(afxWnd, CreateExSendsAHiddenWindowOfAClassToTheMap) {
  WNDCLASSA wc = {};
  // The default procedure knows nothing of WM_PING, so the answer 10 (9 + 1) has to come from the
  // map.
  wc.lpfnWndProc = DefWindowProcA;
  wc.hInstance = AfxGetInstanceHandle();
  wc.lpszClassName = "AfxTestPlainClass";
  RegisterClassA(&wc);

  CPlain w;
  ASSERT_TRUE(w.CreateEx(0, "AfxTestPlainClass", "afx plain", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr));
  EXPECT_FALSE(w.IsWindowVisible());
  EXPECT_EQ(w.SendMessage(WM_PING, 9), 10);
  CString title;
  w.GetWindowText(title);
  EXPECT_STREQ(title, "afx plain");
  w.SetWindowText("renamed");
  w.GetWindowText(title);
  EXPECT_STREQ(title, "renamed");
  HWND h = w.m_hWnd;
  EXPECT_TRUE(w.DestroyWindow());
  EXPECT_EQ(w.destroyed, 1);
  EXPECT_EQ(w.m_hWnd, nullptr);
  EXPECT_FALSE(IsWindow(h));
}

TEST(afxWnd, AttachDetachAndTemporaryObjects) {
  HWND h = CreateWindowExA(0, "AfxTestPlainClass", "afx attached", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                           nullptr, nullptr);
  // The class exists already if the previous test ran in this process. Registering on failure lets
  // this test also run alone.
  if (!h) {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "AfxTestPlainClass";
    RegisterClassA(&wc);
    h = CreateWindowExA(0, "AfxTestPlainClass", "afx attached", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                        nullptr, nullptr);
  }
  ASSERT_NE(h, nullptr);
  // FromHandle wraps an unknown window in a temporary object, while FromHandlePermanent reports
  // only attached ones.
  CWnd* temp = CWnd::FromHandle(h);
  ASSERT_NE(temp, nullptr);
  EXPECT_EQ(CWnd::FromHandle(h), temp);  // the same temporary until idle time
  EXPECT_EQ(CWnd::FromHandlePermanent(h), nullptr);
  EXPECT_EQ(temp->m_hWnd, h);

  CWnd w;
  ASSERT_TRUE(w.Attach(h));
  EXPECT_EQ(CWnd::FromHandlePermanent(h), &w);
  EXPECT_EQ(CWnd::FromHandle(h), &w);
  CWnd other;
  EXPECT_FALSE(other.Attach(h));  // one object per window
  EXPECT_EQ(w.Detach(), h);
  EXPECT_EQ(w.m_hWnd, nullptr);
  EXPECT_EQ(CWnd::FromHandlePermanent(h), nullptr);
  EXPECT_EQ(CWnd::FromHandle(nullptr), nullptr);
  // Detach gave the window back without destroying it, so the test does that itself.
  DestroyWindow(h);
}

}  // namespace
