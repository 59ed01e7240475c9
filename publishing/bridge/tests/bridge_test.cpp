// The bridge, loaded as the launcher loads it, against the scripted stub: the handshake,
// the request records, the short-path pass, the waits and their ends, the editor
// information and the packing requests.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <time.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "StubLog.h"
#include "fileprep.h"
#include "publishing.h"
#include "tw/twpath.h"
#include "tw_testing/corpus.h"
#include "tw_testing/ui_driver.h"

namespace fs = std::filesystem;

// The desktop is chosen once per process, at the first window call; the shared header's
// message registrations make one while the program is initialised, so this comes first.
__attribute__((constructor(101))) static void ChooseDesktop() { tw_testing::UseFreshDesktop("bridge"); }

namespace {

constexpr char kAppName[] = "Bridge Test";
// Both handles are wider than 16 bits, so a test can tell a cut value from a whole one: an
// operation request must carry 0x2345 and 0x789A, while the editor request holds the full 0x6789A
// in its extra field.
const HWND kHostWindow = reinterpret_cast<HWND>(0x12345);
const HINSTANCE kHostInstance = reinterpret_cast<HINSTANCE>(0x6789A);

// The signature of the export at ordinal 1, which takes a request index first; its callers here
// look it up by ordinal, not by name.
typedef STATUS (*CallEntryFn)(unsigned short, HWND, const char*, HINSTANCE, const char*);

// An export as a function of its own type.
template <class F>
F Bind(HMODULE lib, const char* name) {
  // An unknown name gives null, which passes through both casts unchanged, so callers can compare
  // the result with nullptr before calling it.
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(lib, name)));
}

// strnlen keeps the read inside the field: if all n bytes are text, with no terminator, the result
// is n characters long.
std::string Field(const char* f, size_t n) { return std::string(f, strnlen(f, n)); }

// True when every byte of the field after its text is 0.
bool ZeroAfterText(const char* f, size_t n) {
  // A field with no zero byte at all leaves nothing to check and also yields true; the text itself
  // is compared separately through Field.
  size_t len = strnlen(f, n);
  for (size_t i = len; i < n; ++i)
    if (f[i]) return false;
  return true;
}

// The default "<absent>" separates a key that is not in the file from one with an empty value. The
// short-path cases need both: "Short Dir1" is expected to be empty and "Short Dir3" to be absent.
std::string ReadIni(const std::string& file, const char* section, const char* key) {
  char buf[300];
  GetPrivateProfileStringA(section, key, "<absent>", buf, sizeof buf, file.c_str());
  return buf;
}

