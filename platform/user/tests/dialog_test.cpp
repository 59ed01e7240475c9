// Dialogs from templates, driven from another thread as a person would drive them;
// message boxes; the help viewer.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <tw_testing/ui_driver.h>
#include <vector>

namespace {

// Initialised before the tests run, so the desktop is chosen before the first window is created.
const std::string kDesktop = tw_testing::UseFreshDesktop("user_dialog");

// A word-check dialog: every control kind, a sorted notifying list box, no default button.
const TwDialogItem kCheckItems[] = {
    {"Static", "Not in dictionary:", -1, 7, 7, 59, 8, SS_LEFT | WS_GROUP},
    {"Static", "", 1000, 69, 7, 30, 8, SS_LEFT | WS_GROUP},
    {"Edit", "", 1002, 69, 22, 57, 12, WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL},
    {"Static", "Change &to:", -1, 7, 24, 42, 8, SS_LEFT | WS_GROUP},
    {"Static", "Suggestio&ns:", -1, 7, 39, 50, 8, SS_LEFT | WS_GROUP},
    {"ListBox", "", 1003, 78, 36, 48, 39,
     LBS_NOTIFY | LBS_SORT | LBS_NOINTEGRALHEIGHT | WS_VSCROLL | WS_BORDER | WS_TABSTOP},
    {"Button", "&Ignore", 1004, 131, 21, 50, 14, WS_TABSTOP},
    {"Button", "I&gnore All", 1005, 188, 21, 50, 14, WS_TABSTOP},
    {"Button", "&Change", 1006, 131, 40, 50, 14, WS_TABSTOP},
    {"Button", "Change A&ll", 1007, 188, 40, 50, 14, WS_TABSTOP},
    {"Button", "&Add", 1008, 131, 59, 50, 14, WS_TABSTOP},
    {"Button", "Cancel", IDCANCEL, 188, 59, 50, 14, WS_TABSTOP},
};
// The tests find this dialog by its caption and by its id, 129. WS_VISIBLE in the style matters to
// the modeless test, which never calls ShowWindow. No button carries BS_DEFPUSHBUTTON and none has
// the id IDOK, so an IDOK result from Enter comes from the dialog keyboard rules and not from a
// button.
const TwDialogTemplate kCheck = {129,
                                 WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | WS_VISIBLE,
                                 0,
                                 0,
                                 0,
                                 245,
                                 80,
                                 "Spelling: Test English",
                                 "MS Sans Serif",
                                 8,
                                 nullptr,
                                 kCheckItems,
                                 (int)std::size(kCheckItems)};

// An error report: default OK button, a Help button, a stop icon and the message.
const TwDialogItem kErrorItems[] = {
    {"Button", "&OK", IDOK, 154, 89, 50, 14, BS_DEFPUSHBUTTON | WS_TABSTOP},
    {"Button", "&Help", 1003, 210, 89, 50, 14, WS_TABSTOP},
    {"Static", MAKEINTRESOURCEA(131), -1, 7, 22, 21, 20, SS_ICON},
    {"Static", "Static", 1000, 37, 7, 223, 79, SS_LEFT | WS_GROUP},
};
// The caption here is a placeholder that ErrorProc replaces during WM_INITDIALOG. A test waits for
// the new caption and checks that no window still has this one.
const TwDialogTemplate kError = {132,
                                 WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME,
                                 0,
                                 0,
                                 0,
                                 267,
                                 110,
                                 "Error Template Caption",
                                 "MS Sans Serif",
                                 8,
                                 nullptr,
                                 kErrorItems,
                                 (int)std::size(kErrorItems)};

// GetFocus reports the focus of the calling thread, so a test on another thread can't ask
// directly. It sends this message, and the dialog procedure answers from the dialog's own thread.
constexpr UINT kAskFocus = WM_APP + 7;

// Written by dialog threads through the dialog procedures and read by the test thread, hence the
// mutex. Entries stay for the life of the process and are shared by the tests, so a check that a
// pair is absent depends on no earlier dialog having logged it.
struct Log {
  std::mutex m;
  std::vector<std::pair<int, int>> commands;  // id, notification
  void Add(int id, int code) {
    std::lock_guard<std::mutex> lk(m);
    commands.push_back({id, code});
  }
  bool Has(int id, int code) {
    // The lock covers the whole search, because a push_back on the dialog's thread may move the
    // vector's storage.
    std::lock_guard<std::mutex> lk(m);
    for (auto& c : commands)
      if (c.first == id && c.second == code) return true;
    return false;
  }
};
Log g_log;

// Runs on the thread that owns the dialog. It fills the controls, copies a list selection into the
// edit and ends the dialog on IDOK or IDCANCEL. TRUE means the message was handled, and FALSE
// leaves it to the default dialog handling.
INT_PTR CALLBACK CheckProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  switch (m) {
    case WM_INITDIALOG:
      SetDlgItemTextA(h, 1000, "teh");
      // Added out of order on purpose: LBS_SORT must turn the, tea, tech into tea, tech, the,
      // which makes index 1 "tech".
      for (const char* s : {"the", "tea", "tech"}) SendDlgItemMessageA(h, 1003, LB_ADDSTRING, 0, (LPARAM)s);
      SetDlgItemTextA(h, 1002, "the");
      // TRUE lets the dialog manager set the initial focus. The statics ahead of the edit have no
      // WS_TABSTOP, so edit 1002 gets it.
      return TRUE;
    // A dialog procedure's return value says whether it handled the message, so the window handle
    // travels in DWLP_MSGRESULT. That value reaches the sender because TRUE is returned with it.
    case kAskFocus: SetWindowLongPtrA(h, DWLP_MSGRESULT, (LONG_PTR)GetFocus()); return TRUE;
    case WM_COMMAND: {
      int id = LOWORD(w), code = HIWORD(w);
      g_log.Add(id, code);
      // The code must be tested along with the id, since a list box sends other notifications too.
      // With index 1 selected, "tech" is copied into edit 1002.
      if (id == 1003 && code == LBN_SELCHANGE) {
        int sel = (int)SendDlgItemMessageA(h, 1003, LB_GETCURSEL, 0, 0);
        // LB_GETTEXT is not told the buffer's size, so a string added to the list must fit here
        // with its terminator. The longest one now, "tech", needs 5 bytes.
        char buf[64];
        SendDlgItemMessageA(h, 1003, LB_GETTEXT, sel, (LPARAM)buf);
        SetDlgItemTextA(h, 1002, buf);
      }
      // The id becomes the return value of DialogBoxIndirectParamA. IDOK is accepted although the
      // template has no such button, because Enter produces that command.
      if (id == IDOK || id == IDCANCEL) EndDialog(h, id);
      return TRUE;
    }
  }
  return FALSE;
}

