// The engine against processes other than its bridge: what another process posts or sends
// to the engine's window is not acted on, and an engine whose bridge is killed ends, its
// operation failed as any failed operation leaves it, and says so in its log, also when the
// bridge dies in the middle of an upload to a server that has stopped taking data.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>
#include <windows.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>
#include <tw_testing/corpus.h>
#include <tw_testing/peer.h>
#include <tw_testing/ui_driver.h>

#include "fileprep.h"
#include "ftp_fixture.h"
#include "publishing.h"
#include "tw/twpath.h"

namespace fs = std::filesystem;

__attribute__((constructor(101))) static void ChooseDesktop() { tw_testing::UseFreshDesktop("engine_peer"); }

namespace {

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class EnginePeer : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tw_testing::TestScratchDir("engine_peer");
    site_ = dir_ / "site";
    dest_ = dir_ / "live";
    fs::create_directories(site_);
    fs::create_directories(dest_);
    std::ofstream(site_ / "page.html") << "a page\n";
    config_ = (dir_ / "ploverz.cfg").string();
    std::string ini = (dir_ / "harbor.ini").string();
    auto put = [&](const char* section, const char* key, const std::string& value, const std::string& file) {
      WritePrivateProfileStringA(section, key, value.c_str(), file.c_str());
    };
    put("Engine", "Destination", dest_.string(), config_);
    put("Engine", "Log File", (dir_ / "engine.log").string(), config_);
    put(kKeySharedIniFileName.section, kKeySharedIniFileName.key, ini, config_);
    put(kKeySiteTotal.section, kKeySiteTotal.key, "1", ini);
    put(kKeyDirN.section, "Dir0", TwWindowsPath(site_.c_str()), ini);
  }
  std::string Log() { return ReadAll(dir_ / "engine.log"); }

  fs::path dir_, site_, dest_;
  std::string config_;
};

WORD g_status = 0;
int g_replies = 0;

LRESULT CALLBACK ReplyProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m != WM_COPYDATA) return DefWindowProcA(h, m, w, l);
  auto* cds = reinterpret_cast<COPYDATASTRUCT*>(l);
  if (!cds || cds->dwData != KindStatusReply || cds->cbData < 2) return FALSE;
  memcpy(&g_status, cds->lpData, 2);
  ++g_replies;
  return TRUE;
}

// This process as the engine's bridge: it starts the engine and owns the reply window.
TEST_F(EnginePeer, WhatAnotherProcessPostsOrSendsToTheEngineIsNotActedOn) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = ReplyProc;
  wc.lpszClassName = "EnginePeerReply";
  RegisterClassA(&wc);
  HWND reply = CreateWindowExA(0, wc.lpszClassName, "FPLOV32_TARGET", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                               nullptr, nullptr);
  ASSERT_NE(reply, nullptr);
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  std::string command = ENGINE_PROGRAM;
  ASSERT_TRUE(
      CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  ASSERT_EQ(WaitForInputIdle(pi.hProcess, 30000), 0u);
  HWND stub = nullptr;
  while ((stub = FindWindowExA(nullptr, stub, kStubWindowClass, kStubWindowTitle)) != nullptr) {
    DWORD owner = 0;
    if (GetWindowThreadProcessId(stub, &owner) && owner == pi.dwProcessId) break;
  }
  ASSERT_NE(stub, nullptr);
  const std::string s = tw_testing::HandleText(stub);

  EntryRequest request;
  memset(&request, 0, sizeof request);
  request.reserved = 1;
  snprintf(request.configPath, sizeof request.configPath, "%s", config_.c_str());
  const std::string handshake = tw_testing::Hex(&request, sizeof request);
  request.index = RequestTestSocket;
  const std::string test = tw_testing::Hex(&request, sizeof request);

  // Each is refused: the result is 0 (sent) and the engine lives on.
  const std::vector<std::vector<std::string>> hostile = {
      {"post", s, std::to_string(WM_APP + 1), "0", "0x7fff1234"},  // once taken as an address
      {"post", s, std::to_string(WM_APP + 1), "0", "1"},           // a key that may be in use
      {"send", s, std::to_string(WM_APP + 1), "0", "0x10"},
      {"post", s, std::to_string(WM_APP + 2), "0", "0"},
      {"copydata", s, "0", handshake, tw_testing::HandleText(reply)},  // a request, replies to our window
      {"copydata", s, "0", test, "0"},
      {"copydata", s, "8", handshake, "0"},
      {"send", s, std::to_string(WM_STUB_QUIT), "0", "0"},
      {"post", s, std::to_string(WM_CLOSE), "0", "0"},
  };
  for (const auto& args : hostile) {
    SCOPED_TRACE(args[0] + " " + args[2]);
    auto r = tw_testing::RunPeer(args);
    EXPECT_EQ(r.exitCode, 0);
    if (args[0] != "post") {
      EXPECT_EQ(r.value, 0);
    }
  }
  // The engine has taken what was posted once it answers its bridge: it still runs, it
  // answered none of the forged requests, and it ran no operation.
  COPYDATASTRUCT cds{KindEntryRequest, sizeof request, &request};
  memset(&request, 0, sizeof request);
  request.reserved = 1;
  snprintf(request.configPath, sizeof request.configPath, "%s", config_.c_str());
  EXPECT_EQ(SendMessageA(stub, WM_COPYDATA, reinterpret_cast<WPARAM>(reply), reinterpret_cast<LPARAM>(&cds)),
            1);
  EXPECT_EQ(g_replies, 1);
  EXPECT_EQ(g_status, StatusOk);
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the engine ended";
  EXPECT_EQ(Log().find("test:"), std::string::npos) << Log();

  // Posted, the quit comes after everything the peer posted: the engine has handled all of
  // it before it ends, and ends well.
  ASSERT_TRUE(PostMessageA(stub, WM_STUB_QUIT, 0, 0));
  ASSERT_EQ(WaitForSingleObject(pi.hProcess, 30000), WAIT_OBJECT_0);
  DWORD code = 99;
  GetExitCodeProcess(pi.hProcess, &code);
  EXPECT_EQ(code, 0u) << "a signal's exit code is 128 + its number";
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  DestroyWindow(reply);
}

