// Application objects of libraries: InitInstance once at load, ExitInstance at unload.
#include <afxwin.h>
#include <gtest/gtest.h>

#include <thread>
#include <tw/twpath.h>
#include <tw_testing/ui_driver.h>

namespace {

// Set up during static initialisation, before g_hostApp is constructed and before the tests run.
const std::string g_desktop = tw_testing::UseFreshDesktop("afx_app_tests");

std::string LibraryPath() { return TwWindowsPath(AFX_TESTAPP_PATH); }

// The cast goes through void* because GetProcAddress returns one fixed function type. A name that
// is not exported gives null, so callers check the result before use.
template <typename F>
F Proc(HMODULE m, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(m, name)));
}

// Loads the library twice per round, so the application has to start with the first load and stop
// with the last FreeLibrary. The second round expects a count of 1 again, which shows that nothing
// is left over from the first copy.
TEST(afxWinApp, LibraryApplicationStartsOnceAndStopsAtUnload) {
  for (int round = 0; round < 2; ++round) {  // a reload starts the new object again
    SCOPED_TRACE(round);
    HMODULE m = LoadLibraryA(LibraryPath().c_str());
    ASSERT_NE(m, nullptr) << GetLastError();
    auto initCount = Proc<int (*)()>(m, "AfxTestInitCount");
    auto initInstance = Proc<HINSTANCE (*)()>(m, "AfxTestInitInstance");
    auto setExit = Proc<void (*)(int*)>(m, "AfxTestSetExitCounter");
    auto appName = Proc<const char* (*)()>(m, "AfxTestAppName");
    auto isOurs = Proc<int (*)()>(m, "AfxTestAppIsOurs");
    // Stops the test here if an export is missing, since the calls below would go through a null
    // pointer.
    ASSERT_TRUE(initCount && initInstance && setExit && appName && isOurs);
    EXPECT_EQ(initCount(), 1);
    EXPECT_EQ(initInstance(), m);
    EXPECT_EQ(isOurs(), 1);
    // No name given: the library's file name without its extension (and the "lib" of a
    // shared object's name).
    EXPECT_STREQ(appName(), "afxtestapp");

    HMODULE again = LoadLibraryA(LibraryPath().c_str());
    EXPECT_EQ(again, m);
    EXPECT_EQ(initCount(), 1);  // a repeated load starts nothing

    // The counter belongs to the test because the library's own variables are gone once it is
    // unloaded. The library writes to it during the last FreeLibrary, so it must live beyond that
    // call.
    int exits = 0;
    setExit(&exits);
    // Two loads need two releases. The first only lowers the load count, so exits is still 0; the
    // second unloads the library and makes it 1.
    EXPECT_TRUE(FreeLibrary(again));
    EXPECT_EQ(exits, 0);
    EXPECT_TRUE(FreeLibrary(m));
    EXPECT_EQ(exits, 1);
  }
}

// 300 is the ID that HostDialogCaption asks for.
const TwDialogTemplate kHostDialog = {
    300, WS_POPUP | WS_CAPTION, 0, 0, 0, 100, 50, "afx host dialog", nullptr, 0, nullptr, nullptr, 0};
AFX_DIALOG_TEMPLATE(kHostDialog)

std::string HostDialogCaption() {
  CDialog dlg(300);
  // The distinct text tells a dialog that could not be created from one with a wrong caption.
  if (!dlg.Create(300)) return "(none)";
  CString s;
  dlg.GetWindowText(s);
  dlg.DestroyWindow();
  // The text is copied into the returned std::string before s is destroyed.
  return (LPCSTR)s;
}

