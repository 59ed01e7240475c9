// The bridge against other processes and windows: it talks only to the window of the stub
// process it started, takes replies and packing requests only from that process, and a
// stub that lives on without replying is given up on after the reply time limit.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "StubLog.h"
#include "fileprep.h"
#include "publishing.h"
#include "tw_testing/corpus.h"
#include "tw_testing/decoy_window.h"
#include "tw_testing/peer.h"
#include "tw_testing/ui_driver.h"

namespace fs = std::filesystem;

__attribute__((constructor(101))) static void ChooseDesktop() { tw_testing::UseFreshDesktop("bridge_peer"); }

namespace {

template <class F>
F Bind(HMODULE lib, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(lib, name)));
}

class BridgePeer : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    dir_ = tw_testing::ScratchDir("bridge_peer/" + name);
    config_ = (dir_ / "ploverz.cfg").string();
    lib_ = LoadLibraryA("PLOVERZ.DLL");
    ASSERT_NE(lib_, nullptr);
  }
  void TearDown() override {
    if (lib_) {
      EXPECT_TRUE(FreeLibrary(lib_));
    }
  }
  // The scripted stub (one word a line) and the reply time limit in seconds (0: none set).
  void UseStub(const std::vector<std::string>& words, int limitSeconds = 0) {
    std::ofstream script(dir_ / "stub.args");
    for (const auto& w : words) script << w << "\n";
    std::ofstream out(config_);
    out << "[General]\nShared Ini File Name=" << (dir_ / "harbor.ini").string() << "\n";
    if (limitSeconds) out << "Reply Time Limit=" << limitSeconds << "\n";
    out << "[Module Names]\nthplov=" << BRIDGE_TEST_STUB << " " << dir_.string() << "\n";
  }
  int Run(const char* name) {
    auto fn = Bind<PloverEntryPoint>(lib_, name);
    EXPECT_NE(fn, nullptr) << name;
    return fn ? fn(nullptr, "", "", 0, 0, nullptr, config_.c_str()) : -1;
  }
  std::vector<StubRecord> Log() { return ReadStubLog((dir_ / "stub.log").string()); }
  // The indexes of the requests the stub received, in order.
  std::string Indexes() {
    std::string s;
    for (const StubRecord& r : Log()) {
      if (r.header.event != EventRequest || r.data.size() < 2) continue;
      uint16_t index;
      memcpy(&index, r.data.data(), sizeof index);
      s += (s.empty() ? "" : " ") + std::to_string(index);
    }
    return s;
  }
  DWORD StubPid() {
    for (const StubRecord& r : Log())
      if (r.header.event == EventStarted && r.data.size() >= 4) {
        int32_t pid;
        memcpy(&pid, r.data.data(), sizeof pid);
        return static_cast<DWORD>(pid);
      }
    return 0;
  }
  bool Logged(uint32_t event) {
    for (const StubRecord& r : Log())
      if (r.header.event == event) return true;
    return false;
  }

  fs::path dir_;
  std::string config_;
  HMODULE lib_ = nullptr;
};

// A window of the stub's class and title that is not the started stub's: here one of this
// process, which the desktop's lookup would find first. It counts what reaches it.
std::atomic<int> g_decoyMessages{0};
LRESULT CALLBACK DecoyProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_COPYDATA || m == WM_STUB_QUIT) {
    ++g_decoyMessages;
    return TRUE;
  }
  return DefWindowProcA(h, m, w, l);
}

TEST_F(BridgePeer, AnotherWindowOfTheStubsClassAndTitleIsNeverTalkedTo) {
  tw_testing::DecoyWindow decoy(DecoyProc, kStubWindowClass, kStubWindowTitle, 0);
  ASSERT_NE(decoy.threadId(), 0u);
  UseStub({"--status", "7=1"}, 20);
  EXPECT_EQ(Run("TestSocket"), 1);
  EXPECT_EQ(Indexes(), "0 7 1");
  EXPECT_TRUE(Logged(EventQuit)) << "the quit goes to the started stub";
  EXPECT_EQ(g_decoyMessages.load(), 0);
  decoy.Stop();
}

TEST_F(BridgePeer, ForgedRepliesAndPackingRequestsFromAnotherProcessAreRefused) {
  // The stub never replies to the test request: the only status that comes is forged.
  UseStub({"--silent", "7"});
  std::promise<std::vector<tw_testing::PeerResult>> answers;
  std::thread forger([&] {
    std::vector<tw_testing::PeerResult> out;
    bool waiting = tw_testing::WaitUntil([&] { return Indexes() == "0 7"; }, 30000);
    HWND reply = FindWindowA(nullptr, "FPLOV32_TARGET");
    if (waiting && reply) {
      const std::string r = tw_testing::HandleText(reply);
      FilePrepBlock block;
      memset(&block, 0, sizeof block);
      block.blockSize = sizeof block;
      block.mode = ModeShortPath;
      out.push_back(tw_testing::RunPeer({"copydata", r, std::to_string(KindStatusReply), "0100", r}));
      out.push_back(tw_testing::RunPeer({"copydata", r, std::to_string(KindStatusReply), "0600", "0"}));
      out.push_back(tw_testing::RunPeer(
          {"copydata", r, std::to_string(KindPrepRequest), tw_testing::Hex(&block, sizeof block), r}));
    }
    answers.set_value(out);
    // The forgeries are answered; now the stub ends, which ends the wait with failure.
    HANDLE stub = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, StubPid());
    if (stub) {
      TerminateProcess(stub, 1);
      CloseHandle(stub);
    }
  });
  EXPECT_EQ(Run("TestSocket"), 0) << "a forged status was taken as the stub's";
  forger.join();
  auto got = answers.get_future().get();
  ASSERT_EQ(got.size(), 3u) << "the bridge never waited for the test request";
  for (const auto& r : got) {
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.value, 0) << "refused";
  }
}

TEST_F(BridgePeer, AStubThatLivesOnWithoutReplyingIsGivenUpOnAtTheLimit) {
  UseStub({"--silent", "7"}, 1);
  EXPECT_EQ(Run("TestSocket"), 0);
  // The end request and the quit still follow, and the stub ends.
  EXPECT_EQ(Indexes(), "0 7 1");
  EXPECT_TRUE(Logged(EventQuit));
}

}  // namespace