// Shared setup for the bridge tests. The config file tells the bridge which program to start and
// which INI file to use, so UseStub or WriteConfig must come before Run. The stub appends to its
// log, so several runs in one test add up in the same file, and the helpers below read it afresh
// on each call.
class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tw_testing::TestScratchDir("bridge");
    config_ = (dir_ / "ploverz.cfg").string();
    ini_ = (dir_ / "harbor.ini").string();
    log_ = (dir_ / "stub.log").string();
    lib_ = LoadLibraryA("PLOVERZ.DLL");
    ASSERT_NE(lib_, nullptr);
  }
  void TearDown() override {
    // The stub goes on after one of its waits has run out, so the export may still return the
    // expected status. Checking the log here makes such a run fail in whichever test it happens.
    for (const StubRecord& r : Log())
      if (r.header.event == EventWaitExpired)
        ADD_FAILURE() << "the stub waited in vain: " << std::string(r.data.begin(), r.data.end());
    // Null when SetUp could not load the library or when a test has already freed it and cleared
    // the handle.
    if (lib_) {
      EXPECT_TRUE(FreeLibrary(lib_));
    }
  }

  // The stub's script, one word a line; its command line names only this test's folder.
  void UseStub(const std::string& args) {
    // The words are split at spaces, so no argument, including a file path inside a --do action,
    // may contain one. "--status 2=9" becomes two lines, "--status" and "2=9".
    std::ofstream script(dir_ / "stub.args");
    std::string word;
    // The added space ends the last word, which would otherwise never be written.
    for (char c : args + " ") {
      if (c != ' ') {
        word += c;
      } else if (!word.empty()) {
        script << word << "\n";
        word.clear();
      }
    }
    WriteConfig(std::string(BRIDGE_TEST_STUB) + " " + dir_.string());
  }
  // App Name is also the caption of the message box that AStubWithoutWindowIsReportedAndToldToQuit
  // waits for.
  void WriteConfig(const std::string& commandLine) {
    std::ofstream out(config_);
    out << "[General]\nShared Ini File Name=" << ini_ << "\n[App Strings]\nApp Name=" << kAppName
        << "\n[Module Names]\nthplov=" << commandLine << "\n";
  }

  PloverEntryPoint Export(const char* name) { return Bind<PloverEntryPoint>(lib_, name); }
  // Passes the same text for both text parameters. A missing export is recorded as a failure and
  // gives -1, a value no test expects.
  int Run(const char* name, const char* text = "") {
    PloverEntryPoint fn = Export(name);
    EXPECT_NE(fn, nullptr) << name;
    return fn ? fn(kHostWindow, text, text, 0, 0, kHostInstance, config_.c_str()) : -1;
  }

  std::vector<StubRecord> Log() { return ReadStubLog(log_); }
  std::vector<std::pair<uint32_t, EntryRequest>> Requests() {
    std::vector<std::pair<uint32_t, EntryRequest>> out;
    for (const StubRecord& r : Log()) {
      if (r.header.event != EventRequest) continue;
      // The logged bytes are copied into a real record, not cast in place. A record of the wrong
      // size fails the test but is still handled within bounds: the shorter of the two lengths is
      // copied and the rest stays 0.
      EntryRequest req;
      EXPECT_EQ(r.data.size(), sizeof req);
      memset(&req, 0, sizeof req);
      memcpy(&req, r.data.data(), std::min(r.data.size(), sizeof req));
      out.push_back({r.header.kind, req});
    }
    return out;
  }
  // Gives the requests as one string, such as "0 2 1". The editor request leaves its index field
  // at 0 and would look like a second handshake, so it is shown by its kind, 8.
  std::string Indexes() {
    std::string s;
    for (auto& [kind, req] : Requests())
      s += (s.empty() ? "" : " ") + std::to_string(kind == 8 ? 8 : req.index);
    return s;
  }
  bool Logged(uint32_t event) {
    for (const StubRecord& r : Log())
      if (r.header.event == event) return true;
    return false;
  }
  // Yields 0 when the stub never logged its start; callers must rule that out before using the
  // number as a process id.
  int StubPid() {
    for (const StubRecord& r : Log())
      if (r.header.event == EventStarted) {
        int32_t pid;
        memcpy(&pid, r.data.data(), sizeof pid);
        return pid;
      }
    return 0;
  }

  fs::path dir_;
  std::string config_, ini_, log_;
  HMODULE lib_ = nullptr;
};

// The fields of the packed records are compared as values (+field): a reference to one
// would be misaligned.

// ---------------------------------------------------------------------------------------
// Statuses: what the stub answers and what the export returns.

struct StatusCase {
  const char* name;
  const char* stubArgs;
  const char* exportName;
  int expected;
  // An operation is framed by request 0 before it and request 1 after it. A failed handshake
  // leaves just "0", and the editor request is not followed by a 1.
  const char* indexes;  // the requests the stub saw, in order
};

class BridgeStatus : public BridgeTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(BridgeStatus, ExportReturnsWhatTheStubAnswers) {
  const StatusCase& c = GetParam();
  UseStub(c.stubArgs);
  EXPECT_EQ(Run(c.exportName), c.expected);
  EXPECT_EQ(Indexes(), c.indexes);
  EXPECT_TRUE(Logged(EventQuit)) << "the stub is told to quit";
}