// The host's dialog is checked before, during and after the library's stay, so neither loading nor
// unloading it may disturb the host's lookup.
TEST(afxWinApp, EachModuleFindsItsOwnDialogTemplates) {
  EXPECT_EQ(HostDialogCaption(), "afx host dialog");
  HMODULE m = LoadLibraryA(LibraryPath().c_str());
  ASSERT_NE(m, nullptr);
  auto caption = Proc<int (*)(char*, int)>(m, "AfxTestDialogCaption");
  ASSERT_TRUE(caption);
  char buf[64] = {};
  EXPECT_GT(caption(buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "afx library dialog");
  EXPECT_EQ(HostDialogCaption(), "afx host dialog");
  FreeLibrary(m);
  // The library's template left with it.
  EXPECT_EQ(HostDialogCaption(), "afx host dialog");
}

// Counts its starts. The name is passed in, so the start does not derive one from the module's
// file name.
class CHostApp : public CWinApp {
 public:
  CHostApp() : CWinApp("Host Title") {}
  BOOL InitInstance() override {
    ++m_nInit;
    return TRUE;
  }
  int m_nInit = 0;
};
// Constructing the object only registers it; InitInstance waits for the first use or for
// AfxWinInit.
CHostApp g_hostApp;

// AfxGetApp starts the application and the count becomes 1. AfxWinInit then skips it because
// m_bInitialized is already set, so the count stays 1.
TEST(afxWinApp, HostApplicationStartsAtFirstUse) {
  EXPECT_EQ(AfxGetApp(), &g_hostApp);
  EXPECT_EQ(g_hostApp.m_nInit, 1);
  AfxWinInit(GetModuleHandleA(nullptr), nullptr, nullptr, SW_SHOW);
  EXPECT_EQ(AfxGetApp(), &g_hostApp);
  EXPECT_EQ(g_hostApp.m_nInit, 1);
  EXPECT_STREQ(AfxGetAppName(), "Host Title");
  EXPECT_EQ(AfxGetInstanceHandle(), GetModuleHandleA(nullptr));
}

TEST(afxWinApp, MessageBoxIsCaptionedWithTheApplicationName) {
  std::string text;
  // The message box blocks this thread until it is closed, so a second thread has to find it, read
  // it and press Enter.
  std::thread driver([&] {
    HWND h = tw_testing::WaitForVisibleWindow("Host Title");
    if (!h) return;
    for (auto& c : tw_testing::Controls(h))
      if (c.kind == "Static" && !c.text.empty()) text = c.text;
    tw_testing::PressEnter(h);
  });
  int r = AfxMessageBox("Something went wrong.", MB_OK | MB_ICONERROR);
  // text is written by the driver thread and may be read only after the join.
  driver.join();
  EXPECT_EQ(r, IDOK);
  EXPECT_EQ(text, "Something went wrong.");
}

// Shows a message box without a caption; true when it came up with the expected one.
bool DefaultCaptionIs(const char* caption) {
  bool found = false;
  std::thread driver([&] {
    HWND h = tw_testing::WaitForVisibleWindow(caption, 3000);
    found = h != nullptr;
    if (h) {
      tw_testing::PressEnter(h);
    } else if (HWND any = tw_testing::WaitForWindow(nullptr, 2000, "#32770")) {
      tw_testing::PressEnter(any);  // another caption: close it so that the test goes on
    }
  });
  // The null caption is the point of the check: the box then takes the name last given to
  // TwSetMessageBoxDefaultCaption.
  MessageBoxA(nullptr, "caption check", nullptr, MB_OK);
  driver.join();
  return found;
}

// Follows the default caption through one load: starting the library's application sets its name,
// and unloading goes back to the host's, which is still running.
TEST(afxWinApp, DefaultMessageBoxCaptionFollowsTheRunningApplications) {
  // Also starts the host application when this test runs alone; without that its name would not be
  // the default yet.
  ASSERT_EQ(AfxGetApp(), &g_hostApp);
  EXPECT_TRUE(DefaultCaptionIs("Host Title"));
  HMODULE m = LoadLibraryA(LibraryPath().c_str());
  ASSERT_NE(m, nullptr);
  EXPECT_TRUE(DefaultCaptionIs("afxtestapp"));
  FreeLibrary(m);
  EXPECT_TRUE(DefaultCaptionIs("Host Title"));
}

// Posted messages come out in the order they were posted, so each PumpMessage call has one known
// message to fetch.
TEST(afxWinApp, PumpMessageSkipsTheIdleMessageAndStopsAtQuit) {
  CWinApp* app = AfxGetApp();
  ASSERT_NE(app, nullptr);
  MSG m;
  PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE);  // gives this thread its queue
  ASSERT_TRUE(PostThreadMessageA(GetCurrentThreadId(), WM_KICKIDLE, 0, 0));
  ASSERT_TRUE(PostThreadMessageA(GetCurrentThreadId(), WM_USER + 5, 7, 0));
  EXPECT_TRUE(app->PumpMessage());
  // The idle message also ends up in m_msgCur, so TRUE here means fetched, not dispatched.
  EXPECT_EQ(app->m_msgCur.message, (UINT)WM_KICKIDLE);
  EXPECT_TRUE(app->PumpMessage());
  EXPECT_EQ(app->m_msgCur.message, (UINT)(WM_USER + 5));
  // The 3 travels as the wParam of WM_QUIT, which makes PumpMessage return FALSE and stays
  // readable in m_msgCur.
  PostQuitMessage(3);
  EXPECT_FALSE(app->PumpMessage());
  EXPECT_EQ(app->m_msgCur.wParam, 3u);
  EXPECT_TRUE(app->OnIdle(-1));  // a negative count asks for more idle time
  // CWinApp::OnIdle asks for more while the count is below 1, so 1 is the first value that ends an
  // idle period.
  EXPECT_FALSE(app->OnIdle(1));
}

}  // namespace