struct GoneCase {
  const char* mode;
  const char* mark;  // the bridge is killed once this file is there
  const char* logged;
  bool stalledServer = false;  // the destination: an FTP server that stops reading uploads
};

class EngineBridgeGone : public EnginePeer, public ::testing::WithParamInterface<GoneCase> {};

TEST_P(EngineBridgeGone, TheEngineEndsAndSaysSo) {
  const GoneCase& c = GetParam();
  std::unique_ptr<engine_testing::FtpServer> server;
  if (c.stalledServer) {
    if (!engine_testing::FtpServerAvailable()) {
      if (tw_testing::RunningInCI()) FAIL() << "python3-pyftpdlib and python3-openssl are missing";
      GTEST_SKIP() << "python3-pyftpdlib or python3-openssl is not installed";
    }
    // A file far larger than what the sockets between engine and server hold: its upload
    // is still under way, waiting on the server, when the bridge is killed.
    std::ofstream(site_ / "big.bin", std::ios::binary) << std::string(8 << 20, 'x');
    server = std::make_unique<engine_testing::FtpServer>(
        dest_, std::vector<std::string>{"--stall-after", "65536"}, dir_);
    ASSERT_NE(server->port(), 0) << ReadAll(dir_ / "server.err");
    fs::path netrc = dir_ / "netrc";
    std::ofstream(netrc) << "machine 127.0.0.1\nlogin tester\npassword secret\n";
    fs::permissions(netrc, fs::perms::owner_read | fs::perms::owner_write);
    auto put = [&](const char* key, const std::string& value) {
      WritePrivateProfileStringA("Engine", key, value.c_str(), config_.c_str());
    };
    put("Destination", "ftp://127.0.0.1:" + std::to_string(server->port()) + "/");
    put("Plain FTP", "1");
    put("Netrc File", netrc.string());
  }
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION bridge{};
  auto quoted = [](const std::string& s) { return "\"" + s + "\""; };
  std::string command = quoted(FAKE_BRIDGE_PROGRAM) + " " + quoted(ENGINE_PROGRAM) + " " + quoted(config_) +
                        " " + c.mode + " " + quoted(dir_.string());
  ASSERT_TRUE(
      CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &bridge));
  bool marked = tw_testing::WaitUntil([&] { return fs::exists(dir_ / c.mark); }, 30000);
  DWORD engine = static_cast<DWORD>(atol(ReadAll(dir_ / "engine.pid").c_str()));
  HANDLE process = engine ? OpenProcess(SYNCHRONIZE, FALSE, engine) : nullptr;
  if (marked && std::string(c.mode) == "prep") {
    // While the engine waits for the bridge's notices, another process tells it the
    // preparation is done: it is not believed, and the engine goes on waiting.
    HWND notices = FindWindowA(nullptr, ("thplov notices " + std::to_string(engine) + ".1").c_str());
    EXPECT_NE(notices, nullptr);
    PrepNotice done;
    memset(&done, 0, sizeof done);
    done.code = NoticeComplete;
    done.percent = 100;
    done.value = PrepOk;
    auto r = tw_testing::RunPeer({"copydata", tw_testing::HandleText(notices), std::to_string(KindPrepNotice),
                                  tw_testing::Hex(&done, sizeof done)});
    EXPECT_EQ(r.exitCode, 0);
  }
  TerminateProcess(bridge.hProcess, 9);  // as kill -9
  WaitForSingleObject(bridge.hProcess, 30000);
  CloseHandle(bridge.hThread);
  CloseHandle(bridge.hProcess);
  ASSERT_TRUE(marked) << "the bridge never got to " << c.mark;
  ASSERT_NE(process, nullptr);
  bool ended = WaitForSingleObject(process, 60000) == WAIT_OBJECT_0;
  if (!ended) kill(static_cast<pid_t>(engine), SIGKILL);
  CloseHandle(process);
  EXPECT_TRUE(ended) << "the engine runs on without its bridge";
  std::string log = Log();
  EXPECT_NE(log.find(c.logged), std::string::npos) << log;
  EXPECT_NE(log.find("the bridge has gone (its process ended): the engine ends"), std::string::npos) << log;
  // As a failed update leaves it: nothing reached the destination (the partial upload is
  // taken away again), nothing was committed.
  EXPECT_TRUE(fs::is_empty(dest_)) << fs::begin(fs::directory_iterator(dest_))->path();
  EXPECT_FALSE(fs::exists(site_ / "_a_c_c_t.fin"));
}

INSTANTIATE_TEST_SUITE_P(Cases, EngineBridgeGone,
                         ::testing::Values(GoneCase{"idle", "ready", "thplov"},
                                           GoneCase{"prep", "prep",
                                                    "FAILED: the preparation of the site folder"},
                                           GoneCase{"send", "live/big.bin.thplov.part",
                                                    "FAILED: big.bin: the bridge has gone", true}),
                         [](const auto& info) { return std::string(info.param.mode); });

}  // namespace