// DialogBoxIndirectParamA blocks until the dialog ends, so it runs on its own thread while the
// test drives the window. The initial -100 is neither a button id nor the -1 of a failed call, so
// a result that was never stored shows up.
struct ModalRun {
  std::atomic<INT_PTR> result{-100};
  std::atomic<bool> done{false};
  std::thread thread;
  ModalRun(LPCDLGTEMPLATEA t, DLGPROC proc, LPARAM param = 0, HWND owner = nullptr) {
    // The parameters are captured by value because the constructor returns while the thread still
    // needs them. The template itself is not copied, so it must outlive the dialog.
    thread = std::thread([=, this] {
      result = DialogBoxIndirectParamA(nullptr, t, owner, proc, param);
      // Set after result, so a reader that sees done as true also sees the final result.
      done = true;
    });
  }
  // Joins once the dialog call has returned. On a timeout it returns false and leaves the thread
  // to the destructor. Call it once: after a successful join there is no thread left to join.
  bool Finish(int ms = 5000) {
    bool ok = tw_testing::WaitUntil([&] { return done.load(); }, ms);
    if (ok) thread.join();
    return ok;
  }
  // Matters when a failed ASSERT leaves a test before Finish. Destroying a std::thread that is
  // still joinable terminates the process, so this posts Escape to a top-level window, waits up to
  // three seconds, then joins or detaches.
  ~ModalRun() {
    if (thread.joinable()) {
      if (!done) {
        if (HWND h = FindWindowA(nullptr, nullptr)) PostMessageA(h, WM_KEYDOWN, VK_ESCAPE, 0);
      }
      if (tw_testing::WaitUntil([&] { return done.load(); }, 3000))
        thread.join();
      else
        thread.detach();
    }
  }
};

