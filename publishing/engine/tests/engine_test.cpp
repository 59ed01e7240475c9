// The engine as a host meets it: the host calls the bridge's exports, the bridge starts the
// engine and packs the site for it, the engine publishes to a folder. The destination is
// compared with the site folder by diff -r.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>
#include <windows.h>

#include <fcntl.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <thread>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Destination.h"
#include "DestinationSurvey.h"
#include "EngineSettings.h"
#include "Netrc.h"
#include "SiteArchive.h"
#include "ftp_fixture.h"
#include "publishing.h"
#include "tw/twpath.h"
#include "tw_testing/corpus.h"
#include "tw_testing/tools.h"
#include "tw_testing/ui_driver.h"

namespace fs = std::filesystem;
using engine_testing::FtpServer;
using engine_testing::FtpServerAvailable;

// The desktop is chosen at the first window call; the shared header's registrations make
// one while the program is initialised, so this comes first.
__attribute__((constructor(101))) static void ChooseDesktop() { tw_testing::UseFreshDesktop("engine"); }

namespace {

template <class F>
F Bind(HMODULE lib, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(lib, name)));
}

int Shell(const std::string& command) { return system(command.c_str()); }

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
}

class EngineTest : public ::testing::Test {
 public:
  void SetUp() override {
    dir_ = tw_testing::TestScratchDir("engine");
    site_ = dir_ / "site";
    dest_ = dir_ / "live";
    fs::create_directories(site_);
    config_ = (dir_ / "ploverz.cfg").string();
    ini_ = (dir_ / "harbor.ini").string();
    SetEngine("Destination", dest_.string());
    SetEngine("Log File", (dir_ / "engine.log").string());
    Write(kKeySharedIniFileName.section, kKeySharedIniFileName.key, ini_);
    Write(kKeyStubCommandLine.section, kKeyStubCommandLine.key, ENGINE_PROGRAM);
    WritePrivateProfileStringA(kKeySiteTotal.section, kKeySiteTotal.key, "1", ini_.c_str());
    WritePrivateProfileStringA(kKeyDirN.section, "Dir0", Win(site_).c_str(), ini_.c_str());
    lib_ = LoadLibraryA("PLOVERZ.DLL");
    ASSERT_NE(lib_, nullptr);
  }
  void TearDown() override {
    if (lib_) FreeLibrary(lib_);
  }

  static std::string Win(const fs::path& p) { return TwWindowsPath(p.c_str()); }
  void Write(const char* section, const char* key, const std::string& value) {
    WritePrivateProfileStringA(section, key, value.c_str(), config_.c_str());
  }
  void SetEngine(const char* key, const std::string& value) { Write("Engine", key, value); }

  int Run(const char* exportName) {
    auto fn = Bind<PloverEntryPoint>(lib_, exportName);
    EXPECT_NE(fn, nullptr);
    std::string text = Win(site_);
    return fn ? fn(nullptr, text.c_str(), text.c_str(), 0, 0, nullptr, config_.c_str()) : -1;
  }

  // A site of `files` files in a few folders, with sizes from 0 bytes to some kilobytes.
  void MakeSite(int files) {
    std::mt19937 rng(7);
    for (int i = 0; i < files; ++i) {
      fs::path p = site_ / ("folder" + std::to_string(i % 7)) / ("sub" + std::to_string(i % 3)) /
                   ("Page " + std::to_string(i) + ".html");
      std::string body(rng() % 5000, 'a');
      for (char& c : body) c = char('a' + rng() % 26);
      WriteFile(p, body);
    }
  }
  // Recursive compare, work files left out; "" when equal.
  std::string Diff(const fs::path& a, const fs::path& b) {
    std::string out = (dir_ / "diff.txt").string();
    int rc = Shell("diff -r -x '_a_c_c_t.*' '" + a.string() + "' '" + b.string() + "' > '" + out + "' 2>&1");
    return rc == 0 ? "" : ReadAll(out).substr(0, 2000) + "(diff " + std::to_string(rc) + ")";
  }
  std::string Log() { return ReadAll(dir_ / "engine.log"); }

  fs::path dir_, site_, dest_;
  std::string config_, ini_;
  HMODULE lib_ = nullptr;
};

// ---------------------------------------------------------------------------------------

TEST_F(EngineTest, PublishThenUpdateLeavesTheDestinationEqualToTheSite) {
  MakeSite(300);
  ASSERT_EQ(Run("PublishSite"), 1) << Log();
  EXPECT_EQ(Diff(site_, dest_), "");
  std::string committed = ReadAll(site_ / "_a_c_c_t.fin");
  ASSERT_FALSE(committed.empty());

  for (int i = 0; i < 10; ++i)
    WriteFile(site_ / "folder1" / "sub1" / ("Page " + std::to_string(i * 21 + 1) + ".html"),
              "changed " + std::to_string(i));
  int deleted = 0;
  for (const auto& e : fs::recursive_directory_iterator(site_ / "folder2"))
    if (e.is_regular_file() && deleted < 3) {
      fs::remove(e.path());
      ++deleted;
    }
  ASSERT_EQ(deleted, 3);
  WriteFile(site_ / "new" / "Added One.html", "one");
  WriteFile(site_ / "Added Two.txt", "two");
  ASSERT_EQ(Run("UpdateSite"), 1) << Log();
  EXPECT_EQ(Diff(site_, dest_), "");
  EXPECT_FALSE(fs::exists(site_ / "_a_c_c_t.tin")) << "the new list became the committed one";
  EXPECT_NE(ReadAll(site_ / "_a_c_c_t.fin"), committed);

  // Nothing changed: an update sends nothing and still succeeds.
  ASSERT_EQ(Run("UpdateSite"), 1) << Log();
  EXPECT_NE(Log().find("0 files sent, 0 deleted"), std::string::npos) << Log();
  EXPECT_EQ(Diff(site_, dest_), "");
}

// A destination that fails half-way: nothing is committed, nothing is deleted, the live
// copy of the file that could not go up is the old one, and the next update after the
// fault is cleared sends what is still missing.
struct Fault {
  const char* name;
  void (*make)(const fs::path& blocked);
  void (*clear)(const fs::path& blocked);
  bool liveFileStays;  // the fault leaves the live file where it was
};

class EngineFault : public EngineTest, public ::testing::WithParamInterface<Fault> {};

TEST_P(EngineFault, AFailedUpdateCommitsNothingAndTheNextOneCompletesIt) {
  MakeSite(40);
  ASSERT_EQ(Run("PublishSite"), 1) << Log();
  std::string committed = ReadAll(site_ / "_a_c_c_t.fin");
  fs::path blocked = dest_ / "folder3";
  std::string before = ReadAll(blocked / "sub0" / "Page 3.html");
  std::string otherBefore = ReadAll(dest_ / "folder0" / "sub0" / "Page 0.html");

  WriteFile(site_ / "folder3" / "sub0" / "Page 3.html", "new text");
  WriteFile(site_ / "folder0" / "sub0" / "Page 0.html", "new text too");
  fs::remove(site_ / "folder4" / "sub1" / "Page 4.html");
  GetParam().make(blocked / "sub0");
  EXPECT_EQ(Run("UpdateSite"), 0);
  EXPECT_NE(Log().find("FAILED: folder3/sub0/Page 3.html"), std::string::npos) << Log();
  EXPECT_EQ(ReadAll(site_ / "_a_c_c_t.fin"), committed) << "nothing was committed";
  EXPECT_TRUE(fs::exists(dest_ / "folder4" / "sub1" / "Page 4.html")) << "no deletion before every upload";
  EXPECT_EQ(ReadAll(dest_ / "folder0" / "sub0" / "Page 0.html"), otherBefore)
      << "no file of the run went live";
  for (const auto& e : fs::recursive_directory_iterator(dest_))
    EXPECT_EQ(e.path().filename().string().find(".thplov-"), std::string::npos) << e.path();
  GetParam().clear(blocked / "sub0");
  if (GetParam().liveFileStays) {
    EXPECT_EQ(ReadAll(blocked / "sub0" / "Page 3.html"), before) << "the live file is the old one";
  }

  ASSERT_EQ(Run("UpdateSite"), 1) << Log();
  EXPECT_EQ(Diff(site_, dest_), "");
}

