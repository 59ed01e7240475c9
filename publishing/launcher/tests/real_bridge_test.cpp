// The launcher over the real bridge and a scripted stub program: the stub's script is one of
// the engine's component files, so a component update changes what the engine answers.
#include <gtest/gtest.h>
#include <harborz.h>

#include "LauncherTestHost.h"
#include "StubLog.h"
#include "publishing.h"

using namespace launcher_test;

namespace {

class RealBridge : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tw_testing::UseFreshDesktop("launcher-real-bridge");
    WNDCLASSA wc = {};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "RealBridgeHost";
    RegisterClassA(&wc);
  }
  void SetUp() override {
    folder_ = std::make_unique<AppFolder>(::testing::UnitTest::GetInstance()->current_test_info()->name());
    const fs::path& app = folder_->app;
    for (const char* lib : {BRIDGE_LIB, BALERZ_LIB, DZIP_LIB, DUNZIP_LIB})
      fs::copy_file(lib, app / fs::path(lib).filename());
    fs::copy_file(TEST_STUB, app / "thplov");
    WriteText(app / "ploverz.cfg",
              "[App Strings]\nApp Name=Real Bridge\n[Plover Files]\nNumber Files=2\n"
              "File0=libploverz.so\nFile1=THPLOV\n[Module Names]\nthplov=THPLOV.EXE " +
                  app.string() + "\n");
    window_ = CreateWindowExA(0, "RealBridgeHost", "host", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                              nullptr, nullptr);
    watcher_.Start();
  }
  void TearDown() override {
    watcher_.Stop();
    DestroyWindow(window_);
  }
  // The request indexes the stub received, kind-8 requests as 8.
  std::string Indexes() {
    std::string s;
    for (const StubRecord& r : ReadStubLog((folder_->app / "stub.log").string())) {
      if (r.header.event != EventRequest || r.data.size() < sizeof(EntryRequest)) continue;
      EntryRequest req;
      memcpy(&req, r.data.data(), sizeof req);
      s += (s.empty() ? "" : " ") + std::to_string(r.header.kind == 8 ? 8 : req.index);
    }
    return s;
  }

  std::unique_ptr<AppFolder> folder_;
  DialogWatcher watcher_;
  HWND window_ = nullptr;
};

TEST_F(RealBridge, StatusesComeBackThroughTheBridge) {
  WriteText(folder_->app / "stub.args", "--status\n7=2\n");
  EXPECT_EQ(HarborTestSocket(window_, "site", nullptr), 2);
  EXPECT_EQ(HarborGetEditorInfo(window_, "site", nullptr), 1);
  EXPECT_EQ(Indexes(), "0 7 1 0 8");
  EXPECT_TRUE(watcher_.Shown().empty());
}

TEST_F(RealBridge, AComponentUpdateChangesWhatTheEngineAnswers) {
  WriteText(folder_->app / "stub.args", "--status\n2=6\n");
  WriteText(folder_->app / "newdll" / "stub.args", "--status\n2=1\n");
  EXPECT_EQ(HarborPublishSite(window_, "site", nullptr), 1);
  EXPECT_EQ(Indexes(), "0 2 1 0 2 1");  // two engine runs, the second with the new script
  EXPECT_EQ(ReadText(folder_->app / "stub.args"), "--status\n2=1\n");
  EXPECT_EQ(ReadText(folder_->app / "1" / "stub.args"), "--status\n2=6\n");
  EXPECT_EQ(folder_->UpdateKey("New Dll Verify"), 2);

  // Not confirmed: the next call runs with the old script again.
  EXPECT_EQ(HarborTestSocket(window_, "site", nullptr), 1);
  EXPECT_EQ(ReadText(folder_->app / "stub.args"), "--status\n2=6\n");
  EXPECT_EQ(folder_->UpdateKey("New Dll Verify"), 0);
  EXPECT_TRUE(watcher_.Shown().empty());
}

}  // namespace