// The expected value is the answer to the operation, not to the requests around it: in
// end_status_ignored request 1 is answered with 0 and request 2 with 9, and the export returns 9.
// A handshake answer of 0 or 6 makes the export return 0, though 6 as an answer to request 2 is
// passed back. In short_reply_changes_nothing a one-byte reply of 5 arrives first and must be
// passed over for the real 7. The editor answer counts only when it comes while the request is
// being handled; later or never gives 1.
const StatusCase kStatusCases[] = {
    {"publish_ok", "", "PublishSite", 1, "0 2 1"},
    {"update_site", "", "UpdateSite", 1, "0 3 1"},
    {"update_account", "", "UpdateAccount", 1, "0 4 1"},
    {"close_account", "", "CloseAccount", 1, "0 5 1"},
    {"trial_publish", "", "TrialPublish", 1, "0 6 1"},
    {"test_socket", "--status 7=0", "TestSocket", 0, "0 7 1"},
    {"handshake_6_fails_start", "--status 0=6", "PublishSite", 0, "0"},
    {"handshake_0_fails_start", "--status 0=0", "UpdateSite", 0, "0"},
    {"status_300", "--status 2=300", "PublishSite", 300, "0 2 1"},
    {"status_65535", "--status 2=65535", "PublishSite", 65535, "0 2 1"},
    {"status_6_passed_back", "--status 2=6", "PublishSite", 6, "0 2 1"},
    {"end_status_ignored", "--status 1=0 --status 2=9", "PublishSite", 9, "0 2 1"},
    {"late_reply", "--late 2 --status 2=300", "PublishSite", 300, "0 2 1"},
    {"late_handshake", "--late 0", "PublishSite", 1, "0 2 1"},
    {"short_reply_changes_nothing", "--short 2 --delay 2=300 --status 2=7", "PublishSite", 7, "0 2 1"},
    {"editor_answered_inside", "--editor 5", "GetSiteEditorInfo", 5, "0 8"},
    {"editor_answered_after_send", "--editor-late 5", "GetSiteEditorInfo", 1, "0 8"},
    {"editor_not_answered", "", "GetSiteEditorInfo", 1, "0 8"},
};
INSTANTIATE_TEST_SUITE_P(Cases, BridgeStatus, ::testing::ValuesIn(kStatusCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BridgeTest, AMissingStubProgramFailsWithoutMessage) {
  // Nothing in this test would close a message box, so a modal one would keep Run from returning.
  WriteConfig((dir_ / "no-such-program").string());
  EXPECT_EQ(Run("PublishSite"), 0);
  EXPECT_EQ(Run("GetSiteEditorInfo"), 0);
}

// The class library goes with the bridge, its only user in this program, and comes back
// with it; the bridge started again works as before.
TEST_F(BridgeTest, TheBridgeWorksAgainAfterTheClassLibraryUnloadedWithIt) {
  auto classLibraryMapped = [] {
    // RTLD_NOLOAD gives a handle only if the library is already mapped, but that handle holds a
    // reference. Without the dlclose the check itself would keep the library loaded and the later
    // EXPECT_FALSE would fail.
    void* h = dlopen("libtwafx.so", RTLD_NOW | RTLD_NOLOAD);
    if (h) dlclose(h);
    return h != nullptr;
  };
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    UseStub("");
    EXPECT_EQ(Run("PublishSite"), 1);
    EXPECT_TRUE(classLibraryMapped());
    ASSERT_TRUE(FreeLibrary(lib_));
    // Cleared at once, so that TearDown does not free the library a second time if the reload
    // below fails.
    lib_ = nullptr;
    EXPECT_FALSE(classLibraryMapped());
    lib_ = LoadLibraryA("PLOVERZ.DLL");
    ASSERT_NE(lib_, nullptr);
  }
  UseStub("");
  EXPECT_EQ(Run("PublishSite"), 1);
}

// ---------------------------------------------------------------------------------------
// The records the stub receives.