TEST(userDialogs, ModalDialogDrivenLikeAPerson) {
  ModalRun run(&kCheck, CheckProc);
  HWND dlg = tw_testing::WaitForVisibleWindow("Spelling: Test English");
  ASSERT_NE(dlg, nullptr);
  EXPECT_EQ(tw_testing::ControlText(dlg, 1000), "teh");
  // The expected order is the sorted one, not the order in which CheckProc added the strings.
  EXPECT_EQ(tw_testing::ListBoxItems(dlg, 1003), (std::vector<std::string>{"tea", "tech", "the"}))
      << "LBS_SORT sorts what was added in another order";
  EXPECT_EQ(tw_testing::ControlText(dlg, 1002), "the");
  EXPECT_EQ((HWND)SendMessageA(dlg, kAskFocus, 0, 0), GetDlgItem(dlg, 1002)) << "focus on the first tab stop";

  auto controls = tw_testing::Controls(dlg);
  ASSERT_EQ(controls.size(), std::size(kCheckItems));
  // Controls come back in template order, so index 5 is the sixth entry of kCheckItems, the list
  // box, and index 6 is the Ignore button.
  EXPECT_EQ(controls[5].kind, "ListBox");
  EXPECT_EQ(controls[6].text, "&Ignore");

  ASSERT_TRUE(tw_testing::ClickButton(dlg, 1004));
  EXPECT_TRUE(g_log.Has(1004, BN_CLICKED));
  // The template's label is "Change A&ll"; the text given here has no ampersand and must still
  // find button 1007.
  ASSERT_TRUE(tw_testing::ClickButtonByText(dlg, "Change All"));
  EXPECT_TRUE(g_log.Has(1007, BN_CLICKED));

  // Index 1 of the sorted list is "tech". The selection has to reach CheckProc as LBN_SELCHANGE,
  // which is what changes the edit checked below.
  ASSERT_TRUE(tw_testing::SelectListItem(dlg, 1003, 1));
  EXPECT_TRUE(g_log.Has(1003, LBN_SELCHANGE));
  EXPECT_EQ(tw_testing::ListBoxSelection(dlg, 1003), 1);
  EXPECT_EQ(tw_testing::ControlText(dlg, 1002), "tech");

  ASSERT_TRUE(tw_testing::TypeText(dlg, 1002, "thx"));
  EXPECT_EQ(tw_testing::ControlText(dlg, 1002), "thx");
  EXPECT_TRUE(g_log.Has(1002, EN_CHANGE));

  RECT r;
  ASSERT_TRUE(GetClientRect(dlg, &r));
  // The exact product is 367.5, so this also pins the rounding up.
  EXPECT_EQ(r.right, 368);   // 245 units * 6 / 4, rounded
  EXPECT_EQ(r.bottom, 130);  // 80 units * 13 / 8

  ASSERT_TRUE(tw_testing::PressEscape(dlg));
  ASSERT_TRUE(run.Finish());
  EXPECT_EQ(run.result.load(), IDCANCEL);
  // Checked after Finish because a modal dialog's window is destroyed before the call that ran it
  // returns.
  EXPECT_FALSE(IsWindow(dlg));
}

// One way to end the dialog: act drives it from the test thread, and expected is what the modal
// call must return.
struct EndCase {
  const char* name;
  std::function<void(HWND)> act;
  INT_PTR expected;
};

TEST(userDialogs, DialogKeysAndCloseBoxEndWithTheirResults) {
  const EndCase cases[] = {
      {"Enter without a default button gives IDOK", [](HWND d) { tw_testing::PressEnter(d); }, IDOK},
      {"Escape gives IDCANCEL", [](HWND d) { tw_testing::PressEscape(d); }, IDCANCEL},
      {"the close box gives IDCANCEL", [](HWND d) { tw_testing::PressCloseBox(d); }, IDCANCEL},
      {"WM_CLOSE gives IDCANCEL", [](HWND d) { PostMessageA(d, WM_CLOSE, 0, 0); }, IDCANCEL},
      {"the Cancel button", [](HWND d) { tw_testing::PostClick(d, IDCANCEL); }, IDCANCEL},
      {"Enter typed into the edit",
       [](HWND d) { PostMessageA(GetDlgItem(d, 1002), WM_KEYDOWN, VK_RETURN, 0); }, IDOK},
  };
  // Each case gets a new dialog. Finish must succeed before the next round, since the dialogs
  // share a caption and the search could otherwise find the previous one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ModalRun run(&kCheck, CheckProc);
    HWND dlg = tw_testing::WaitForVisibleWindow("Spelling: Test English");
    ASSERT_NE(dlg, nullptr);
    c.act(dlg);
    ASSERT_TRUE(run.Finish());
    EXPECT_EQ(run.result.load(), c.expected);
  }
}

