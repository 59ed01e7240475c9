// The notice receiver named by caption: a second window of the same caption (of any
// process) makes the caption name no receiver, so neither window is told or asked anything.
#include <gtest/gtest.h>
#include <tw/twpath.h>
#include <windows.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>

#include "PrepBlock.h"
#include "Receiver.h"
#include "fileprep.h"
#include "tw_testing/corpus.h"
#include "tw_testing/decoy_window.h"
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

  tw_testing::DecoyWindow decoy(DecoyProc, "NoticeDecoy", receiver.caption().c_str(), WS_POPUP);
  ASSERT_NE(decoy.threadId(), 0u);

  FilePrepBlock b = PrepBlock(ModePrepare, winSite, receiver.caption());
  EXPECT_EQ(FilePrep(&b), PrepCancelled) << "as with no receiver";
  EXPECT_EQ(g_decoyNotices.load(), 0);
  EXPECT_TRUE(receiver.Notices().empty());
  EXPECT_FALSE(fs::exists(site / "_a_c_c_t.tin"));

  // With the caption its own again, the receiver is told.
  decoy.Stop();
  b = PrepBlock(ModePrepare, winSite, receiver.caption());
  EXPECT_EQ(FilePrep(&b), PrepOk);
  EXPECT_FALSE(receiver.Notices().empty());
}

}  // namespace