TEST_F(BridgeTest, OperationRequestsCarryTheirFieldsAndZerosElsewhere) {
  UseStub("");
  // Longer than the request's text field takes: of the 300 characters 254 must arrive, followed by
  // zeros.
  std::string text(300, 'q');
  ASSERT_EQ(Run("PublishSite", text.c_str()), 1);
  auto reqs = Requests();
  ASSERT_EQ(reqs.size(), 3u);
  OSVERSIONINFOA v{};
  v.dwOSVersionInfoSize = sizeof v;
  ASSERT_TRUE(GetVersionExA(&v));
  // The handshake, the operation and the end, in that order. Only the middle one, i == 1, carries
  // the caller's text.
  const uint16_t indexes[] = {0, 2, 1};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const EntryRequest& r = reqs[i].second;
    EXPECT_EQ(reqs[i].first, (uint32_t)KindEntryRequest);
    EXPECT_EQ(+r.index, indexes[i]);
    EXPECT_EQ(+r.hostWindow, 0x2345);
    EXPECT_EQ(+r.hostInstance, 0x789A);
    EXPECT_EQ(+r.reserved, 1);
    EXPECT_EQ(+r.platformId, (uint16_t)v.dwPlatformId);
    EXPECT_EQ(+r.extra, 0u);
    EXPECT_EQ(Field(r.shortText, sizeof r.shortText), "") << "a text that names no path has no short form";
    EXPECT_EQ(Field(r.text, sizeof r.text), i == 1 ? text.substr(0, 254) : "");
    EXPECT_EQ(Field(r.configPath, sizeof r.configPath), config_);
    EXPECT_TRUE(ZeroAfterText(r.shortText, sizeof r.shortText) && ZeroAfterText(r.text, sizeof r.text) &&
                ZeroAfterText(r.configPath, sizeof r.configPath));
  }
  for (const StubRecord& rec : Log()) {
    if (rec.header.event == EventRequest) {
      EXPECT_EQ(rec.header.flags & 1u, 1u) << "wParam names the reply window";
    }
    if (rec.header.event == EventReplyWindow) {
      EXPECT_EQ(std::string(rec.data.begin(), rec.data.end()), "FPLOV32_TARGET");
      EXPECT_EQ(rec.header.flags & 1u, 0u) << "the reply window stays hidden";
    }
  }
  // The bridge was loaded in this process, and it is still loaded here, so the window must have
  // gone with the end of the call and not with the library.
  EXPECT_EQ(FindWindowA(nullptr, "FPLOV32_TARGET"), nullptr) << "the stop destroyed the reply window";
}

TEST_F(BridgeTest, EditorInformationRequestHasItsOwnForm) {
  UseStub("--editor 1");
  std::string text(300, 'e');
  ASSERT_EQ(Run("GetSiteEditorInfo", text.c_str()), 1);
  auto reqs = Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(+reqs[0].second.hostInstance, 0) << "the engine starts with instance 0";
  EXPECT_EQ(reqs[1].first, (uint32_t)KindEditorInfo);
  // The whole record is compared byte by byte, so any field not set here must arrive as 0,
  // including index, hostInstance and configPath. Unlike an operation request, this one carries
  // the first 254 characters of the raw text in shortText and the uncut instance in extra.
  EntryRequest expected;
  memset(&expected, 0, sizeof expected);
  expected.hostWindow = 0x2345;
  expected.extra = 0x6789A;
  memcpy(expected.shortText, text.data(), 254);
  EXPECT_EQ(memcmp(&reqs[1].second, &expected, sizeof expected), 0);
}

// ---------------------------------------------------------------------------------------
// The short-path pass: "Short Dir%d" in the shared INI file and the request's shortText.

struct ShortCase {
  const char* name;
  const char* sites;  // the [Web Site Directory] lines; LONG and MISSING stand for folders
  std::vector<std::pair<const char*, const char*>> expected;  // key, value (SHORT: the long folder's)
};

class BridgeShortPaths : public BridgeTest, public ::testing::WithParamInterface<ShortCase> {};

// The search starts again from the beginning after each replacement, so the new text must not
// contain the old: a folder path with "LONG" in it would make the loop endless.
std::string Replace(std::string s, const std::string& from, const std::string& to) {
  for (size_t p; (p = s.find(from)) != std::string::npos;) s.replace(p, from.size(), to);
  return s;
}

TEST_P(BridgeShortPaths, ShortFormsAreWrittenForEverySiteFolder) {
  const ShortCase& c = GetParam();
  fs::path longDir = dir_ / "A long site folder name";
  fs::create_directories(longDir);
  std::string missing = (dir_ / "no such folder").string();
  char shortForm[MAX_PATH];
  // The expected short form comes from the system call at run time, so the cases can say SHORT
  // without knowing the name it produces.
  ASSERT_GT(GetShortPathNameA(longDir.string().c_str(), shortForm, sizeof shortForm), 0u);
  {
    // The inner block closes the stream, so the lines are on disk before the bridge reads the INI
    // file.
    std::ofstream ini(ini_);
    ini << "[Web Site Directory]\n"
        << Replace(Replace(c.sites, "LONG", longDir.string()), "MISSING", missing);
  }
  UseStub("");
  ASSERT_EQ(Run("UpdateSite", longDir.string().c_str()), 1);
  for (auto& [key, value] : c.expected) {
    std::string want = Replace(Replace(value, "SHORT", shortForm), "MISSING", missing);
    EXPECT_EQ(ReadIni(ini_, "Web Site Directory", key), want) << key;
  }
  auto reqs = Requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(Field(reqs[1].second.shortText, 255), shortForm) << "the text is shortened whatever Total says";
  EXPECT_EQ(Field(reqs[1].second.text, 255), longDir.string());
}