// The creation parameter arrives in l during WM_INITDIALOG: 0 disables Help, any other value
// leaves it enabled. Help clicks are logged but don't end the dialog.
INT_PTR CALLBACK ErrorProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  switch (m) {
    case WM_INITDIALOG:
      SetWindowTextA(h, "Publish Wizard");
      if (l == 0) EnableWindow(GetDlgItem(h, 1003), FALSE);
      SetDlgItemTextA(h, 1000, "the message");
      return TRUE;
    case kAskFocus: SetWindowLongPtrA(h, DWLP_MSGRESULT, (LONG_PTR)GetFocus()); return TRUE;
    case WM_COMMAND:
      g_log.Add(LOWORD(w), HIWORD(w));
      if (LOWORD(w) == IDOK || LOWORD(w) == IDCANCEL) EndDialog(h, LOWORD(w));
      return TRUE;
  }
  return FALSE;
}

TEST(userDialogs, DefaultButtonIconAndDisabledHelp) {
  ModalRun run(&kError, ErrorProc, 0);
  HWND dlg = tw_testing::WaitForVisibleWindow("Publish Wizard");
  ASSERT_NE(dlg, nullptr) << "the caption set at run time is the one found";
  EXPECT_EQ(FindWindowA(nullptr, "Error Template Caption"), nullptr);
  EXPECT_EQ(tw_testing::ControlText(dlg, 1000), "the message");
  EXPECT_EQ((HWND)SendMessageA(dlg, kAskFocus, 0, 0), GetDlgItem(dlg, IDOK));
  // The answer packs two values: the default button's id in the low word and DC_HASDEFID in the
  // high word, which says that there is one.
  EXPECT_EQ(SendMessageA(dlg, DM_GETDEFID, 0, 0), MAKELONG(IDOK, DC_HASDEFID));
  // Taken by position, because the icon's id is -1. It is the third entry of kErrorItems.
  HWND icon = tw_testing::Controls(dlg)[2].hwnd;
  EXPECT_NE(SendMessageA(icon, STM_GETICON, 0, 0), 0);
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dlg, 1003)));
  tw_testing::ClickButton(dlg, 1003);
  // Id 1003 is also the list box of kCheck, but its logged LBN_SELCHANGE is 1 while BN_CLICKED is
  // 0, so the two don't collide here.
  EXPECT_FALSE(g_log.Has(1003, BN_CLICKED)) << "a disabled button does not click";

  RECT r;
  ASSERT_TRUE(GetWindowRect(GetDlgItem(dlg, IDOK), &r));
  POINT p{r.left, r.top};
  // GetWindowRect gives screen coordinates, while template positions are relative to the dialog's
  // client area.
  ScreenToClient(dlg, &p);
  EXPECT_EQ(p.x, 231);  // 154 * 6 / 4
  EXPECT_EQ(p.y, 145);  // 89 * 13 / 8, rounded
  // The button is 50 by 14 units: 50 * 6 / 4 = 75, and 14 * 13 / 8 = 22.75, rounded to 23.
  EXPECT_EQ(r.right - r.left, 75);
  EXPECT_EQ(r.bottom - r.top, 23);

  tw_testing::PressEnter(dlg);
  ASSERT_TRUE(run.Finish());
  EXPECT_EQ(run.result.load(), IDOK);
}

TEST(userDialogs, EnterPressesTheFocusedPushButton) {
  // The parameter 1 keeps Help enabled, so Tab can stop on it.
  ModalRun run(&kError, ErrorProc, 1);
  HWND dlg = tw_testing::WaitForVisibleWindow("Publish Wizard");
  ASSERT_NE(dlg, nullptr);
  // Tab moves the focus from OK to Help; Enter then presses Help, and the dialog stays.
  tw_testing::PressKey(dlg, VK_TAB);
  // Enter must wait until the dialog itself reports the focus on Help. Pressed while OK still had
  // the focus, it would end the dialog.
  ASSERT_TRUE(tw_testing::WaitUntil(
      [&] { return (HWND)SendMessageA(dlg, kAskFocus, 0, 0) == GetDlgItem(dlg, 1003); }));
  tw_testing::PressEnter(dlg);
  ASSERT_TRUE(tw_testing::WaitUntil([&] { return g_log.Has(1003, BN_CLICKED); }));
  EXPECT_TRUE(IsWindow(dlg));
  tw_testing::PressEscape(dlg);
  ASSERT_TRUE(run.Finish());
  EXPECT_EQ(run.result.load(), IDCANCEL);
}