const Fault kFaults[] = {
    {"read_only_folder", [](const fs::path& p) { chmod(p.c_str(), 0555); },
     [](const fs::path& p) { chmod(p.c_str(), 0755); }, true},
    {"folder_in_the_way",
     [](const fs::path& p) {
       fs::rename(p / "Page 3.html", p / "kept");
       fs::create_directories(p / "Page 3.html" / "inside");
     },
     [](const fs::path& p) {
       fs::remove_all(p / "Page 3.html");
       fs::rename(p / "kept", p / "Page 3.html");
     },
     false},
};
INSTANTIATE_TEST_SUITE_P(Faults, EngineFault, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------

// A site the preparation refuses: the log names the two names, or the limit and the
// figures, and nothing goes to the destination.
TEST_F(EngineTest, ARefusedSiteIsNamedInTheLog) {
  struct Case {
    const char* name;
    void (*make)(const fs::path& site);
    const char* logged;
  };
  const Case cases[] = {
      {"case twins",
       [](const fs::path& s) {
         WriteFile(s / "Docs" / "Index.html", "a");
         WriteFile(s / "Docs" / "index.HTML", "b");
       },
       "ended with 111: two names differ only in case: Docs/"},
      {"too many files",
       [](const fs::path& s) {
         for (int i = 0; i < 1001; ++i) WriteFile(s / ("f" + std::to_string(i) + ".txt"), "x");
       },
       "ended with 107: more than 1000 files, the most a site may hold (the next was f"},
      {"too many bytes",
       [](const fs::path& s) {
         WriteFile(s / "big.bin", "");
         fs::resize_file(s / "big.bin", 100000001);
       },
       "ended with 107: at least 100000001 bytes, more than the 100000000 a site may hold (at big.bin, "
       "100000001 bytes, after 0 files of 0 bytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(site_);
    fs::create_directories(site_);
    c.make(site_);
    EXPECT_EQ(Run("PublishSite"), 0);
    EXPECT_NE(Log().find(c.logged), std::string::npos) << Log();
    EXPECT_FALSE(fs::exists(dest_)) << "nothing was sent";
  }
}

TEST_F(EngineTest, TrialPublishesTheWholeSiteIntoTrialAndCommitsNothing) {
  MakeSite(20);
  ASSERT_EQ(Run("TrialPublish"), 1) << Log();
  EXPECT_EQ(Diff(site_, dest_ / "trial"), "");
  EXPECT_FALSE(fs::exists(site_ / "_a_c_c_t.fin"));
}

struct SocketCase {
  const char* name;
  int expected;
  void (*arrange)(EngineTest&, const fs::path& dest);
};

class EngineSocket : public EngineTest, public ::testing::WithParamInterface<SocketCase> {
 public:
  using EngineTest::SetEngine;
};

TEST_P(EngineSocket, TestSocketSaysWhetherTheDestinationCanBeWritten) {
  GetParam().arrange(*this, dest_);
  EXPECT_EQ(Run("TestSocket"), GetParam().expected) << Log();
  EXPECT_FALSE(fs::exists(dest_ / ".thplov-probe"));
}

const SocketCase kSocketCases[] = {
    {"writable_folder", 1, [](EngineTest&, const fs::path& d) { fs::create_directories(d); }},
    {"missing_folder_is_made", 1, [](EngineTest&, const fs::path&) {}},
    {"read_only_folder", 0,
     [](EngineTest&, const fs::path& d) {
       fs::create_directories(d);
       chmod(d.c_str(), 0555);
     }},
    {"no_destination", 0,
     [](EngineTest& t, const fs::path&) { static_cast<EngineSocket&>(t).SetEngine("Destination", ""); }},
    {"unknown_kind", 0,
     [](EngineTest& t, const fs::path&) {
       static_cast<EngineSocket&>(t).SetEngine("Destination", "gopher://x/");
     }},
    {"ftp_server_not_listening", 0,
     [](EngineTest& t, const fs::path&) {
       static_cast<EngineSocket&>(t).SetEngine("Destination", "ftp://127.0.0.1:1/x");
     }},
    {"sftp_server_not_listening", 0,
     [](EngineTest& t, const fs::path&) {
       WriteFile(t.dir_ / "known_hosts", "");
       static_cast<EngineSocket&>(t).SetEngine("Known Hosts", (t.dir_ / "known_hosts").string());
       static_cast<EngineSocket&>(t).SetEngine("Destination", "sftp://127.0.0.1:1/x");
     }},
    {"sftp_without_known_hosts", 0,
     [](EngineTest& t, const fs::path&) {
       static_cast<EngineSocket&>(t).SetEngine("Known Hosts", (t.dir_ / "no-such-file").string());
       static_cast<EngineSocket&>(t).SetEngine("Destination", "sftp://127.0.0.1:1/x");
     }},
    {"password_in_url", 0,
     [](EngineTest& t, const fs::path&) {
       static_cast<EngineSocket&>(t).SetEngine("Destination", "ftp://user:secret@127.0.0.1:1/");
     }},
};
INSTANTIATE_TEST_SUITE_P(Cases, EngineSocket, ::testing::ValuesIn(kSocketCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A folder destination must be a full path: a relative one would be taken from the folder
// the engine runs in (the application folder) and publish the site into it.
TEST_F(EngineTest, ARelativeDestinationIsRefusedWithItsName) {
  MakeSite(3);
  const char* const relatives[] = {"nowhere", "file://nowhere", "sub\\dir", "..\\up", "C:here"};
  fs::path cwd = fs::current_path();
  for (const char* d : relatives) {
    SCOPED_TRACE(d);
    SetEngine("Destination", d);
    EXPECT_EQ(Run("PublishSite"), 0) << Log();
    EXPECT_NE(Log().find(std::string("\"") + d + "\" is not a full path"), std::string::npos) << Log();
  }
  EXPECT_FALSE(fs::exists(cwd / "nowhere"));
  EXPECT_FALSE(fs::exists(cwd / "sub"));
  EXPECT_FALSE(fs::exists(cwd / "here"));
  EXPECT_FALSE(fs::exists(site_ / "_a_c_c_t.fin")) << "nothing was committed";
  // The forms of a full path still publish.
  for (const std::string& d : {dest_.string(), "file://" + dest_.string(), Win(dest_)}) {
    SCOPED_TRACE(d);
    fs::remove_all(dest_);
    fs::remove(site_ / "_a_c_c_t.fin");
    SetEngine("Destination", d);
    ASSERT_EQ(Run("PublishSite"), 1) << Log();
    EXPECT_EQ(Diff(site_, dest_), "");
  }
}

TEST_F(EngineTest, PasswordsNeverReachTheLog) {
  SetEngine("Destination", "ftp://user:secret@127.0.0.1:1/");
  EXPECT_EQ(Run("TestSocket"), 0);
  EXPECT_EQ(Log().find("secret"), std::string::npos) << Log();
}

TEST_F(EngineTest, AccountFileIsWrittenAndRemoved) {
  ASSERT_EQ(Run("UpdateAccount"), 1) << Log();
  std::string account = ReadAll(dest_ / "thplov-account.txt");
  EXPECT_NE(account.find("site folder: " + Win(site_)), std::string::npos) << account;
  ASSERT_EQ(Run("CloseAccount"), 1) << Log();
  EXPECT_FALSE(fs::exists(dest_ / "thplov-account.txt"));
  EXPECT_EQ(Run("CloseAccount"), 1) << "closing a closed account";
}

TEST_F(EngineTest, ComponentUpdateIsAskedForOnceAndConfirmedAfterASuccessfulRun) {
  WriteFile(dir_ / "components" / "extra.dat", "v2");
  ASSERT_EQ(Shell(std::string(ENGINE_PROGRAM) + " --leave-components '" + (dir_ / "components").string() +
                  "' --config '" + config_ + "' > /dev/null"),
            0);
  WritePrivateProfileStringA(kSectionUpdateDll, kKeyNewDllVerify.key, "2", ini_.c_str());
  EXPECT_EQ(Run("TestSocket"), 6);
  EXPECT_EQ(ReadAll(dir_ / "newdll" / "extra.dat"), "v2");
  EXPECT_EQ(GetPrivateProfileIntA(kSectionUpdateDll, kKeyNewDllVerify.key, -1, ini_.c_str()), 2);
  fs::rename(dir_ / "newdll" / "extra.dat", dir_ / "extra.dat");  // as the launcher installs it
  EXPECT_EQ(Run("TestSocket"), 1) << Log();
  EXPECT_EQ(GetPrivateProfileIntA(kSectionUpdateDll, kKeyNewDllVerify.key, -1, ini_.c_str()), 0);
  EXPECT_EQ(Run("TestSocket"), 1) << "asked for once";
}

// An installation that was undone before the run (its moves were cut short and rolled
// back) leaves the old file where the new one should be: the launcher still waits for a
// confirmation, but the engine gives none for components that are not there.
TEST_F(EngineTest, ComponentsThatAreNotInPlaceAreNeverConfirmed) {
  WriteFile(dir_ / "extra.dat", "v1");
  WriteFile(dir_ / "components" / "extra.dat", "v2");
  ASSERT_EQ(Shell(std::string(ENGINE_PROGRAM) + " --leave-components '" + (dir_ / "components").string() +
                  "' --config '" + config_ + "' > /dev/null"),
            0);
  EXPECT_EQ(Run("TestSocket"), 6);
  WritePrivateProfileStringA(kSectionUpdateDll, kKeyNewDllVerify.key, "2", ini_.c_str());
  EXPECT_EQ(Run("TestSocket"), 1) << Log();
  EXPECT_EQ(Log().find("are confirmed"), std::string::npos) << Log();
  EXPECT_NE(Log().find("the new components are not in use"), std::string::npos) << Log();
  EXPECT_EQ(GetPrivateProfileIntA(kSectionUpdateDll, kKeyNewDllVerify.key, -1, ini_.c_str()), 2)
      << "the launcher's own key is left to it";
  EXPECT_EQ(GetPrivateProfileIntA("Engine", "Components Pending", -1, config_.c_str()), -1);
}

// The level of the site archive comes from the engine's setting: 0 when it is absent or
// not a level of 0 to 9.
TEST_F(EngineTest, TheZipLevelSettingTakesLevelsOnly) {
  const std::pair<const char*, int> cases[] = {{nullptr, 0}, {"0", 0},  {"1", 1},    {"6", 6}, {"9", 9},
                                               {"12", 0},    {"-3", 0}, {"fast", 0}, {"", 0}};
  for (const auto& [setting, level] : cases) {
    WritePrivateProfileStringA("Engine", "Zip Level", setting, config_.c_str());
    EXPECT_EQ(ReadEngineSettings(config_).zipLevel, level) << (setting ? setting : "(none)");
  }
}

// The archive the engine asks for is packed at that level: stored by default, deflated at
// 1; the destination is the site either way.
TEST_F(EngineTest, TheArchiveIsPackedAtTheSettingsLevel) {
  TW_REQUIRE_TOOL("zipinfo");
  MakeSite(20);
  fs::path archive = site_ / "_a_c_c_t.zip";
  for (const auto& [setting, method] : {std::pair<const char*, const char*>{nullptr, "stor"}, {"1", "def"}}) {
    SCOPED_TRACE(setting ? setting : "(none)");
    WritePrivateProfileStringA("Engine", "Zip Level", setting, config_.c_str());
    // A destination that refuses the files (a file where a folder must go) keeps the archive
    // for a look at it.
    fs::remove_all(dest_);
    WriteFile(dest_ / "folder0", "in the way");
    EXPECT_EQ(Run("PublishSite"), 0) << Log();
    std::string out = (dir_ / "zipinfo.txt").string();
    ASSERT_EQ(Shell("zipinfo '" + archive.string() + "' > '" + out + "'"), 0);
    std::istringstream lines(ReadAll(out));
    int entries = 0, others = 0;
    for (std::string line; std::getline(lines, line);) {
      if (line.find(".html") == std::string::npos) continue;
      ++entries;
      // Deflated entries show as defN or defF (fast), by who deflated them.
      if (line.find(std::string(" ") + method) == std::string::npos) ++others;
    }
    EXPECT_EQ(entries, 20);
    EXPECT_EQ(others, 0) << ReadAll(out).substr(0, 1500);
    // Once every file is in place the archive has served and is gone.
    fs::remove_all(dest_);
    ASSERT_EQ(Run("PublishSite"), 1) << Log();
    EXPECT_EQ(Diff(site_, dest_), "");
    EXPECT_FALSE(fs::exists(archive));
  }
}

TEST_F(EngineTest, HelpNamesTheOptionsAndSettings) {
  std::string out = (dir_ / "help.txt").string();
  ASSERT_EQ(Shell(std::string(ENGINE_PROGRAM) + " --help > '" + out + "'"), 0);
  std::string help = ReadAll(out);
  for (const char* word :
       {"--leave-components", "Destination", "Log File", "Plain FTP", "Netrc File", "Zip Level"})
    EXPECT_NE(help.find(word), std::string::npos) << word;
  EXPECT_NE(Shell(std::string(ENGINE_PROGRAM) + " --bogus 2> /dev/null"), 0);
}

// ---------------------------------------------------------------------------------------
// FTP: the same against a local server (Debian's pyftpdlib, with pyOpenSSL for TLS).

class EngineFtp : public EngineTest {
 public:
  void SetUp() override {
    if (!FtpServerAvailable()) {
      if (tw_testing::RunningInCI()) FAIL() << "python3-pyftpdlib and python3-openssl are missing";
      GTEST_SKIP() << "python3-pyftpdlib or python3-openssl is not installed";
    }
    EngineTest::SetUp();
    root_ = dir_ / "ftproot";
    cert_ = dir_ / "cert.pem";
    key_ = dir_ / "key.pem";
    ASSERT_EQ(Shell("openssl req -x509 -newkey rsa:2048 -nodes -keyout '" + key_.string() + "' -out '" +
                    cert_.string() +
                    "' -days 2 -subj /CN=localhost -addext "
                    "'subjectAltName=DNS:localhost,IP:127.0.0.1' > /dev/null 2>&1"),
              0);
    // The password lives in a netrc file of the owner's only.
    fs::path netrc = dir_ / "netrc";
    WriteFile(netrc, "machine 127.0.0.1\nlogin tester\npassword secret\n");
    chmod(netrc.c_str(), 0600);
    SetEngine("Netrc File", netrc.string());
    SetEngine("CA File", cert_.string());
  }
  std::unique_ptr<FtpServer> Start(bool tls, std::vector<std::string> extra = {}) {
    if (tls) extra.insert(extra.begin(), {"--tls", cert_.string(), key_.string()});
    auto server = std::make_unique<FtpServer>(root_, extra, dir_);
    EXPECT_NE(server->port(), 0) << ReadAll(dir_ / "server.err");
    SetEngine("Destination", "ftp://127.0.0.1:" + std::to_string(server->port()) + "/www/site");
    return server;
  }
  // Names of temporary uploads left on the server.
  std::string Leftovers() {
    std::string found;
    if (!fs::exists(root_)) return found;
    for (const auto& e : fs::recursive_directory_iterator(root_))
      if (e.path().filename().string().find(".part") != std::string::npos) found += e.path().string() + " ";
    return found;
  }

  fs::path root_, cert_, key_;
};

TEST_F(EngineFtp, PublishAndUpdateOverExplicitTls) {
  auto server = Start(true);
  MakeSite(60);
  ASSERT_EQ(Run("PublishSite"), 1) << Log();
  EXPECT_EQ(Diff(site_, root_ / "www" / "site"), "");
  WriteFile(site_ / "folder1" / "sub1" / "Page 1.html", "changed");
  fs::remove(site_ / "folder2" / "sub2" / "Page 2.html");
  WriteFile(site_ / "New Folder" / "Added.html", "added");
  ASSERT_EQ(Run("UpdateSite"), 1) << Log();
  EXPECT_EQ(Diff(site_, root_ / "www" / "site"), "");
  EXPECT_EQ(Leftovers(), "");
  EXPECT_EQ(Run("TestSocket"), 1) << Log();
  EXPECT_EQ(Log().find("secret"), std::string::npos);
}

TEST_F(EngineFtp, PlainFtpOnlyWhenTheSettingSaysSo) {
  auto server = Start(false);
  MakeSite(5);
  EXPECT_EQ(Run("TestSocket"), 0) << "a server without TLS is not used unasked";
  EXPECT_NE(Log().find("FAILED"), std::string::npos);
  SetEngine("Plain FTP", "1");
  ASSERT_EQ(Run("PublishSite"), 1) << Log();
  EXPECT_EQ(Diff(site_, root_ / "www" / "site"), "");
}

TEST_F(EngineFtp, CredentialsAndTrustAreChecked) {
  auto server = Start(true);
  struct Case {
    const char* name;
    void (*arrange)(EngineFtp&);
  };
  const Case cases[] = {
      {"netrc readable by others", [](EngineFtp& t) { chmod((t.dir_ / "netrc").c_str(), 0644); }},
      {"wrong password",
       [](EngineFtp& t) {
         WriteFile(t.dir_ / "netrc", "machine 127.0.0.1\nlogin tester\npassword wrong\n");
         chmod((t.dir_ / "netrc").c_str(), 0600);
       }},
      {"certificate not trusted", [](EngineFtp& t) { t.SetEngine("CA File", ""); }},
      {"netrc in the site folder",
       [](EngineFtp& t) {
         WriteFile(t.site_ / "netrc", "machine 127.0.0.1\nlogin tester\npassword secret\n");
         chmod((t.site_ / "netrc").c_str(), 0600);
         t.SetEngine("Netrc File", (t.site_ / "netrc").string());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path netrc = dir_ / "netrc";
    WriteFile(netrc, "machine 127.0.0.1\nlogin tester\npassword secret\n");
    chmod(netrc.c_str(), 0600);
    SetEngine("CA File", cert_.string());
    SetEngine("Netrc File", netrc.string());
    c.arrange(*this);
    EXPECT_EQ(Run("TestSocket"), 0) << Log();
  }
  EXPECT_EQ(Log().find("secret"), std::string::npos);
}

// The "User" setting picks the login of the netrc file, whichever entry of the host it is.
TEST_F(EngineFtp, TheUserSettingTakesItsPasswordFromTheNetrcFile) {
  auto server = Start(true);
  MakeSite(5);
  fs::path netrc = dir_ / "netrc";
  WriteFile(netrc,
            "machine 127.0.0.1\nlogin someone\npassword other\n"
            "machine 127.0.0.1 login tester password secret\n");
  chmod(netrc.c_str(), 0600);
  SetEngine("User", "tester");
  ASSERT_EQ(Run("PublishSite"), 1) << Log();
  EXPECT_EQ(Diff(site_, root_ / "www" / "site"), "");
  // A user the file has no password for is not let in with another's.
  SetEngine("User", "nobody");
  EXPECT_EQ(Run("TestSocket"), 0) << Log();
  SetEngine("User", "someone");
  EXPECT_EQ(Run("TestSocket"), 0) << Log();
  EXPECT_EQ(Log().find("secret"), std::string::npos);
}

// The netrc file is checked the same way whether the setting names it or it is ~/.netrc:
// it must be this user's own file, readable by no one else; the log names the file.
TEST_F(EngineFtp, TheNetrcFileMustBeTheUsersOwnWhereverItIs) {
  auto server = Start(true);
  fs::path home = dir_ / "home";
  fs::create_directories(home);
  const char* oldHome = getenv("HOME");
  const std::string savedHome = oldHome ? oldHome : "";
  setenv("HOME", home.c_str(), 1);
  struct Restore {
    std::string home;
    bool had;
    ~Restore() { had ? setenv("HOME", home.c_str(), 1) : unsetenv("HOME"); }
  } restore{savedHome, oldHome != nullptr};

  const bool root = geteuid() == 0;  // only root can give a file to another user
  struct Case {
    const char* name;
    bool named;  // the setting names the file, else ~/.netrc
    mode_t mode;
    bool otherOwner;
    bool link;  // the name is a link to the file
    int expected;
    const char* message;
  };
  const Case cases[] = {
      {"own file", false, 0600, false, false, 1, nullptr},
      {"own file, named", true, 0600, false, false, 1, nullptr},
      {"link to an own file", false, 0600, false, true, 1, nullptr},
      {"readable by others", false, 0644, false, false, 0, "can be read or written by others"},
      {"readable by the group, named", true, 0640, false, false, 0, "can be read or written by others"},
      {"another user's file", false, 0600, true, false, 0, "belongs to another user"},
      {"link to another user's file", false, 0600, true, true, 0, "is a link to a file of another user"},
      {"link to another user's file, named", true, 0600, true, true, 0,
       "is a link to a file of another user"},
  };
  for (const Case& c : cases) {
    if (c.otherOwner && !root) continue;
    SCOPED_TRACE(c.name);
    fs::remove(home / ".netrc");
    fs::remove(dir_ / "netrc");
    fs::path file = c.link ? dir_ / "netrc.target" : (c.named ? dir_ / "netrc" : home / ".netrc");
    fs::path name = c.named ? dir_ / "netrc" : home / ".netrc";
    fs::remove(file);
    WriteFile(file, "machine 127.0.0.1\nlogin tester\npassword secret\n");
    chmod(file.c_str(), c.mode);
    if (c.otherOwner) {
      ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
    }
    if (c.link) fs::create_symlink(file, name);
    SetEngine("Netrc File", c.named ? name.string() : "");
    EXPECT_EQ(Run("TestSocket"), c.expected) << Log();
    if (c.message) {
      const std::string log = Log();
      const std::string last = log.substr(std::min(log.size(), log.rfind("FAILED")));
      EXPECT_NE(last.find("the netrc file " + name.string() + " " + c.message), std::string::npos) << log;
    }
  }
  // A named file must be there; without ~/.netrc there is no password, and no other file
  // stands in for it.
  fs::remove(home / ".netrc");
  SetEngine("Netrc File", (dir_ / "missing").string());
  EXPECT_EQ(Run("TestSocket"), 0) << Log();
  EXPECT_NE(Log().find("the netrc file " + (dir_ / "missing").string() + " cannot be read"),
            std::string::npos);
  SetEngine("Netrc File", "");
  EXPECT_EQ(Run("TestSocket"), 0) << Log();
  EXPECT_EQ(Log().find("secret"), std::string::npos);
}

TEST_F(EngineFtp, AConnectionCutInTheMiddleOfAFileLeavesTheLiveFileAndCommitsNothing) {
  MakeSite(10);
  {
    auto server = Start(true);
    ASSERT_EQ(Run("PublishSite"), 1) << Log();
  }
  std::string committed = ReadAll(site_ / "_a_c_c_t.fin");
  fs::path live = root_ / "www" / "site" / "folder0" / "sub0" / "Page 0.html";
  std::string before = ReadAll(live);
  fs::path other = root_ / "www" / "site" / "folder1" / "sub1" / "Page 1.html";
  std::string otherBefore = ReadAll(other);
  std::string big(3000000, 'b');
  WriteFile(site_ / "folder0" / "sub0" / "Page 0.html", big);
  WriteFile(site_ / "folder1" / "sub1" / "Page 1.html", "small change");
  {
    auto server = Start(true, {"--drop-after", "100000"});
    EXPECT_EQ(Run("UpdateSite"), 0) << Log();
  }
  EXPECT_NE(Log().find("retrying folder0/sub0/Page 0.html (try 3 of 3)"), std::string::npos)
      << "a cut connection is tried again, a bounded number of times" << Log();
  EXPECT_EQ(Log().find("(try 4 of"), std::string::npos) << Log();
  EXPECT_EQ(ReadAll(live), before) << "the live file is the old one";
  EXPECT_EQ(ReadAll(other), otherBefore) << "no file of the failed run went live";
  EXPECT_EQ(Leftovers(), "");
  EXPECT_EQ(ReadAll(site_ / "_a_c_c_t.fin"), committed) << "nothing was committed";
  {
    auto server = Start(true);
    ASSERT_EQ(Run("UpdateSite"), 1) << Log();
  }
  EXPECT_EQ(Diff(site_, root_ / "www" / "site"), "");
  EXPECT_EQ(Leftovers(), "");
}

TEST_F(EngineFtp, AConnectionCutOnceIsRetriedAndTheUpdateCompletes) {
  MakeSite(10);
  {
    auto server = Start(true);
    ASSERT_EQ(Run("PublishSite"), 1) << Log();
  }
  WriteFile(site_ / "folder0" / "sub0" / "Page 0.html", std::string(3000000, 'c'));
  {
    auto server = Start(true, {"--drop-after", "100000", "--once"});
    ASSERT_EQ(Run("UpdateSite"), 1) << Log();
  }
  EXPECT_NE(Log().find("retrying folder0/sub0/Page 0.html (try 2 of 3) after: upload failed"),
            std::string::npos)
      << Log();
  EXPECT_EQ(Log().find("(try 3 of"), std::string::npos) << Log();
  EXPECT_EQ(Diff(site_, root_ / "www" / "site"), "");
  EXPECT_EQ(Leftovers(), "");
}

// A port of the loopback interface that nothing listens on.
int FreePort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  bind(s, (sockaddr*)&a, sizeof a);
  getsockname(s, (sockaddr*)&a, &n);
  close(s);
  return ntohs(a.sin_port);
}

// Servers whose listings differ from the common one: one that takes the options of
// "LIST -a" for a name and lists nothing (the engine asks for the plain listing), and one
// that lists in the DOS form. Deletions and renames in letter case reach both.
TEST_F(EngineFtp, DeletionsAndCaseRenamesWorkWithOtherListings) {
  for (const char* option : {"--no-list-options", "--dos-listing"}) {
    SCOPED_TRACE(option);
    fs::remove_all(site_);
    fs::remove_all(root_);
    auto server = Start(true, {option});
    WriteFile(site_ / "Big Docs" / "a.html", "a");
    WriteFile(site_ / "Big Docs" / "b.html", "b");
    WriteFile(site_ / "Index.HTML", "index");
    ASSERT_EQ(Run("PublishSite"), 1) << Log();
    fs::remove(site_ / "Big Docs" / "a.html");
    fs::rename(site_ / "Index.HTML", site_ / "index.html");
    ASSERT_EQ(Run("UpdateSite"), 1) << Log();
    EXPECT_NE(Log().rfind("update done: 1 files sent, 1 deleted, 1 old spellings removed"), std::string::npos)
        << Log();
    EXPECT_EQ(Diff(site_, root_ / "www" / "site"), "");
  }
}

// A server that folds case, as Windows servers do, keeps a file's spelling when the file is
// replaced: a change of case only is made there by a rename, and the next update finds the
// site's spelling and sends nothing.
TEST_F(EngineFtp, ACaseOnlyRenameOnAServerThatFoldsCaseIsMadeThereOnce) {
  auto server = Start(true, {"--fold-case"});
  WriteFile(site_ / "Docs" / "index.html", "index");
  WriteFile(site_ / "Docs" / "notes.txt", "notes");
  WriteFile(site_ / "plain.txt", "plain");
  ASSERT_EQ(Run("PublishSite"), 1) << Log();
  fs::rename(site_ / "Docs" / "index.html", site_ / "Docs" / "Index.html");  // the same bytes
  fs::remove(site_ / "Docs" / "notes.txt");
  WriteFile(site_ / "Docs" / "NOTES.txt", "new notes");  // and new bytes
  auto lastDone = [&] {
    const std::string log = Log();
    const size_t at = log.rfind("update done: ");
    return at == std::string::npos ? log : log.substr(at, log.find('\n', at) - at);
  };
  ASSERT_EQ(Run("UpdateSite"), 1) << Log();
  EXPECT_EQ(lastDone(), "update done: 1 files sent, 0 deleted, 2 renamed to the site's spelling");
  EXPECT_EQ(Diff(site_, root_ / "www" / "site"), "");
  ASSERT_EQ(Run("UpdateSite"), 1) << Log();
  EXPECT_EQ(lastDone(), "update done: 0 files sent, 0 deleted");
  EXPECT_EQ(Diff(site_, root_ / "www" / "site"), "");
  EXPECT_EQ(Leftovers(), "");
}

// ---------------------------------------------------------------------------------------
// SFTP: the same against a private sshd of Debian's openssh-server, with a key of the test.

class EngineSftp : public EngineTest {
 public:
  void SetUp() override {
    if (access("/usr/sbin/sshd", X_OK) != 0) {
      if (tw_testing::RunningInCI()) FAIL() << "openssh-server is missing";
      GTEST_SKIP() << "openssh-server is not installed";
    }
    EngineTest::SetUp();
    root_ = dir_ / "sftproot";
    fs::create_directories(root_);
    std::string d = dir_.string();
    ASSERT_EQ(
        Shell("ssh-keygen -q -t ecdsa -N '' -f '" + d + "/hostkey' && ssh-keygen -q -t ecdsa -N '' -f '" + d +
              "/userkey' && cp '" + d + "/userkey.pub' '" + d + "/authorized'"),
        0);
    mkdir("/run/sshd", 0755);  // the privilege separation folder sshd wants
    port_ = FreePort();
    WriteFile(dir_ / "sshd_config", "Port " + std::to_string(port_) + "\nListenAddress 127.0.0.1\nHostKey " +
                                        d + "/hostkey\nPidFile " + d + "/sshd.pid\nAuthorizedKeysFile " + d +
                                        "/authorized\nStrictModes no\nUsePAM no\nPasswordAuthentication no\n"
                                        "KbdInteractiveAuthentication no\nPermitRootLogin prohibit-password\n"
                                        "Subsystem sftp internal-sftp\n");
    pid_ = fork();
    if (pid_ == 0) {
      for (int fd = 3; fd < 1024; ++fd) close(fd);
      int log = open((d + "/sshd.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(log, 2);
      execl("/usr/sbin/sshd", "/usr/sbin/sshd", "-D", "-e", "-f", (d + "/sshd_config").c_str(),
            (char*)nullptr);
      _exit(127);
    }
    ASSERT_TRUE(tw_testing::WaitUntil(
        [&] { return ReadAll(dir_ / "sshd.log").find("listening") != std::string::npos; }, 10000))
        << ReadAll(dir_ / "sshd.log");
    std::string hostKey = ReadAll(dir_ / "hostkey.pub");
    hostKey = hostKey.substr(0, hostKey.find(' ', hostKey.find(' ') + 1));
    WriteFile(dir_ / "known_hosts", "[127.0.0.1]:" + std::to_string(port_) + " " + hostKey + "\n");
    struct passwd* pw = getpwuid(getuid());
    SetEngine("User", pw ? pw->pw_name : "root");
    SetEngine("Key File", d + "/userkey");
    SetEngine("Known Hosts", d + "/known_hosts");
    SetEngine("Destination", "sftp://127.0.0.1:" + std::to_string(port_) + root_.string());
  }
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    EngineTest::TearDown();
  }

  fs::path root_;
  int port_ = 0;
  pid_t pid_ = -1;
};

TEST_F(EngineSftp, PublishAndUpdate) {
  MakeSite(30);
  ASSERT_EQ(Run("PublishSite"), 1) << Log();
  EXPECT_EQ(Diff(site_, root_), "");
  WriteFile(site_ / "folder1" / "sub1" / "Page 1.html", "changed");
  fs::remove(site_ / "folder2" / "sub2" / "Page 2.html");
  WriteFile(site_ / "New Folder" / "Added.html", "added");
  ASSERT_EQ(Run("UpdateSite"), 1) << Log();
  EXPECT_EQ(Diff(site_, root_), "");
  for (const auto& e : fs::recursive_directory_iterator(root_))
    EXPECT_EQ(e.path().string().find(".thplov."), std::string::npos) << e.path();
}

TEST_F(EngineSftp, AServerWithAnotherKeyIsRefused) {
  ASSERT_EQ(Shell("ssh-keygen -q -t ecdsa -N '' -f '" + (dir_ / "otherkey").string() + "'"), 0);
  std::string other = ReadAll(dir_ / "otherkey.pub");
  other = other.substr(0, other.find(' ', other.find(' ') + 1));
  WriteFile(dir_ / "known_hosts", "[127.0.0.1]:" + std::to_string(port_) + " " + other + "\n");
  EXPECT_EQ(Run("TestSocket"), 0) << Log();
  WriteFile(dir_ / "known_hosts", "");
  EXPECT_EQ(Run("TestSocket"), 0) << "an unknown server" << Log();
  EXPECT_TRUE(fs::is_empty(root_));
}

// ---------------------------------------------------------------------------------------
// What the engine reads from the site folder is treated as outside input.

TEST(EngineInput, RelativePathsAreCheckedComponentByComponent) {
  const std::pair<const char*, bool> cases[] = {
      {"a.html", true},       {"a/b/c.html", true}, {"a b/c d.html", true}, {"", false},
      {"/etc/passwd", false}, {"../x", false},      {"a/../../x", false},   {"a//b", false},
      {"a/./b", false},       {"a\\b", false},      {"c:x", false},         {"a/\x01", false},
      {"a/", false},          {"..", false},
  };
  for (auto& [path, safe] : cases) EXPECT_EQ(SafeRelativePath(path), safe) << path;
}

// The login of a server from a netrc file: the user's own entry or none, never another
// login's password.
TEST(EngineInput, TheNetrcEntryIsTheHostsAndTheUsers) {
  const std::string file =
      "machine other.example login tester password elsewhere\n"
      "default login guest password guestpw\n"
      "machine Ftp.Example.org\n  login first\n  account acct\n  password one\n"
      "machine ftp.example.org login tester password \"two words \\\" quoted\"\n"
      "macdef init\nmachine ftp.example.org login macro password no\n\n"
      "machine ftp.example.org login last password three\n";
  struct Case {
    const char* host;
    const char* user;
    bool found;
    const char* login;
    const char* password;
  };
  const Case cases[] = {
      {"ftp.example.org", "", true, "first", "one"},  // the host's first entry, any case
      {"FTP.EXAMPLE.ORG", "tester", true, "tester", "two words \" quoted"},
      {"ftp.example.org", "last", true, "last", "three"},
      {"ftp.example.org", "macro", false, "", ""},        // inside a macro: no entry
      {"ftp.example.org", "nobody", false, "", ""},       // no entry of another login stands in
      {"unknown.example", "", true, "guest", "guestpw"},  // the default entry
      {"unknown.example", "guest", true, "guest", "guestpw"},
      {"unknown.example", "tester", false, "", ""},
      {"other.example", "tester", true, "tester", "elsewhere"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.host) + " " + c.user);
    NetrcLogin got = FindNetrcLogin(file, c.host, c.user);
    EXPECT_EQ(got.found, c.found);
    EXPECT_EQ(got.login, c.login);
    EXPECT_EQ(got.password, c.password);
  }
  EXPECT_FALSE(FindNetrcLogin("", "h", "").found);
  EXPECT_FALSE(FindNetrcLogin("machine", "machine", "").found);
}

TEST(EngineInput, DeletedFilesOutsideTheSiteFolderAreRefused) {
  fs::path dir = tw_testing::ScratchDir("engine_deleted_list");
  struct Case {
    const char* lines;
    bool ok;
    std::vector<std::string> rel;
  };
  const Case cases[] = {
      {"c:\\site\\a.html\nc:\\site\\sub\\b.html\n", true, {"a.html", "sub/b.html"}},
      {"", true, {}},
      {"c:\\site\\a.html", true, {"a.html"}},
      {"c:\\other\\a.html\n", false, {}},
      {"c:\\site\\..\\outside.txt\n", false, {}},
      {"c:\\sitex\\a.html\n", false, {}},
      {"c:\\site\\\n", false, {}},
  };
  for (const Case& c : cases) {
    WriteFile(dir / "del", c.lines);
    std::vector<std::string> rel;
    std::string error;
    EXPECT_EQ(ReadDeletedList((dir / "del").string(), "C:\\Site", rel, error), c.ok) << c.lines;
    if (c.ok) {
      EXPECT_EQ(rel, c.rel) << c.lines;
    }
  }
}

TEST(EngineInput, ArchivesWithUnsafeNamesAreRefused) {
  fs::path dir = tw_testing::ScratchDir("engine_archive");
  WriteFile(dir / "ok" / "a.html", "a");
  WriteFile(dir / "ok" / "_a_c_c_t.tin", "list");
  ASSERT_EQ(Shell("cd '" + (dir / "ok").string() + "' && zip -q -r ../ok.zip ."), 0);
  SiteArchive good;
  std::string error;
  ASSERT_TRUE(good.Open((dir / "ok.zip").string(), error)) << error;
  ASSERT_EQ(good.Entries().size(), 1u) << "the work files stay at home";
  EXPECT_EQ(good.Entries()[0].name, "a.html");

  // An entry renamed to climb out of the destination.
  WriteFile(dir / "evil" / "x.txt", "x");
  ASSERT_EQ(
      Shell("cd '" + (dir / "evil").string() +
            "' && zip -q ../evil.zip x.txt && printf '@ x.txt\\n@=../x.txt\\n' | zipnote -w ../evil.zip"),
      0);
  SiteArchive evil;
  EXPECT_FALSE(evil.Open((dir / "evil.zip").string(), error));
  EXPECT_NE(error.find("unsafe"), std::string::npos) << error;
}

// A destination in memory that, like some servers, may not tell names apart by case: it
// then keeps the first spelling of a name.
class MemoryDestination : public Destination {
 public:
  MemoryDestination(bool foldsCase, std::vector<std::string> files) : m_fold(foldsCase) {
    for (const std::string& f : files) Add(f);
  }
  bool Put(const std::string& rel, ByteSource&, uint64_t, std::string&) override {
    Add(rel);
    return true;
  }
  bool List(const std::string& folder, std::vector<DestinationEntry>& entries, bool& exists,
            std::string&) override {
    entries.clear();
    exists = folder.empty() || Find(m_folders, folder) != m_folders.end();
    for (const auto* set : {&m_folders, &m_files})
      for (const std::string& p : *set) {
        size_t slash = p.find_last_of('/');
        std::string parent = slash == std::string::npos ? "" : p.substr(0, slash);
        if (Same(parent, folder))
          entries.push_back({p.substr(parent.empty() ? 0 : slash + 1), set == &m_folders});
      }
    return true;
  }
  bool RemoveFile(const std::string& rel, std::string&) override {
    auto it = Find(m_files, rel);
    if (it != m_files.end()) m_files.erase(it);
    return true;
  }
  bool RemoveFolder(const std::string& rel, std::string& error) override {
    std::vector<DestinationEntry> inside;
    bool exists = false;
    List(rel, inside, exists, error);
    if (!inside.empty()) return false;
    auto it = Find(m_folders, rel);
    if (it != m_folders.end()) m_folders.erase(it);
    return true;
  }
  bool Finds(const std::string& rel) override { return Find(m_files, rel) != m_files.end(); }
  bool Rename(const std::string& from, const std::string& to, std::string&) override {
    auto it = m_files.find(from);
    if (it == m_files.end()) return false;
    m_files.erase(it);
    Add(to);
    return true;
  }
  bool IsLeftover(const std::string&, const std::vector<DestinationEntry>&) const override { return false; }
  std::string Describe() const override { return "memory"; }

  std::string Files() const {
    std::string out;
    for (const std::string& f : m_files) out += f + " ";
    for (const std::string& f : m_folders) out += f + "/ ";
    return out;
  }

 private:
  bool Same(const std::string& a, const std::string& b) const {
    return m_fold ? strcasecmp(a.c_str(), b.c_str()) == 0 : a == b;
  }
  std::set<std::string>::iterator Find(std::set<std::string>& set, const std::string& p) {
    for (auto it = set.begin(); it != set.end(); ++it)
      if (Same(*it, p)) return it;
    return set.end();
  }
  void Add(const std::string& rel) {
    for (size_t slash = rel.find('/'); slash != std::string::npos; slash = rel.find('/', slash + 1))
      if (Find(m_folders, rel.substr(0, slash)) == m_folders.end()) m_folders.insert(rel.substr(0, slash));
    if (Find(m_files, rel) == m_files.end()) m_files.insert(rel);
  }

  bool m_fold;
  std::set<std::string> m_files, m_folders;
};

TEST(EngineNames, AnOldSpellingIsRemovedOnlyWhereTheDestinationHoldsBothNames) {
  struct Case {
    const char* name;
    bool foldsCase;
    std::vector<std::string> files;
    const char *old, *now;
    bool two;
  } cases[] = {
      {"case-sensitive, both files", false, {"Index.HTML", "index.html"}, "Index.HTML", "index.html", true},
      {"case-sensitive, folders", false, {"Docs/a.html", "docs/a.html"}, "Docs/a.html", "docs/a.html", true},
      {"case-insensitive: the new file is the old name",
       true,
       {"Index.HTML"},
       "Index.HTML",
       "index.html",
       false},
      {"case-insensitive folders", true, {"Docs/a.html"}, "Docs/a.html", "docs/a.html", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryDestination dest(c.foldsCase, c.files);
    bool two = !c.two;
    std::string error;
    ASSERT_TRUE(TwoNames(dest, c.old, c.now, two, error)) << error;
    EXPECT_EQ(two, c.two);
  }
}

// A folder's rename, made for a change of case, never takes the place of another file, and a
// file is found by its own spelling on a folder that tells case.
TEST(EngineNames, AFolderRenameNeverReplacesAFile) {
  fs::path dir = tw_testing::ScratchDir("engine_folder_rename");
  WriteFile(dir / "Docs" / "index.html", "old");
  WriteFile(dir / "Docs" / "Index.html", "other");
  std::unique_ptr<Destination> dest = MakeFolderDestination(dir.string());
  std::string error;
  EXPECT_TRUE(dest->Finds("Docs/index.html"));
  EXPECT_FALSE(dest->Finds("Docs/INDEX.html"));
  EXPECT_FALSE(dest->Finds("Docs"));
  EXPECT_FALSE(dest->Rename("Docs/index.html", "Docs/Index.html", error));
  EXPECT_EQ(ReadAll(dir / "Docs" / "Index.html"), "other");
  EXPECT_EQ(ReadAll(dir / "Docs" / "index.html"), "old");
  EXPECT_FALSE(dest->Rename("Docs/index.html", "../index.html", error)) << "an unsafe name";
  ASSERT_TRUE(dest->Rename("Docs/index.html", "Docs/INDEX.HTML", error)) << error;
  EXPECT_EQ(ReadAll(dir / "Docs" / "INDEX.HTML"), "old");
  EXPECT_FALSE(fs::exists(dir / "Docs" / "index.html"));
}

TEST(EngineNames, DeletionsFindTheServersSpellingAndOnlyEmptiedFoldersGo) {
  MemoryDestination dest(
      false, {"Über Ordner/naïve café.txt", "Docs/A.html", "Docs/b.html", "Deep/Er/x.txt", "Kept/k.txt"});
  DestinationSurvey survey;
  std::string error;
  ASSERT_TRUE(survey.Take(dest, {"Über ordner", "docs", "deep", "deep/er"}, error)) << error;
  EXPECT_EQ(survey.FilesOf("Über ordner/naïve café.txt"),
            std::vector<std::string>{"Über Ordner/naïve café.txt"});
  EXPECT_EQ(survey.FilesOf("docs/a.html"), std::vector<std::string>{"Docs/A.html"});
  EXPECT_TRUE(survey.FilesOf("kept/k.txt").empty()) << "a folder not asked for is not walked";

  bool removed = false;
  ASSERT_TRUE(RemoveNoCase(dest, "deep/er/X.TXT", removed, error)) << error;
  EXPECT_TRUE(removed);
  ASSERT_TRUE(RemoveNoCase(dest, "deep/er/X.TXT", removed, error)) << error;
  EXPECT_FALSE(removed) << "a file that is not there is no error";
  std::vector<std::string> gone = {"Deep/Er/x.txt"};
  for (const char* f : {"Über Ordner/naïve café.txt", "Docs/A.html"}) {
    ASSERT_TRUE(dest.RemoveFile(f, error));
    gone.push_back(f);
  }
  int count = 0;
  // "Über Ordner" stays while the site holds a folder of that name.
  ASSERT_TRUE(RemoveEmptiedFolders(dest, gone, {"Über Ordner"}, count, error)) << error;
  EXPECT_EQ(count, 2);
  EXPECT_EQ(dest.Files(), "Docs/b.html Kept/k.txt Docs/ Kept/ Über Ordner/ ");
}

// ---------------------------------------------------------------------------------------
// Each kind of destination with the same site: a folder, Debian's vsftpd (explicit TLS, an
// anonymous account allowed to write, run as the user of the test) and openssh-server.
// Names are compared by diff -r, which tells `Docs` from `docs`.

// Whether a server on the loopback port greets with `greeting`: a program of another kind
// that holds the port, or a connection the kernel made to itself, does not.
bool Greets(int port, const std::string& greeting) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  timeval limit{2, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);  // bounds the connect too
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons((uint16_t)port);
  std::string got;
  if (connect(s, (sockaddr*)&a, sizeof a) == 0) {
    char buf[64];
    ssize_t n;
    while (got.size() < greeting.size() && (n = recv(s, buf, sizeof buf, 0)) > 0) got.append(buf, (size_t)n);
  }
  close(s);
  return got.compare(0, greeting.size(), greeting) == 0;
}

// A server program as a child, its stderr in `log`, ended by its process id. Each of
// `binds` (file, over) is mounted over a file of the system in a mount namespace of the
// child's own (root only): the system's own files are never touched.
pid_t StartChild(const std::vector<std::string>& args, const fs::path& log,
                 const std::vector<std::pair<std::string, std::string>>& binds = {}) {
  pid_t pid = fork();
  if (pid == 0) {
    if (!binds.empty()) {
      if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        _exit(126);
      for (const auto& [file, over] : binds)
        if (mount(file.c_str(), over.c_str(), nullptr, MS_BIND, nullptr) != 0) _exit(126);
    }
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

void EndChild(pid_t& pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  pid = -1;
}

enum class Kind { Folder, Vsftpd, Sshd };

class EngineDestinations : public EngineTest, public ::testing::WithParamInterface<Kind> {
 public:
  void SetUp() override {
    const char* program = GetParam() == Kind::Vsftpd ? "/usr/sbin/vsftpd"
                          : GetParam() == Kind::Sshd ? "/usr/sbin/sshd"
                                                     : nullptr;
    if (program && access(program, X_OK) != 0) {
      if (tw_testing::RunningInCI()) FAIL() << program << " is missing (scripts/install-deps.sh)";
      GTEST_SKIP() << program << " is not installed";
    }
    EngineTest::SetUp();
    std::string d = dir_.string();
    root_ = dir_ / "serverroot";
    if (GetParam() == Kind::Vsftpd) {
      ASSERT_EQ(Shell("openssl req -x509 -newkey rsa:2048 -nodes -keyout '" + d + "/key.pem' -out '" + d +
                      "/cert.pem' -days 2 -subj /CN=localhost -addext "
                      "'subjectAltName=DNS:localhost,IP:127.0.0.1' > /dev/null 2>&1"),
                0);
      WriteFile(dir_ / "netrc", "machine 127.0.0.1\nlogin anonymous\npassword anything\n");
      chmod((dir_ / "netrc").c_str(), 0600);
      SetEngine("Netrc File", d + "/netrc");
      SetEngine("CA File", d + "/cert.pem");
    } else if (GetParam() == Kind::Sshd) {
      ASSERT_EQ(
          Shell("ssh-keygen -q -t ecdsa -N '' -f '" + d + "/hostkey' && ssh-keygen -q -t ecdsa -N '' -f '" +
                d + "/userkey' && cp '" + d + "/userkey.pub' '" + d + "/authorized'"),
          0);
      struct passwd* pw = getpwuid(getuid());
      SetEngine("User", pw ? pw->pw_name : "root");
      SetEngine("Key File", d + "/userkey");
      SetEngine("Known Hosts", d + "/known_hosts");
    }
    if (GetParam() != Kind::Folder) fs::create_directories(root_);
  }
  void TearDown() override {
    StopServer();
    EngineTest::TearDown();
  }

  // Starts the server of the kind; `denyDeletes` makes it refuse to delete files.
  void StartServer(bool denyDeletes = false) {
    std::string d = dir_.string();
    if (GetParam() == Kind::Folder) {
      if (denyDeletes) ForEachFolder(Live(), 0555);
      denied_ = denyDeletes;
      return;
    }
    std::vector<std::pair<std::string, std::string>> binds;
    if (passwords_) {
      // This user's password is "secret" in a shadow file of the test's; vsftpd checks it
      // through PAM with a service file of the test's.
      ASSERT_EQ(Shell("openssl passwd -6 secret > '" + d + "/hash'"), 0);
      std::string hash = ReadAll(dir_ / "hash");
      hash = hash.substr(0, hash.find('\n'));
      WriteFile(dir_ / "shadow", User() + ":" + hash + ":19000:0:99999:7:::\n");
      chmod((dir_ / "shadow").c_str(), 0600);
      WriteFile(dir_ / "pam.d" / "vsftpd",
                "auth required pam_unix.so nodelay\naccount required pam_unix.so\nsession required "
                "pam_permit.so\n");
      binds = {{d + "/shadow", "/etc/shadow"}, {d + "/pam.d", "/etc/pam.d"}};
    }
    // The port FreePort found may be taken by another program before the server binds it;
    // the server then ends at once, and another port is tried.
    for (int tries = 1;; ++tries) {
      port_ = FreePort();
      bool ready = false;
      if (GetParam() == Kind::Vsftpd) {
        const std::string logins =
            passwords_
                ? "anonymous_enable=NO\nlocal_enable=YES\npam_service_name=vsftpd\nlocal_root=" +
                      root_.string() +
                      "\nlocal_umask=022\nforce_local_logins_ssl=YES\nforce_local_data_ssl=YES\ndelay_failed_"
                      "login=0\n"
                : "run_as_launching_user=YES\nanonymous_enable=YES\nlocal_enable=NO\nno_anon_password=YES\n"
                  "anon_root=" +
                      root_.string() +
                      "\nanon_upload_enable=YES\nanon_mkdir_write_enable=YES\n"
                      "anon_other_write_enable=YES\nanon_umask=022\n"
                      "allow_anon_ssl=YES\nforce_anon_logins_ssl=YES\nforce_anon_data_ssl=YES\n";
        WriteFile(dir_ / "vsftpd.conf",
                  "listen=YES\nlisten_address=127.0.0.1\nlisten_port=" + std::to_string(port_) +
                      "\nbackground=NO\nseccomp_sandbox=NO\n" + logins +
                      "write_enable=YES\npasv_enable=YES\nssl_enable=YES\nrsa_cert_file=" + d +
                      "/cert.pem\nrsa_private_key_file=" + d + "/key.pem\n" +
                      (denyDeletes ? "cmds_denied=DELE\n" : "") + "xferlog_enable=YES\nvsftpd_log_file=" + d +
                      "/vsftpd.log\nlog_ftp_protocol=YES\n");
        pid_ = StartChild({"/usr/sbin/vsftpd", d + "/vsftpd.conf"}, dir_ / "server.log", binds);
        // Greeted by this server: it holds the port (a vsftpd that could not bind it ends).
        ready = tw_testing::WaitUntil([&] { return Ended() || Greets(port_, "220"); }, 10000) && !Ended();
        SetEngine("Destination", "ftp://127.0.0.1:" + std::to_string(port_) + "/www/site");
      } else {
        mkdir("/run/sshd", 0755);  // the privilege separation folder sshd wants
        WriteFile(dir_ / "sshd_config",
                  "Port " + std::to_string(port_) + "\nListenAddress 127.0.0.1\nHostKey " + d +
                      "/hostkey\nPidFile " + d + "/sshd.pid\nAuthorizedKeysFile " + d +
                      "/authorized\nStrictModes no\nUsePAM no\n" +
                      (passwords_ ? "PasswordAuthentication yes\nPermitRootLogin yes\n"
                                  : "PasswordAuthentication no\nPermitRootLogin prohibit-password\n") +
                      "KbdInteractiveAuthentication no\nSubsystem sftp internal-sftp" +
                      (denyDeletes ? " -P remove" : "") + "\n");
        if (!binds.empty()) binds.resize(1);  // sshd reads the shadow file itself
        // The wait below reads this server's own log, not the one of a server before it.
        fs::remove(dir_ / "server.log");
        pid_ =
            StartChild({"/usr/sbin/sshd", "-D", "-e", "-f", d + "/sshd_config"}, dir_ / "server.log", binds);
        const std::string listening = "Server listening on 127.0.0.1 port " + std::to_string(port_) + ".";
        ready =
            tw_testing::WaitUntil(
                [&] { return Ended() || ReadAll(dir_ / "server.log").find(listening) != std::string::npos; },
                10000) &&
            !Ended();
        std::string hostKey = ReadAll(dir_ / "hostkey.pub");
        hostKey = hostKey.substr(0, hostKey.find(' ', hostKey.find(' ') + 1));
        WriteFile(dir_ / "known_hosts", "[127.0.0.1]:" + std::to_string(port_) + " " + hostKey + "\n");
        SetEngine("Destination", "sftp://127.0.0.1:" + std::to_string(port_) + Live().string());
      }
      if (ready) break;
      // A server that ended before it served could not bind the port; one that still runs
      // did not come up in time.
      bool ended = Ended();
      EndChild(pid_);
      if (!ended || tries == 5)
        FAIL() << "the server did not start on port " << port_ << ": " << ReadAll(dir_ / "server.log");
    }
  }
  // Whether the server program has ended; it is reaped then.
  bool Ended() {
    if (pid_ <= 0) return true;
    if (waitpid(pid_, nullptr, WNOHANG) != pid_) return false;
    pid_ = -1;
    return true;
  }
  void StopServer() {
    EndChild(pid_);
    if (denied_) ForEachFolder(Live(), 0755);
    denied_ = false;
  }

  // The site's folder at the destination.
  fs::path Live() const {
    switch (GetParam()) {
      case Kind::Folder: return dest_;
      case Kind::Vsftpd: return root_ / "www" / "site";
      case Kind::Sshd: return root_ / "site";
    }
    return {};
  }
  // Names of the engine's temporary files at the destination.
  std::string Temporaries() const {
    std::string found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(Live(), ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
      if (it->path().filename().string().find(".thplov") != std::string::npos)
        found += it->path().string() + " ";
    return found;
  }
  static std::string User() {
    struct passwd* pw = getpwuid(getuid());
    return pw ? pw->pw_name : "root";
  }
  static void ForEachFolder(const fs::path& top, mode_t mode) {
    std::vector<fs::path> folders = {top};
    for (const auto& e : fs::recursive_directory_iterator(top))
      if (e.is_directory()) folders.push_back(e.path());
    for (const fs::path& f : folders) chmod(f.c_str(), mode);
  }

  fs::path root_;
  int port_ = 0;
  pid_t pid_ = -1;
  bool denied_ = false;
  bool passwords_ = false;  // the server takes this user's password (root only)
};

TEST_P(EngineDestinations, CaseOnlyRenamesAndDeletionsInCapitalisedFoldersReachTheServer) {
  StartServer();
  WriteFile(site_ / "Über Ordner" / "naïve café.txt", "café");
  WriteFile(site_ / "Docs" / "a.html", "a");
  WriteFile(site_ / "Docs" / "b.html", "b");
  WriteFile(site_ / "Index.HTML", "index");
  WriteFile(site_ / "Keep" / "k.txt", "k");
  WriteFile(site_ / "Deep" / "Er" / "x.txt", "x");
  WriteFile(site_ / "plain.txt", "plain");
  ASSERT_EQ(Run("PublishSite"), 1) << Log();
  ASSERT_EQ(Diff(site_, Live()), "");

  fs::remove_all(site_ / "Über Ordner");
  fs::remove(site_ / "Docs" / "a.html");
  fs::rename(site_ / "Index.HTML", site_ / "index.html");
  fs::rename(site_ / "Keep", site_ / "keep");
  fs::remove_all(site_ / "Deep");
  ASSERT_EQ(Run("UpdateSite"), 1) << Log();
  EXPECT_EQ(Diff(site_, Live()), "") << Log();
  EXPECT_NE(
      Log().find("update done: 2 files sent, 3 deleted, 2 old spellings removed, 4 emptied folders removed"),
      std::string::npos)
      << Log();

  // Nothing left to do: nothing is sent or deleted again.
  ASSERT_EQ(Run("UpdateSite"), 1) << Log();
  EXPECT_NE(Log().find("update done: 0 files sent, 0 deleted\n"), std::string::npos) << Log();
  EXPECT_EQ(Diff(site_, Live()), "");
}

TEST_P(EngineDestinations, ADeletionTheServerRefusesFailsTheUpdateAndCommitsNothing) {
  StartServer();
  WriteFile(site_ / "Docs" / "a.html", "a");
  WriteFile(site_ / "Docs" / "b.html", "b");
  ASSERT_EQ(Run("PublishSite"), 1) << Log();
  std::string committed = ReadAll(site_ / "_a_c_c_t.fin");
  fs::remove(site_ / "Docs" / "a.html");
  StopServer();
  StartServer(true);
  EXPECT_EQ(Run("UpdateSite"), 0) << Log();
  EXPECT_NE(Log().find("FAILED: deleting Docs/a.html"), std::string::npos) << Log();
  EXPECT_EQ(Log().find("update done"), std::string::npos) << Log();
  EXPECT_EQ(ReadAll(site_ / "_a_c_c_t.fin"), committed) << "nothing was committed";
  EXPECT_TRUE(fs::exists(Live() / "Docs" / "a.html"));
  StopServer();
  StartServer();
  ASSERT_EQ(Run("UpdateSite"), 1) << Log();
  EXPECT_EQ(Diff(site_, Live()), "");
}

// The engine's own program among this process's children (the bridge starts it).
pid_t EngineChild() {
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = ReadAll(e.path() / "stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos || stat.find("(thplov)") == std::string::npos) continue;
    int ppid = 0;
    char state = 0;
    if (sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == getpid() && state != 'Z')
      return (pid_t)atoi(name.c_str());
  }
  return -1;
}

TEST_P(EngineDestinations, TheTemporariesOfAKilledRunAreRemovedByTheNext) {
  StartServer();
  // Enough files, and one large one, that temporaries stay at the destination for a while
  // however fast the machine is, and however late the killer gets its turn.
  MakeSite(300);
  WriteFile(site_ / "large.bin", std::string(30 << 20, 'L'));
  pid_t engine = -1;
  std::thread killer([&] {
    // Killed as soon as the first file has gone up under its temporary name.
    tw_testing::WaitUntil([&] { return !Temporaries().empty(); }, 60000);
    engine = EngineChild();
    if (engine > 0) kill(engine, SIGKILL);
  });
  EXPECT_EQ(Run("PublishSite"), 0) << Log();
  killer.join();
  ASSERT_GT(engine, 0) << "the engine was not found while it published";
  ASSERT_NE(Temporaries(), "") << "the killed run left its temporaries";

  ASSERT_EQ(Run("UpdateSite"), 1) << Log();
  EXPECT_NE(Log().find("temporary files of an earlier run"), std::string::npos) << Log();
  EXPECT_EQ(Temporaries(), "");
  EXPECT_EQ(Diff(site_, Live()), "");
}

// A stop asked while a large file goes up ends its put soon, as a failure that is not tried
// again, and the destination keeps nothing of it.
std::atomic<bool> g_stopAsked{false};

class StoppingSource : public ByteSource {
 public:
  static constexpr uint64_t kSize = 64ull << 20;
  long Read(char* buf, size_t n) override {
    n = (size_t)std::min<uint64_t>(n, kSize - m_read);
    memset(buf, 'S', n);
    m_read += n;
    if (m_read >= (1u << 20)) g_stopAsked = true;  // a megabyte in
    return (long)n;
  }
  uint64_t m_read = 0;
};

TEST_P(EngineDestinations, AStopAskedDuringAPutEndsItAndLeavesNothing) {
  StartServer();
  std::string error;
  std::unique_ptr<Destination> dest = MakeDestination(ReadEngineSettings(config_), error);
  ASSERT_NE(dest, nullptr) << error;
  g_stopAsked = false;
  dest->StopWhen([] { return g_stopAsked.load(); });
  StoppingSource source;
  EXPECT_FALSE(dest->Put("big.bin", source, StoppingSource::kSize, error));
  EXPECT_FALSE(dest->LastFailureTransient()) << error;
  EXPECT_LT(source.m_read, StoppingSource::kSize) << "the whole file was read: " << error;
  EXPECT_TRUE(dest->Finish(error)) << error;
  dest.reset();
  EXPECT_EQ(Temporaries(), "");
  EXPECT_FALSE(fs::exists(Live() / "big.bin"));
}

// Only the temporaries of runs that are over go: not those of an engine still running.
TEST_F(EngineTest, ATemporaryOfARunningEngineStaysAndOthersGo) {
  MakeSite(5);
  ASSERT_EQ(Run("PublishSite"), 1) << Log();
  // A running program under the engine's name, a process that has ended, and one that runs
  // but is no engine.
  fs::copy_file("/bin/sleep", dir_ / "thplov");
  pid_t running = StartChild({(dir_ / "thplov").string(), "120"}, dir_ / "sleep.log");
  pid_t ended = fork();
  if (ended == 0) _exit(0);
  waitpid(ended, nullptr, 0);
  fs::path folder = dest_ / "folder0" / "sub0";
  auto temp = [&](pid_t pid) { return folder / (".Page 0.html.thplov-" + std::to_string(pid) + ".part"); };
  for (pid_t pid : {running, ended, getpid()}) WriteFile(temp(pid), "partial");
  ASSERT_TRUE(tw_testing::WaitUntil(
      [&] { return ReadAll("/proc/" + std::to_string(running) + "/comm") == "thplov\n"; }, 10000));

  ASSERT_EQ(Run("UpdateSite"), 1) << Log();
  EXPECT_TRUE(fs::exists(temp(running)));
  EXPECT_FALSE(fs::exists(temp(ended)));
  EXPECT_FALSE(fs::exists(temp(getpid()))) << "this test is no engine";
  EXPECT_NE(Log().find("removed 2 temporary files of an earlier run"), std::string::npos) << Log();
  EndChild(running);
}

INSTANTIATE_TEST_SUITE_P(Kinds, EngineDestinations, ::testing::Values(Kind::Folder, Kind::Vsftpd, Kind::Sshd),
                         [](const auto& info) {
                           return std::string(info.param == Kind::Folder   ? "folder"
                                              : info.param == Kind::Vsftpd ? "vsftpd"
                                                                           : "sshd");
                         });

// Logins with a password: the "User" setting picks its entry of the netrc file, whichever
// of the host's entries comes first, over FTP (vsftpd, local users through PAM) and SFTP.
class EngineLogins : public EngineDestinations {};

TEST_P(EngineLogins, TheUserSettingTakesItsPasswordFromTheNetrcFile) {
  if (geteuid() != 0) GTEST_SKIP() << "a password login to a private server needs root";
  passwords_ = true;
  SetEngine("Key File", "");
  SetEngine("User", User());
  fs::path netrc = dir_ / "netrc";
  WriteFile(netrc, "machine 127.0.0.1 login someone password other\nmachine 127.0.0.1 login " + User() +
                       " password secret\n");
  chmod(netrc.c_str(), 0600);
  SetEngine("Netrc File", netrc.string());
  StartServer();
  WriteFile(site_ / "Docs" / "a.html", "a");
  WriteFile(site_ / "index.html", "index");
  ASSERT_EQ(Run("PublishSite"), 1) << Log() << ReadAll(dir_ / "server.log");
  EXPECT_EQ(Diff(site_, Live()), "");
  // The password is the one checked: a wrong one, or none for the user, is refused.
  WriteFile(netrc, "machine 127.0.0.1 login " + User() + " password wrong\n");
  EXPECT_EQ(Run("TestSocket"), 0) << Log();
  WriteFile(netrc, "machine 127.0.0.1 login someone password secret\n");
  EXPECT_EQ(Run("TestSocket"), 0) << Log();
  EXPECT_EQ(Log().find("secret"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Servers, EngineLogins, ::testing::Values(Kind::Vsftpd, Kind::Sshd),
                         [](const auto& info) {
                           return std::string(info.param == Kind::Vsftpd ? "vsftpd" : "sshd");
                         });

}  // namespace