// Total decides how many keys are written. With Total=3, Dir0 gets its short form, the unlisted
// Dir1 an empty value, and Dir2, whose folder does not exist, its own path unchanged; nothing is
// written for index 3. "x3" counts as 0, so no key appears.
const ShortCase kShortCases[] = {
    {"total_absent", "", {{"Short Dir0", "<absent>"}}},
    {"total_zero", "Total=0\nDir0=LONG\n", {{"Short Dir0", "<absent>"}}},
    {"three_with_dir1_missing",
     "Total=3\nDir0=LONG\nDir2=MISSING\n",
     {{"Short Dir0", "SHORT"}, {"Short Dir1", ""}, {"Short Dir2", "MISSING"}, {"Short Dir3", "<absent>"}}},
    {"dir0_does_not_exist", "Total=1\nDir0=MISSING\n", {{"Short Dir0", "MISSING"}}},
    {"total_not_a_number", "Total=x3\nDir0=LONG\n", {{"Short Dir0", "<absent>"}}},
};
INSTANTIATE_TEST_SUITE_P(Cases, BridgeShortPaths, ::testing::ValuesIn(kShortCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// How a wait ends.

TEST_F(BridgeTest, AStubThatDiesMidRequestEndsTheWaitWithFailure) {
  // The stub exits while it is still handling request 2, so no reply can ever come. The time limit
  // shows that the bridge notices the death, and "0 2" that it sends no end request afterwards.
  UseStub("--die 2");
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Run("PublishSite"), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(Indexes(), "0 2");
}

TEST_F(BridgeTest, QuitDuringTheWaitEndsItAndReachesTheHostLoop) {
  UseStub("--silent 2");
  DWORD host = GetCurrentThreadId();
  MSG probe;
  // Posting to a thread that has no message queue fails; this peek creates the queue before the
  // other thread can post.
  PeekMessageA(&probe, nullptr, 0, 0, PM_NOREMOVE);  // the host thread has its queue
  std::thread poster([&] {
    // The quit is posted only once request 2 is in the log, so it meets the wait for that reply
    // and not the handshake.
    tw_testing::WaitUntil([&] { return Indexes() == "0 2"; }, 10000);
    PostThreadMessageA(host, WM_QUIT, 42, 0);
  });
  EXPECT_EQ(Run("PublishSite"), 0);
  poster.join();
  MSG msg;
  // The wait consumed the quit to end itself and must put it back with its exit code, 42, or the
  // host's own message loop would never learn that it should stop.
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 42u);
  EXPECT_TRUE(Logged(EventQuit));
}

TEST_F(BridgeTest, AReplyLeavesNoMessageOfTheWaitInTheHostQueue) {
  // The reply wakes the wait with a message of its own, which the wait takes back.
  UseStub("--delay 2=200");
  MSG msg;
  PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);  // the host thread has its queue
  EXPECT_EQ(Run("PublishSite"), 1);
  // (The layer wakes modal loops with WM_NULL when a dialog goes.)
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) EXPECT_EQ(msg.message, UINT(WM_NULL));
}

TEST_F(BridgeTest, TheWaitBlocksInsteadOfSpinning) {
  UseStub("--delay 2=1500 --status 2=4");
  // This clock counts only the time the thread actually runs. A blocked wait adds almost nothing
  // to it, whereas polling without a pause through the 1.5 s delay would come close to 1.5 and
  // pass the 0.5 limit.
  timespec before, after;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &before);
  EXPECT_EQ(Run("PublishSite"), 4);
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &after);
  double cpu = (after.tv_sec - before.tv_sec) + (after.tv_nsec - before.tv_nsec) / 1e9;
  EXPECT_LT(cpu, 0.5) << "a 1.5 s wait cost " << cpu << " s of the host thread's time";
}