TEST(userDialogs, ModalDialogDisablesItsOwnerWhileItRuns) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "OwnerClass";
  RegisterClassA(&wc);
  std::atomic<HWND> owner{nullptr};
  // Both start as the opposite of what is expected, so an assignment that never happens fails the
  // test.
  std::atomic<bool> enabledDuring{true}, enabledAfter{false};
  std::atomic<INT_PTR> result{0};
  std::thread t([&] {
    // Created on the thread that runs the dialog, which must also be the one to destroy it.
    owner = CreateWindowExA(0, "OwnerClass", "Owner", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300, nullptr, nullptr,
                            nullptr, nullptr);
    result = DialogBoxIndirectParamA(nullptr, &kCheck, owner, CheckProc, 0);
    // Read after the modal call returns and before the owner is destroyed, the one moment that
    // shows it was enabled again.
    enabledAfter = IsWindowEnabled(owner) != 0;
    DestroyWindow(owner);
  });
  HWND dlg = tw_testing::WaitForVisibleWindow("Spelling: Test English");
  ASSERT_NE(dlg, nullptr);
  enabledDuring = IsWindowEnabled(owner) != 0;
  // For a popup window GetParent returns the owner.
  EXPECT_EQ(GetParent(dlg), owner.load());
  tw_testing::PressEscape(dlg);
  // The join comes before the checks, so enabledAfter and result have their final values.
  t.join();
  EXPECT_FALSE(enabledDuring.load());
  EXPECT_TRUE(enabledAfter.load());
  EXPECT_EQ(result.load(), IDCANCEL);
}

// A modeless dialog has no loop of its own, so the thread runs one. EndDialog in CheckProc records
// the result but leaves the window, which the thread reads from and then destroys.
TEST(userDialogs, ModelessDialogKeepsItsResultUntilDestroyed) {
  std::atomic<HWND> dlg{nullptr};
  std::atomic<bool> ended{false};
  std::atomic<INT_PTR> result{0};
  std::thread t([&] {
    HWND d = CreateDialogIndirectParamA(nullptr, &kCheck, nullptr, CheckProc, 0);
    dlg = d;
    MSG msg;
    INT_PTR r;
    // The result is asked for before GetMessageA, because once the dialog has ended no further
    // message may come and the wait would block. IsDialogMessageA turns Enter into the IDOK
    // command; what it doesn't take is dispatched normally.
    while (!TwGetDialogResult(d, &r) && GetMessageA(&msg, nullptr, 0, 0))
      if (!IsDialogMessageA(d, &msg)) DispatchMessageA(&msg);
    result = r;
    ended = true;
    DestroyWindow(d);
  });
  ASSERT_TRUE(tw_testing::WaitUntil([&] { return dlg.load() != nullptr; }));
  EXPECT_TRUE(IsWindowVisible(dlg)) << "the template says WS_VISIBLE";
  tw_testing::PressEnter(dlg);
  t.join();
  EXPECT_TRUE(ended.load());
  EXPECT_EQ(result.load(), IDOK);
}

TEST(userDialogs, TemplatesFoundByModuleAndId) {
  // Has the same id as kCheck, so the module handle alone tells them apart. It is static because
  // the lookup returns the registered address itself, not a copy.
  static const TwDialogTemplate other = {129,     WS_POPUP, 0, 0,       0,       10, 10,
                                         "other", nullptr,  0, nullptr, nullptr, 0};
  ASSERT_TRUE(TwRegisterDialogTemplate(nullptr, &kCheck));
  ASSERT_TRUE(TwRegisterDialogTemplate((HINSTANCE)0x1234, &other));
  EXPECT_EQ(TwFindDialogTemplate((HINSTANCE)0x1234, MAKEINTRESOURCEA(129)), &other);
  // A module with no template of its own falls back to the one registered under the null module.
  EXPECT_EQ(TwFindDialogTemplate((HINSTANCE)0x9999, MAKEINTRESOURCEA(129)), &kCheck);
  // The string "#129" names the same template as the integer id 129.
  EXPECT_EQ(TwFindDialogTemplate(nullptr, "#129"), &kCheck);
  EXPECT_EQ(TwFindDialogTemplate(nullptr, MAKEINTRESOURCEA(4242)), nullptr);
  EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(4242), nullptr, CheckProc, 0), -1);
}

