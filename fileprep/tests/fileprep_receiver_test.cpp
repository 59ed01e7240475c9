// The notice receiver named by caption: a second window of the same caption (of any
// process) makes the caption name no receiver, so neither window is told or asked anything.
#include <gtest/gtest.h>
#include <tw/twpath.h>
#include <windows.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "PrepBlock.h"
#include "Receiver.h"
#include "fileprep.h"
#include "tw_testing/corpus.h"
#include "tw_testing/ui_driver.h"

namespace fs = std::filesystem;

namespace {

const std::string kDesktop = tw_testing::UseFreshDesktop("fileprep_receiver");

std::atomic<int> g_decoyNotices{0};
LRESULT CALLBACK DecoyProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_COPYDATA) {
    ++g_decoyNotices;
    return 0;  // "go on"
  }
  return DefWindowProcA(h, m, w, l);
}

TEST(fileprepReceiver, ACaptionTwoWindowsShareNamesNoReceiver) {
  fs::path site = tw_testing::ScratchDir("fileprep_receiver") / "Site";
  fs::create_directories(site);
  for (int i = 0; i < 3; ++i) std::ofstream(site / ("page" + std::to_string(i) + ".html")) << "page " << i;
  const std::string winSite = TwWindowsPath(site.c_str());
  Receiver receiver("fileprep receiver " + std::to_string(GetCurrentProcessId()));
  ASSERT_TRUE(receiver.hwnd());

  std::promise<DWORD> ready;
  std::thread decoy([&] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = DecoyProc;
    wc.lpszClassName = "NoticeDecoy";
    RegisterClassA(&wc);
    HWND h = CreateWindowExA(0, wc.lpszClassName, receiver.caption().c_str(), WS_POPUP, 0, 0, 1, 1, nullptr,
                             nullptr, nullptr, nullptr);
    ready.set_value(h ? GetCurrentThreadId() : 0);
    MSG msg;
    while (h && GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
    if (h) DestroyWindow(h);
  });
  DWORD decoyThread = ready.get_future().get();
  ASSERT_NE(decoyThread, 0u);

  FilePrepBlock b = PrepBlock(ModePrepare, winSite, receiver.caption());
  EXPECT_EQ(FilePrep(&b), PrepCancelled) << "as with no receiver";
  EXPECT_EQ(g_decoyNotices.load(), 0);
  EXPECT_TRUE(receiver.Notices().empty());
  EXPECT_FALSE(fs::exists(site / "_a_c_c_t.tin"));

  // With the caption its own again, the receiver is told.
  PostThreadMessageA(decoyThread, WM_QUIT, 0, 0);
  decoy.join();
  b = PrepBlock(ModePrepare, winSite, receiver.caption());
  EXPECT_EQ(FilePrep(&b), PrepOk);
  EXPECT_FALSE(receiver.Notices().empty());
}

}  // namespace