TEST_F(BridgeTest, AStubWithoutWindowIsReportedAndToldToQuit) {
  UseStub("--no-window");
  std::atomic<bool> boxSeen{false};
  // Run stays inside the message box until someone closes it, so a second thread has to press
  // Enter. If no box shows up within 20 seconds, boxSeen stays false and the test fails.
  std::thread user([&] {
    HWND box = tw_testing::WaitForVisibleWindow(kAppName, 20000);
    if (!box) return;
    boxSeen = true;
    tw_testing::PressEnter(box);
  });
  EXPECT_EQ(Run("PublishSite"), 0);
  user.join();
  EXPECT_TRUE(boxSeen);
  // With no window to address, the quit has to reach the stub as a thread message, which its main
  // loop handles apart from window messages.
  EXPECT_TRUE(Logged(EventQuit));
  EXPECT_TRUE(Logged(EventExit)) << "the stub has ended";
  EXPECT_EQ(Indexes(), "");
}

// A process that has ended but has not been collected by its parent still has a stat file, with
// state Z, and counts as gone.
bool ProcessGone(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string line;
  std::getline(stat, line);
  // The state follows the program name, which stands in parentheses and may contain some itself,
  // hence the search from the end. In "123 (stub) Z 1" the state is two characters after the last
  // one.
  size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

TEST_F(BridgeTest, AStubThatNeverWaitsForMessagesIsEnded) {
  // The stub would end by itself after 60 seconds of sleep, so the limit below must stay under
  // that for the test to show that the bridge ended it.
  UseStub("--never-idle");
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Run("TestSocket"), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  int pid = StubPid();
  ASSERT_NE(pid, 0);
  EXPECT_TRUE(ProcessGone(pid));
}

// ---------------------------------------------------------------------------------------
// Calls made from the host's own messages while a wait runs are refused.

struct ReentryProbe {
  HMODULE lib;
  std::string config;
  std::vector<int> results;
};
// The way from the test to the window procedure. It is set only around Run, so a WM_APP that
// arrives at another time goes to the default handler.
ReentryProbe* g_probe = nullptr;

LRESULT CALLBACK ReentryProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_APP && g_probe) {
    auto publish = Bind<PloverEntryPoint>(g_probe->lib, "PublishSite");
    auto editor = Bind<PloverEntryPoint>(g_probe->lib, "GetSiteEditorInfo");
    auto call = Bind<CallEntryFn>(g_probe->lib, MAKEINTRESOURCEA(1));
    g_probe->results.push_back(publish(kHostWindow, "", "", 0, 0, kHostInstance, g_probe->config.c_str()));
    g_probe->results.push_back(editor(kHostWindow, "", "", 0, 0, kHostInstance, g_probe->config.c_str()));
    // Ordinal 1 is tried as well as the named exports, with request index 3, so the direct entry
    // must refuse in the same way.
    g_probe->results.push_back(call(3, kHostWindow, "", kHostInstance, g_probe->config.c_str()));
    return 0;
  }
  return DefWindowProcA(hwnd, msg, wp, lp);
}