// One message box: its type flags, the button labels expected in order with their ampersands, the
// action that answers it and the id that must come back.
struct BoxCase {
  const char* name;
  UINT type;
  std::vector<std::string> buttons;
  std::function<void(HWND)> act;
  int expected;
};

// Whether the dialog's loop has handled what was posted to it before this call, and what
// that posted in turn: the loop takes posted messages in order, so once a default button
// posted after them has been set, they were handled; twice, for what they posted. The
// markers name buttons the box does not have; its own default comes back after them.
bool HandledWhatWasPosted(HWND dlg) {
  // Its low word is the id of the box's own default button, which is put back at the end.
  LRESULT before = SendMessageA(dlg, DM_GETDEFID, 0, 0);
  // The markers must differ from each other and from the box's default. If the second equalled the
  // first, its wait would succeed at once, before the loop had taken the second posted message.
  for (int marker : {IDABORT, IDIGNORE}) {
    if (!PostMessageA(dlg, DM_SETDEFID, marker, 0)) return false;
    // The query is sent, not posted, so it doesn't queue behind the posted marker and can be
    // repeated until the marker shows.
    if (!tw_testing::WaitUntil([&] { return LOWORD(SendMessageA(dlg, DM_GETDEFID, 0, 0)) == marker; }, 20000))
      return false;
  }
  SendMessageA(dlg, DM_SETDEFID, LOWORD(before), 0);
  return true;
}