TEST_F(BridgeTest, AnExportCalledDuringTheWaitIsRefused) {
  UseStub("--delay 2=500 --status 2=9");
  WNDCLASSA wc{};
  wc.lpfnWndProc = ReentryProc;
  wc.lpszClassName = "BridgeReentryHost";
  RegisterClassA(&wc);
  HWND host =
      CreateWindowExA(0, "BridgeReentryHost", "host", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(host, nullptr);
  ReentryProbe probe{lib_, config_, {}};
  g_probe = &probe;
  // Posted before Run starts and not dispatched here, so only the bridge's own message handling
  // during a wait can deliver it. The three results expected below therefore also prove that the
  // calls were made inside Run.
  PostMessageA(host, WM_APP, 0, 0);
  EXPECT_EQ(Run("PublishSite"), 9);
  g_probe = nullptr;
  DestroyWindow(host);
  EXPECT_EQ(probe.results, (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(Indexes(), "0 2 1") << "the refused calls sent nothing";
}

TEST_F(BridgeTest, ExportsAreFoundByNameAndOrdinal) {
  for (const PloverExport& e : kPloverExports) {
    FARPROC byName = GetProcAddress(lib_, e.name);
    EXPECT_NE(byName, nullptr) << e.name;
    EXPECT_EQ(byName, GetProcAddress(lib_, MAKEINTRESOURCEA(e.ordinal))) << e.name;
  }
  auto call = Bind<CallEntryFn>(lib_, MAKEINTRESOURCEA(1));
  ASSERT_NE(call, nullptr);
  // No export has started the engine in this test, so there is nothing to send request 2 to.
  EXPECT_EQ(call(2, kHostWindow, "", kHostInstance, config_.c_str()), 0) << "no engine runs";
}

// ---------------------------------------------------------------------------------------
// Packing requests.

class BridgePacking : public BridgeTest {
 protected:
  // A site folder with a few files, and a block file that asks to prepare it.
  std::string MakeSite(const char* name) {
    fs::path site = dir_ / name;
    fs::create_directories(site / "sub");
    for (int i = 0; i < 5; ++i) std::ofstream(site / ("page" + std::to_string(i) + ".html")) << "page " << i;
    std::ofstream(site / "sub" / "pic.gif") << std::string(20000, 'x');
    return site.string();
  }
  // Starts from zeros, so the fields not set here are 0 and the text fields end in a terminator.
  // The caption must match the stub's notice window, whose default is "StubNotices", or its waits
  // for notices would run out.
  FilePrepBlock Block(const std::string& folder, int mode = ModePrepare) {
    FilePrepBlock b;
    memset(&b, 0, sizeof b);
    b.blockSize = sizeof b;
    b.reserved1 = 1;
    b.mode = mode;
    b.zipLevel = 6;
    strcpy(b.notifyCaption, "StubNotices");
    strcpy(b.folder, TwWindowsPath(folder.c_str()).c_str());
    return b;
  }
  // The size is independent of the record's, which lets a test write cut or padded blocks. The
  // file is closed by the end of the statement, before the stub can read it.
  std::string WriteBlock(const char* name, const void* data, size_t size) {
    std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary).write(static_cast<const char*>(data), (std::streamsize)size);
    return path;
  }
  // One answer for each prep or retry action, in script order; a retry logs only its last attempt,
  // not the refusals before it.
  std::vector<int> Answers() {
    std::vector<int> out;
    for (const StubRecord& r : Log())
      if (r.header.event == EventPrepAnswer) {
        int32_t a;
        memcpy(&a, r.data.data(), sizeof a);
        out.push_back(a);
      }
    return out;
  }
  std::vector<PrepNotice> Notices(int code) {
    std::vector<PrepNotice> out;
    for (const StubRecord& r : Log())
      if (r.header.event == EventNotice) {
        PrepNotice n;
        memcpy(&n, r.data.data(), sizeof n);
        if (n.code == code) out.push_back(n);
      }
    return out;
  }
};

TEST_F(BridgePacking, ASecondRequestWhileAJobRunsIsRefusedAndALaterOneTaken) {
  std::string a = MakeSite("siteA"), b = MakeSite("siteB");
  FilePrepBlock ba = Block(a), bb = Block(b);
  std::string fa = WriteBlock("a.blk", &ba, sizeof ba), fb = WriteBlock("b.blk", &bb, sizeof bb);
  // Holding the answer to notice 6 keeps job A running while B is sent, so B is refused. After the
  // release, await waits for A's result, and retry repeats B because the bridge may still be busy
  // for a moment after that notice. The answers are thus 1, 0, 1, with two completion notices.
  UseStub("--hold-notices --do 2=prep:" + fa + " --do 2=prep:" + fb +
          " --do 2=release --do 2=await --do 2=retry:" + fb + " --do 2=await --status 2=1");
  EXPECT_EQ(Run("PublishSite"), 1);
  EXPECT_EQ(Answers(), (std::vector<int>{1, 0, 1}));
  auto done = Notices(NoticeComplete);
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(+done[0].value, 0);
  EXPECT_EQ(+done[1].value, 0);
  EXPECT_TRUE(fs::exists(fs::path(a) / "_a_c_c_t.zip"));
  EXPECT_TRUE(fs::exists(fs::path(b) / "_a_c_c_t.zip"));
}

TEST_F(BridgePacking, MalformedBlocksAreRefused) {
  std::string a = MakeSite("site");
  struct Case {
    const char* name;
    std::vector<unsigned char> data;
    int answer;
  };
  // Cuts the record when n is smaller than it and pads with zeros when n is larger.
  auto bytes = [](const FilePrepBlock& b, size_t n) {
    std::vector<unsigned char> v(n, 0);
    memcpy(v.data(), &b, std::min(n, sizeof b));
    return v;
  };
  FilePrepBlock good = Block(a);
  FilePrepBlock badSize = good;
  badSize.blockSize = 600;
  FilePrepBlock openCaption = good;
  memset(openCaption.notifyCaption, 'c', sizeof openCaption.notifyCaption);
  FilePrepBlock openFolder = good;
  memset(openFolder.folder, 'f', sizeof openFolder.folder);
  FilePrepBlock openCode = good;
  memset(openCode.archiveCode, 'k', sizeof openCode.archiveCode);
  // The one acceptable block comes last. Placed earlier it would start a job, and the blocks after
  // it could be refused for being busy instead of for their contents. Extra bytes after a whole
  // record do no harm, while one missing byte does.
  const Case cases[] = {
      {"668 bytes", bytes(good, 668), 0},        {"blockSize 600", bytes(badSize, 669), 0},
      {"caption", bytes(openCaption, 669), 0},   {"folder", bytes(openFolder, 669), 0},
      {"archive code", bytes(openCode, 669), 0}, {"700 bytes", bytes(good, 700), 1},
  };
  std::string args;
  for (size_t i = 0; i < std::size(cases); ++i) {
    std::string f =
        WriteBlock(("c" + std::to_string(i) + ".blk").c_str(), cases[i].data.data(), cases[i].data.size());
    args += " --do 2=prep:" + f;
  }
  UseStub(args + " --do 2=await");
  EXPECT_EQ(Run("PublishSite"), 1);
  auto answers = Answers();
  ASSERT_EQ(answers.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(answers[i], cases[i].answer) << cases[i].name;
  EXPECT_EQ(Notices(NoticeComplete).size(), 1u) << "only the whole block reached FilePrep";
}

TEST_F(BridgePacking, PrepareThenCommitOnTheWorker) {
  std::string a = MakeSite("site");
  FilePrepBlock prep = Block(a), commit = Block(a, ModeCommit);
  std::string fp = WriteBlock("p.blk", &prep, sizeof prep), fc = WriteBlock("c.blk", &commit, sizeof commit);
  // The await lets the prepare job report its result before the commit is sent, and retry covers
  // the short time in which the bridge still counts as busy.
  UseStub("--do 3=prep:" + fp + " --do 3=await --do 3=retry:" + fc + " --do 3=await");
  EXPECT_EQ(Run("UpdateSite"), 1);
  EXPECT_EQ(Answers(), (std::vector<int>{1, 1}));
  ASSERT_EQ(Notices(NoticeCommitDone).size(), 1u);
  EXPECT_EQ(+Notices(NoticeCommitDone)[0].value, 0);
  EXPECT_TRUE(fs::exists(fs::path(a) / "_a_c_c_t.fin"));
  EXPECT_FALSE(fs::exists(fs::path(a) / "_a_c_c_t.tin"));
}

TEST_F(BridgePacking, NoWorkerOutlivesTheExport) {
  std::string a = MakeSite("site");
  FilePrepBlock prep = Block(a);
  std::string fp = WriteBlock("p.blk", &prep, sizeof prep);
  // The stub replies and is told to quit while the job waits for its answer to notice 6,
  // which it gives only at the quit.
  UseStub("--hold-notices --do 2=prep:" + fp + " --do 2=notices:1");
  EXPECT_EQ(Run("PublishSite"), 1);
  EXPECT_TRUE(fs::exists(fs::path(a) / "_a_c_c_t.zip")) << "the job had ended when the export returned";
  // Unloads the library straight after the export returns, when a worker still running would be
  // executing code that is no longer mapped. Clearing the handle keeps TearDown from freeing it
  // again.
  EXPECT_TRUE(FreeLibrary(lib_));
  lib_ = nullptr;
}

}  // namespace