TEST(userDialogs, MessageBoxesAnswerAsTheirButtons) {
  const BoxCase cases[] = {
      {"OK by Enter", MB_OK, {"OK"}, [](HWND d) { tw_testing::PressEnter(d); }, IDOK},
      {"OK box: Escape gives IDOK",
       MB_OK | MB_ICONSTOP,
       {"OK"},
       [](HWND d) { tw_testing::PressEscape(d); },
       IDOK},
      {"OK/Cancel: Escape",
       MB_OKCANCEL,
       {"OK", "Cancel"},
       [](HWND d) { tw_testing::PressEscape(d); },
       IDCANCEL},
      {"OK/Cancel: close box",
       MB_OKCANCEL,
       {"OK", "Cancel"},
       [](HWND d) { tw_testing::PressCloseBox(d); },
       IDCANCEL},
      {"Yes/No: Escape does nothing, then No",
       MB_YESNO,
       {"&Yes", "&No"},
       [](HWND d) {
         tw_testing::PressEscape(d);
         tw_testing::PressCloseBox(d);
         // Needed before the visibility check: without it the box might still be visible merely
         // because Escape and the close request had not been handled yet.
         EXPECT_TRUE(HandledWhatWasPosted(d));
         EXPECT_TRUE(IsWindowVisible(d));
         tw_testing::PostClick(d, IDNO);
       },
       IDNO},
      {"Yes/No, second default: Enter",
       MB_YESNO | MB_DEFBUTTON2,
       {"&Yes", "&No"},
       [](HWND d) { tw_testing::PressEnter(d); },
       IDNO},
      {"Retry by its label",
       MB_RETRYCANCEL,
       {"&Retry", "Cancel"},
       [](HWND d) { tw_testing::ClickButtonByText(d, "Retry"); },
       IDRETRY},
      {"Abort/Retry/Ignore",
       MB_ABORTRETRYIGNORE,
       {"&Abort", "&Retry", "&Ignore"},
       [](HWND d) { tw_testing::PostClick(d, IDIGNORE); },
       IDIGNORE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // No button has the id -1, so any other value means the box has returned.
    std::atomic<int> result{-1};
    std::thread t([&] { result = MessageBoxA(nullptr, "Line one\nLine two", "Box Caption", c.type); });
    HWND box = tw_testing::WaitForVisibleWindow("Box Caption");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(tw_testing::ControlText(box, TW_MB_TEXT_ID), "Line one\nLine two");
    std::vector<std::string> labels;
    bool icon = false;
    for (auto& ctl : tw_testing::Controls(box)) {
      if (ctl.kind == "Button") labels.push_back(ctl.text);
      if (ctl.id == TW_MB_ICON_ID) icon = true;
    }
    EXPECT_EQ(labels, c.buttons);
    // Compares the presence of the icon control with the type's icon bits. In this table
    // MB_ICONSTOP appears in one case, and the other boxes must have no icon.
    EXPECT_EQ(icon, (c.type & MB_ICONMASK) != 0);
    c.act(box);
    ASSERT_TRUE(tw_testing::WaitUntil([&] { return result.load() != -1; }));
    t.join();
    EXPECT_EQ(result.load(), c.expected);
  }
}

TEST(userDialogs, MessageBoxWithoutCaptionUsesTheApplicationTitle) {
  for (const char* title : {(const char*)nullptr, "Publish Wizard"}) {
    // Set before the box's thread starts, since the box is given a null caption and needs this
    // title. A null title brings back the built-in "Error".
    TwSetMessageBoxDefaultCaption(title);
    std::atomic<int> result{-1};
    std::thread t([&] { result = MessageBoxA(nullptr, "text", nullptr, MB_OK); });
    HWND box = tw_testing::WaitForVisibleWindow(title ? title : "Error");
    ASSERT_NE(box, nullptr);
    tw_testing::PressEnter(box);
    t.join();
    EXPECT_EQ(result.load(), IDOK);
  }
  // The title outlasts this test, so it is reset for boxes shown later.
  TwSetMessageBoxDefaultCaption(nullptr);
}

TEST(userDialogs, WinHelpStartsTheConfiguredViewer) {
  auto dir = tw_testing::ScratchDir("user_winhelp");
  auto out = dir / "args.txt";
  auto viewer = dir / "viewer.sh";
  {
    // The inner scope closes the script before it is run; executing a file that is still open for
    // writing can fail.
    std::ofstream s(viewer);
    // The script writes one argument per line to a temporary name and then renames it. Once
    // args.txt exists it is complete, so the test can wait for the file alone.
    s << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << out.string() << ".tmp'\n"
      << "mv '" << out.string() << ".tmp' '" << out.string() << "'\n";
  }
  std::filesystem::permissions(viewer, std::filesystem::perms::owner_all);

  // Clears any value inherited from the environment, so that the case without a viewer is really
  // tested.
  unsetenv("TIDEWELL_HELP_VIEWER");
  EXPECT_FALSE(WinHelpA(nullptr, "plover.hlp", HELP_CONTEXT, 31000)) << "no viewer: nothing happens";

  setenv("TIDEWELL_HELP_VIEWER", viewer.c_str(), 1);
  // A file name with a shell character reaches the viewer as one argument.
  std::string help = (dir / "plo;ver.hlp").string();
  ASSERT_TRUE(WinHelpA(nullptr, help.c_str(), HELP_CONTEXT, 31000));
  ASSERT_TRUE(tw_testing::WaitUntil([&] { return std::filesystem::exists(out); }));
  std::ifstream in(out);
  std::stringstream ss;
  ss << in.rdbuf();
  // The viewer gets two arguments, the file and then the context number. The semicolon in the name
  // has neither split it nor been read by a shell.
  EXPECT_EQ(ss.str(), help + "\n31000\n");

  // A Windows path reaches the viewer as the host path; the contents take no context.
  std::filesystem::remove(out);
  // Gives a drive letter and, after the loop, backslashes: /x/plo;ver.hlp would become
  // C:\x\plo;ver.hlp.
  std::string winPath = "C:" + help;
  for (char& c : winPath)
    if (c == '/') c = '\\';
  ASSERT_TRUE(WinHelpA(nullptr, winPath.c_str(), HELP_CONTENTS, 0));
  // The first run's output was removed above, so the file that appears now is from this call.
  ASSERT_TRUE(tw_testing::WaitUntil([&] { return std::filesystem::exists(out); }));
  std::ifstream in2(out);
  std::stringstream ss2;
  ss2 << in2.rdbuf();
  EXPECT_EQ(ss2.str(), help + "\n");
  // HELP_QUIT must succeed without a file name.
  EXPECT_TRUE(WinHelpA(nullptr, nullptr, HELP_QUIT, 0));
  // A viewer that is configured but can't be started must be reported to the caller as a failure.
  setenv("TIDEWELL_HELP_VIEWER", (dir / "missing-viewer").c_str(), 1);
  EXPECT_FALSE(WinHelpA(nullptr, help.c_str(), HELP_CONTEXT, 1));
  unsetenv("TIDEWELL_HELP_VIEWER");
}

}  // namespace
