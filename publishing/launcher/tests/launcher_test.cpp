// The seven exports over recorder bridges: the call each one makes, the checks before it,
// every failure with its report, the component update around a status 6, and re-entry.
#include <gtest/gtest.h>
#include <harborz.h>

#include <signal.h>
#include <sys/wait.h>

#include "LauncherTestHost.h"

using namespace launcher_test;

namespace {

// 0x1234 is 4660 in decimal, the number CallLine expects back as "instance=4660".
const HINSTANCE kInstance = reinterpret_cast<HINSTANCE>(0x1234);
std::function<void()> g_onHostMessage;  // what the host does when the bridge sends WM_APP+7

// The callback runs inside the window procedure, so the export that loaded the bridge has not
// returned yet. Tests use this moment to change folders or to call an export again.
LRESULT CALLBACK HostProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_APP + 7) {
    if (g_onHostMessage) g_onHostMessage();
    return 0;
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// The buffer starts empty, so a call that writes nothing gives an empty string.
std::string CurrentFolder() {
  char buf[1024] = "";
  GetCurrentDirectoryA(sizeof buf, buf);
  return buf;
}

// Each test gets its own application folder holding a v1 recorder bridge and a configuration, a
// window, and a current folder named "before" that the exports must return to. Tests change the
// set-up through the helpers, call an export, then compare the bridge's log and the dialogs that
// were shown.
class Launcher : public ::testing::Test {
 protected:
  // gtest runs this once for each suite, and the suites derived from Launcher inherit it, so one
  // process can run it several times. The result of RegisterClassA is therefore not checked.
  static void SetUpTestSuite() {
    tw_testing::UseFreshDesktop("launcher-exports");
    WNDCLASSA wc = {};
    wc.lpfnWndProc = HostProc;
    wc.lpszClassName = "LauncherTestHost";
    RegisterClassA(&wc);
  }

  // The folder must come first, because the bridge, the configuration and "before" are all written
  // below it.
  void SetUp() override {
    // In a parameterized test this name contains a slash, as in "MustAllBePresent/zero", and goes
    // as it is into both the folder and the application name.
    testName_ = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    folder_ = std::make_unique<AppFolder>(testName_);
    appName_ = "Harbor " + testName_;
    InstallBridge(RECORDER_V1);
    // The application name contains the test name, so a caption left by another test cannot be
    // taken for this one's. SetBridge fills the empty [Test Bridge] section later.
    WriteConfig("[App Strings]\nApp Name=" + appName_ +
                "\n[Module Names]\nploverz=recorder.dll\n[Test Bridge]\n");
    window_ = CreateWindowExA(0, "LauncherTestHost", "host", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                              nullptr, nullptr);
    fs::create_directories(folder_->root / "before");
    ASSERT_TRUE(SetCurrentDirectoryA((folder_->root / "before").c_str()));
    // Read back through the same call the tests use afterwards, so both sides of the comparison
    // have the same form of path.
    before_ = CurrentFolder();
    watcher_.Start();
  }
  void TearDown() override {
    watcher_.Stop();
    // Tests store lambdas that capture their locals or the fixture by reference, so the callback
    // must not outlive the test.
    g_onHostMessage = nullptr;
    DestroyWindow(window_);
  }

  // With no second argument the copy replaces recorder.dll, the bridge the configuration names;
  // this is how a test swaps the v1 bridge from SetUp for another build.
  void InstallBridge(const char* built, const fs::path& as = {}) {
    const fs::path target = as.empty() ? folder_->app / "recorder.dll" : as;
    fs::create_directories(target.parent_path());
    fs::copy_file(built, target, fs::copy_options::overwrite_existing);
  }
  void WriteConfig(const std::string& text) { WriteText(folder_->app / "ploverz.cfg", text); }
  // Changes one key and leaves the rest of the file alone. "Answers <entry>" lists the statuses to
  // return in turn: "6,1" gives 6 to the first call and 1 to the second.
  void SetBridge(const std::string& key, const std::string& value) {
    WritePrivateProfileStringA("Test Bridge", key.c_str(), value.c_str(),
                               (folder_->app / "ploverz.cfg").c_str());
  }
  // A null value deletes the key, which is how a test gets back to the built-in default.
  void SetConfig(const char* section, const char* key, const char* value) {
    WritePrivateProfileStringA(section, key, value, (folder_->app / "ploverz.cfg").c_str());
  }
  // A log that does not exist reads as no lines, so an empty result means no bridge was loaded
  // since the last ClearCalls.
  std::vector<std::string> Calls() { return Lines(ReadText(folder_->app / "bridge-calls.log")); }
  void ClearCalls() { fs::remove(folder_->app / "bridge-calls.log"); }
  // Comparing the whole list checks the wording and also that no further dialog appeared.
  std::vector<std::string> Texts() {
    std::vector<std::string> out;
    for (auto& d : watcher_.Shown()) out.push_back(d.text);
    return out;
  }
  // Builds the full line the recorder logs for one call. appWin ends in a separator, since the
  // file name is appended to it directly; the current folder is logged without one, so the last
  // character is dropped for cwd.
  std::string CallLine(const std::string& variant, const std::string& entry, const std::string& text2) {
    std::string cwd = folder_->appWin;
    cwd.pop_back();
    return variant + " " + entry + " text=site text2=" + text2 +
           " v3=0 v4=0 instance=4660 config=" + folder_->appWin + "ploverz.cfg cwd=" + cwd;
  }
  // A complete run is three lines: load, the call, unload. A bridge left loaded, or called twice,
  // breaks the comparison.
  std::vector<std::string> OneCall(const std::string& variant, const std::string& entry,
                                   const std::string& text2 = "site") {
    return {variant + " load", CallLine(variant, entry, text2), variant + " unload"};
  }

  std::string testName_, appName_, before_;
  std::unique_ptr<AppFolder> folder_;
  DialogWatcher watcher_;
  HWND window_ = nullptr;
};

// Pairs an export with the bridge entry it must reach and the second text that entry must receive.
struct ExportCase {
  const char* name;
  HarborExport call;
  const char* entry;
  const char* text2;
};

class Exports : public Launcher, public ::testing::WithParamInterface<ExportCase> {};

// With no "Answers" key the recorder returns 1, and a success shows no dialog.
TEST_P(Exports, CallTheirEntryPointInTheApplicationFolderAndComeBack) {
  const ExportCase& c = GetParam();
  EXPECT_EQ(c.call(window_, "site", kInstance), 1);
  EXPECT_EQ(Calls(), OneCall("v1", c.entry, c.text2));
  EXPECT_EQ(CurrentFolder(), before_);
  EXPECT_TRUE(Texts().empty());
}

// GetSiteEditorInfo is the one entry that gets an empty second text; the others get the site name
// twice.
INSTANTIATE_TEST_SUITE_P(
    Cases, Exports,
    ::testing::Values(ExportCase{"close_account", HarborCloseAccount, "CloseAccount", "site"},
                      ExportCase{"editor_info", HarborGetEditorInfo, "GetSiteEditorInfo", ""},
                      ExportCase{"publish", HarborPublishSite, "PublishSite", "site"},
                      ExportCase{"test_socket", HarborTestSocket, "TestSocket", "site"},
                      ExportCase{"trial", HarborTrialPublish, "TrialPublish", "site"},
                      ExportCase{"update_account", HarborUpdateAccount, "UpdateAccount", "site"},
                      ExportCase{"update_site", HarborUpdateSite, "UpdateSite", "site"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Launcher, ExportsAreFoundByNameAndByOrdinal) {
  HMODULE lib = LoadLibraryA("HARBORZ.DLL");
  ASSERT_TRUE(lib);
  const char* names[] = {"HarborCloseAccount", "HarborGetEditorInfo", "HarborPublishSite", "HarborTestSocket",
                         "HarborTrialPublish", "HarborUpdateAccount", "HarborUpdateSite"};
  // The ordinals follow the alphabetical order of the names, so ordinal 1 is names[0],
  // HarborCloseAccount. Reordering the array breaks the test.
  for (int ordinal = 1; ordinal <= 7; ++ordinal) {
    FARPROC byName = GetProcAddress(lib, names[ordinal - 1]);
    EXPECT_TRUE(byName) << names[ordinal - 1];
    EXPECT_EQ(GetProcAddress(lib, MAKEINTRESOURCEA(ordinal)), byName) << ordinal;
  }
  FreeLibrary(lib);
}

TEST_F(Launcher, EngineStatusesReachTheHostButSix) {
  // The large values show that the status is not narrowed on its way: 300 cut to a byte would be
  // 44, and 65535 as a signed 16-bit number would be -1.
  for (const char* status : {"0", "2", "300", "65535"}) {
    SetBridge("Answers TestSocket", status);
    // Sets the recorder's count back, so that each pass starts at the first answer of the new
    // list.
    SetBridge("Count TestSocket", "0");
    EXPECT_EQ(HarborTestSocket(window_, "site", kInstance), std::atoi(status)) << status;
  }
  EXPECT_TRUE(Texts().empty());
}

TEST_F(Launcher, ANullWindowIsReportedBeforeAnyConfigurationIsRead) {
  EXPECT_EQ(HarborPublishSite(nullptr, "site", kInstance), 0);
  // This good call reads the configuration and leaves its title and window behind for the next
  // report, which has no window of its own.
  EXPECT_EQ(HarborPublishSite(window_, "site", kInstance), 1);
  // Drops the good call's lines, so the empty log below speaks for the refused call alone.
  ClearCalls();
  EXPECT_EQ(HarborUpdateSite(nullptr, "site", kInstance), 0);
  EXPECT_TRUE(Calls().empty());
  EXPECT_EQ(CurrentFolder(), before_);
  const auto shown = watcher_.Shown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].text, ErrorText("run wizard", 2006, 0));
  EXPECT_NE(shown[0].caption, appName_);  // no configuration read yet in this test
  EXPECT_EQ(shown[1].text, ErrorText("run wizard", 2006, 0));
  EXPECT_EQ(shown[1].caption, appName_);  // the title of the latest call
  EXPECT_EQ(shown[1].owner, window_);     // and its window owns the dialog
}

struct MissingCase {
  const char* bridge;
  int detail;
};

class MissingEntryPoints : public Launcher, public ::testing::WithParamInterface<MissingCase> {};

TEST_P(MissingEntryPoints, RefuseTheBridgeForEveryExport) {
  InstallBridge(GetParam().bridge);
  // The call is always PublishSite, whichever entry is absent: a bridge without TestSocket still
  // makes it fail, with detail 8.
  EXPECT_EQ(HarborPublishSite(window_, "site", kInstance), 0);
  EXPECT_EQ(Texts(), std::vector<std::string>{ErrorText("run wizard", 2004, GetParam().detail)});
  // Loaded, bound as far as it goes, freed, never called.
  EXPECT_EQ(Calls().size(), 2u);
  EXPECT_EQ(CurrentFolder(), before_);
}

// The details run from 3 for PublishSite to 9 for GetSiteEditorInfo, an order different from the
// ordinals of the exports.
INSTANTIATE_TEST_SUITE_P(
    Cases, MissingEntryPoints,
    ::testing::Values(MissingCase{RECORDER_NO_PublishSite, 3}, MissingCase{RECORDER_NO_UpdateSite, 4},
                      MissingCase{RECORDER_NO_UpdateAccount, 5}, MissingCase{RECORDER_NO_CloseAccount, 6},
                      MissingCase{RECORDER_NO_TrialPublish, 7}, MissingCase{RECORDER_NO_TestSocket, 8},
                      MissingCase{RECORDER_NO_GetSiteEditorInfo, 9}));

// listed[i] is written as key "File<i>", counting from 0. The list may be shorter than the number,
// which leaves the later keys absent.
struct ComponentCase {
  const char* name;
  const char* number;  // "Number Files", nullptr: absent
  std::vector<std::string> listed;
  int missing;  // the detail of error 2003, -1: none
};

class ComponentFiles : public Launcher, public ::testing::WithParamInterface<ComponentCase> {};

// The detail of error 2003 is the zero-based index of the missing file: with present.dat,
// missing.dat and recorder.dll listed, File1 fails and the detail is 1.
TEST_P(ComponentFiles, MustAllBePresent) {
  const ComponentCase& c = GetParam();
  WriteText(folder_->app / "present.dat", "x");
  if (c.number) SetConfig("Plover Files", "Number Files", c.number);
  for (size_t i = 0; i < c.listed.size(); ++i)
    SetConfig("Plover Files", ("File" + std::to_string(i)).c_str(), c.listed[i].c_str());
  const int result = HarborPublishSite(window_, "site", kInstance);
  if (c.missing < 0) {
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(Texts().empty());
  } else {
    EXPECT_EQ(result, 0);
    EXPECT_EQ(Texts(), std::vector<std::string>{ErrorText("find all wizard components", 2003, c.missing)});
    // The components are checked before the bridge is loaded, so not even a load line may appear.
    EXPECT_TRUE(Calls().empty());
  }
  EXPECT_EQ(CurrentFolder(), before_);
}

// An absent, zero, negative or non-numeric count turns the check off, even though missing.dat is
// listed. RECORDER.DLL matches the file recorder.dll, so case does not matter. A key that is
// absent or empty counts as a missing file, and so does a 258-letter name, too long once joined to
// the folder.
INSTANTIATE_TEST_SUITE_P(
    Cases, ComponentFiles,
    ::testing::Values(ComponentCase{"absent", nullptr, {"missing.dat"}, -1},
                      ComponentCase{"zero", "0", {"missing.dat"}, -1},
                      ComponentCase{"negative", "-2", {"missing.dat"}, -1},
                      ComponentCase{"not_a_number", "x", {"missing.dat"}, -1},
                      ComponentCase{"all_present", "2", {"present.dat", "RECORDER.DLL"}, -1},
                      ComponentCase{"second_missing", "3", {"present.dat", "missing.dat", "recorder.dll"}, 1},
                      ComponentCase{"key_absent", "3", {"present.dat"}, 1},
                      ComponentCase{"key_empty", "2", {"present.dat", ""}, 1},
                      ComponentCase{"past_the_path_limit", "1", {std::string(258, 'p')}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Unlike a bridge that lacks an entry point, one that cannot be loaded shows no dialog; the zero
// is the only sign.
TEST_F(Launcher, AMissingBridgeGivesZeroWithoutAReport) {
  SetConfig("Module Names", "ploverz", "nothing.dll");
  EXPECT_EQ(HarborPublishSite(window_, "site", kInstance), 0);
  EXPECT_TRUE(Texts().empty());
  EXPECT_EQ(CurrentFolder(), before_);
}

TEST_F(Launcher, WithNoConfigurationEveryKeyTakesItsDefault) {
  fs::remove(folder_->app / "ploverz.cfg");
  // With recorder.dll gone, only the default module name can lead to a bridge.
  fs::remove(folder_->app / "recorder.dll");
  InstallBridge(RECORDER_V1, folder_->app / "libploverz.so");  // what "PLOVERZ.DLL" finds
  EXPECT_EQ(HarborPublishSite(window_, "site", kInstance), 1);
  EXPECT_EQ(Calls()[1], CallLine("v1", "PublishSite", "site"));
}

TEST_F(Launcher, TheLauncherConfigurationNamesTheEngineConfiguration) {
  fs::rename(folder_->app / "ploverz.cfg", folder_->app / "other.cfg");
  WriteText(folder_->app / "instharbz.cfg", "[General]\nPlover Config=other.cfg\n");
  EXPECT_EQ(HarborPublishSite(window_, "site", kInstance), 1);
  const auto calls = Calls();
  ASSERT_EQ(calls.size(), 3u);
  // The leading " config=" and the trailing space make this match the whole path, not just a part
  // of it.
  EXPECT_NE(calls[1].find(" config=" + folder_->appWin + "other.cfg "), std::string::npos) << calls[1];

  // A name that would pass the path limit once joined is refused, not cut.
  WriteText(folder_->app / "instharbz.cfg", "[General]\nPlover Config=" + std::string(258, 'c') + "\n");
  EXPECT_EQ(HarborPublishSite(window_, "site", kInstance), 0);
  EXPECT_EQ(Texts(), std::vector<std::string>{ErrorText("get application path", 2016, 0)});
}

TEST_F(Launcher, TheDialogCaptionIsTheApplicationName) {
  // One component is announced but no File0 key exists, so each call fails with error 2003. The
  // error serves only to bring up a dialog whose caption can be read.
  SetConfig("Plover Files", "Number Files", "1");
  const std::string longName(200, 'N');
  SetConfig("App Strings", "App Name", nullptr);
  EXPECT_EQ(HarborPublishSite(window_, "site", kInstance), 0);
  SetConfig("App Strings", "App Name", longName.c_str());
  EXPECT_EQ(HarborPublishSite(window_, "site", kInstance), 0);
  const auto shown = watcher_.Shown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].caption, "Publish Wizard");
  // A name of 200 letters is cut to 149 in the caption, whereas a path that is too long is
  // refused.
  EXPECT_EQ(shown[1].caption, longName.substr(0, 149));
}

TEST_F(Launcher, AnApplicationFolderThatCannotBeEnteredIsReported) {
  // The application folder is taken from the host program's path; "gone" was never created, so
  // entering it fails.
  setenv("TIDEWELL_HOST_PROGRAM", (folder_->root / "gone" / "host.exe").c_str(), 1);
  EXPECT_EQ(HarborPublishSite(window_, "site", kInstance), 0);
  EXPECT_EQ(Texts(), std::vector<std::string>{ErrorText("change to application directory", 2009, 0)});
  EXPECT_EQ(CurrentFolder(), before_);
}

TEST_F(Launcher, AHostPathPastItsRoomIsReportedNotCut) {
  // The folder exists and holds a working set-up, but its path does not fit the room.
  const fs::path deep = folder_->root / std::string(120, 'd') / std::string(60, 'e');
  fs::create_directories(deep);
  fs::copy(folder_->app, deep, fs::copy_options::recursive);
  setenv("TIDEWELL_HOST_PROGRAM", (deep / "host.exe").c_str(), 1);
  // The two long names, the separators and host.exe add 191 characters to the root, whose own
  // length varies, so the test first makes sure the path is long enough to count.
  ASSERT_GE(TwWindowsPath((deep / "host.exe").c_str()).size(), 199u);
  EXPECT_EQ(HarborPublishSite(window_, "site", kInstance), 0);
  EXPECT_EQ(Texts(), std::vector<std::string>{ErrorText("get application path", 2016, 0)});
  EXPECT_FALSE(fs::exists(deep / "bridge-calls.log"));
  EXPECT_EQ(CurrentFolder(), before_);
}

TEST_F(Launcher, AFolderToReturnToThatWentAwayIsReportedAndTheStatusStands) {
  SetBridge("Message PublishSite", "1");
  // While the bridge runs, the current folder is the application folder, and "before" is empty, so
  // it can be removed. The export finds it gone only when it returns, after the status is known.
  g_onHostMessage = [&] { fs::remove(folder_->root / "before"); };
  EXPECT_EQ(HarborPublishSite(window_, "site", kInstance), 1);
  EXPECT_EQ(Texts(), std::vector<std::string>{ErrorText("change back to previous directory", 2010, 0)});
}

TEST_F(Launcher, ACallWhileTheBridgeWaitsIsRefusedWithNoChange) {
  SetBridge("Message PublishSite", "1");
  int inner = -1;
  g_onHostMessage = [&] {
    inner = HarborTestSocket(window_, "inner", kInstance);
    // The two results share one number: 0 means both were refused, 10 would mean the second
    // returned 1, and -1 that the callback never ran. The null window brings no error 2006 here,
    // so re-entry is checked before the window.
    inner += 10 * HarborPublishSite(nullptr, "inner", kInstance);
  };
  EXPECT_EQ(HarborPublishSite(window_, "site", kInstance), 1);
  EXPECT_EQ(inner, 0);
  EXPECT_EQ(Calls(), OneCall("v1", "PublishSite"));
  EXPECT_TRUE(Texts().empty());
  EXPECT_EQ(CurrentFolder(), before_);
  EXPECT_EQ(HarborTestSocket(window_, "site", kInstance), 1);  // and later calls run again
}

// A status 6: the engine has left a new bridge (v2) and a new file in "newdll".
class ComponentUpdates : public Launcher {
 protected:
  void SetUp() override {
    Launcher::SetUp();
    InstallBridge(RECORDER_V2, folder_->app / "newdll" / "recorder.dll");
    WriteText(folder_->app / "newdll" / "extra.dat", "extra");
    // The first PublishSite answers 6 and triggers the update; the second, made by the new bridge,
    // answers 1.
    SetBridge("Answers PublishSite", "6,1");
  }
  // Compares file contents, which tells v1 from v2 although both are installed as recorder.dll.
  bool BridgeIs(const char* built) { return ReadText(folder_->app / "recorder.dll") == ReadText(built); }
};

TEST_F(ComponentUpdates, InstallAndRunAgainWithTheNewBridge) {
  EXPECT_EQ(HarborPublishSite(window_, "site", kInstance), 1);
  auto expected = OneCall("v1", "PublishSite");
  // The v1 unload must come before the v2 load: the old bridge is freed before its file is
  // replaced.
  for (auto& line : OneCall("v2", "PublishSite")) expected.push_back(line);
  EXPECT_EQ(Calls(), expected);
  EXPECT_TRUE(BridgeIs(RECORDER_V2));
  // The replaced file is kept in a folder named after the update number, and the rollback below
  // brings back the same v1 contents.
  EXPECT_EQ(ReadText(folder_->app / "1" / "recorder.dll"), ReadText(RECORDER_V1));
  EXPECT_EQ(folder_->UpdateKey("Update Number"), 1);
  EXPECT_EQ(folder_->UpdateKey("Move Files Status"), 0);
  // 2 marks an update still waiting for confirmation; a confirmation or a rollback sets it to 0.
  EXPECT_EQ(folder_->UpdateKey("New Dll Verify"), 2);
  EXPECT_EQ(CurrentFolder(), before_);
  EXPECT_TRUE(Texts().empty());

  // Nobody confirmed: the next call, whichever, runs with the old bridge again.
  ClearCalls();
  EXPECT_EQ(HarborTestSocket(window_, "site", kInstance), 1);
  EXPECT_EQ(Calls(), OneCall("v1", "TestSocket"));
  EXPECT_TRUE(BridgeIs(RECORDER_V1));
  EXPECT_EQ(ReadText(folder_->app / "extra.dat"), "extra");  // added: stays
  EXPECT_EQ(folder_->UpdateKey("New Dll Verify"), 0);
}

TEST_F(ComponentUpdates, AConfirmedUpdateStays) {
  // The bridge confirms during its call, so the key is 0 afterwards and the next call has nothing
  // to undo.
  SetBridge("Confirm PublishSite", "1");
  EXPECT_EQ(HarborPublishSite(window_, "site", kInstance), 1);
  EXPECT_EQ(folder_->UpdateKey("New Dll Verify"), 0);
  ClearCalls();
  EXPECT_EQ(HarborTestSocket(window_, "site", kInstance), 1);
  EXPECT_EQ(Calls(), OneCall("v2", "TestSocket"));
  EXPECT_TRUE(BridgeIs(RECORDER_V2));
}

TEST_F(ComponentUpdates, ASecondSixGivesZeroAndNoSecondUpdate) {
  // A single 6 answers both runs, so the new bridge asks for an update as well. Six log lines are
  // two runs of three, and Update Number stays at 1.
  SetBridge("Answers PublishSite", "6");
  EXPECT_EQ(HarborPublishSite(window_, "site", kInstance), 0);
  EXPECT_EQ(Calls().size(), 6u);
  EXPECT_EQ(folder_->UpdateKey("Update Number"), 1);
  EXPECT_TRUE(BridgeIs(RECORDER_V2));
  EXPECT_EQ(HarborTestSocket(window_, "site", kInstance), 1);  // rolled back
  EXPECT_TRUE(BridgeIs(RECORDER_V1));
  EXPECT_TRUE(Texts().empty());
}

TEST_F(ComponentUpdates, AFailedInstallationGivesZeroAndIsRolledBackNextTime) {
  // A link in "newdll" that leads out of the application folder makes the installation fail.
  fs::create_directory_symlink(folder_->outside, folder_->app / "newdll" / "evil");
  EXPECT_EQ(HarborPublishSite(window_, "site", kInstance), 0);
  EXPECT_EQ(Texts(), std::vector<std::string>{ErrorText("move files", 2018, 0)});
  // The status stays at 1 after the failure; the next call finds it, puts the old files back and
  // sets it to 0.
  EXPECT_EQ(folder_->UpdateKey("Move Files Status"), 1);
  EXPECT_EQ(CurrentFolder(), before_);
  ClearCalls();
  EXPECT_EQ(HarborTestSocket(window_, "site", kInstance), 1);
  EXPECT_EQ(Calls(), OneCall("v1", "TestSocket"));
  EXPECT_EQ(folder_->UpdateKey("Move Files Status"), 0);
}

TEST_F(ComponentUpdates, ASixWithNothingLeftInNewdllIsReportedInAMessageBox) {
  fs::remove_all(folder_->app / "newdll");
  EXPECT_EQ(HarborPublishSite(window_, "site", kInstance), 0);
  const auto shown = watcher_.Shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, "Unable to find new dll files.");
  EXPECT_EQ(shown[0].caption, appName_);
  EXPECT_FALSE(shown[0].hasHelp);
  EXPECT_EQ(Calls(), OneCall("v1", "PublishSite"));  // freed before the installation
  // The number has already gone up, although nothing was installed.
  EXPECT_EQ(folder_->UpdateKey("Update Number"), 1);
  EXPECT_EQ(folder_->UpdateKey("Move Files Status"), -99);
  EXPECT_EQ(CurrentFolder(), before_);
}

TEST_F(ComponentUpdates, TheSharedIniFileMayBeNamedByAFullPath) {
  const fs::path shared = folder_->root / "elsewhere.ini";
  SetConfig("General", "Shared Ini File Name", shared.c_str());
  EXPECT_EQ(HarborPublishSite(window_, "site", kInstance), 1);
  // The default of -1 keeps an absent key from passing for a real value.
  EXPECT_EQ(GetPrivateProfileIntA("Update DLL", "New Dll Verify", -1, shared.c_str()), 2u);
  EXPECT_FALSE(fs::exists(folder_->SharedIni()));
}

// The host is killed before each file step of an installation in turn (every entry changed
// under the scratch tree counts: moves, deletions, folders, attributes, the INI files). The
// next call then finds either the old set or the new one, complete.
TEST_F(ComponentUpdates, AnInstallationKilledAtAnyStepLosesNoComponent) {
  WriteText(folder_->app / "a.dll", "old a");
  WriteText(folder_->app / "newdll" / "a.dll", "new a");
  // Both files are listed as components, so if either were lost, the next call would report error
  // 2003 and return 0.
  SetConfig("Plover Files", "Number Files", "2");
  SetConfig("Plover Files", "File0", "recorder.dll");
  SetConfig("Plover Files", "File1", "a.dll");
  // The copy lies beside "app" and "windows", so clearing those two leaves it intact. It is taken
  // after the set-up is finished and holds the configuration with "6,1".
  const fs::path saved = folder_->root / "saved";
  fs::create_directories(saved / "app");
  fs::copy(folder_->app, saved / "app", fs::copy_options::recursive);
  fs::create_directories(saved / "windows");

  int killed = 0;
  bool completed = false;
  // Each pass kills the host one step later than the last. The loop ends with the first host that
  // runs out of steps and exits by itself; 500 is only a bound against running on without end.
  for (int step = 1; step < 500 && !completed; ++step) {
    for (const char* sub : {"app", "windows"}) {
      // The previous pass left its own files, keys and counts behind, so both folders are rebuilt
      // before the next kill.
      fs::remove_all(folder_->root / sub);
      fs::copy(saved / sub, folder_->root / sub, fs::copy_options::recursive);
    }
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Set after the fork, so these variables reach the host but not the test process, whose own
      // calls must not be counted.
      setenv("TW_KILL_AT", std::to_string(step).c_str(), 1);
      setenv("TW_KILL_PREFIX", folder_->root.c_str(), 1);
      setenv("LD_PRELOAD", KILL_PRELOAD, 1);
      // AddressSanitizer refuses to start when another library is loaded ahead of its runtime, as
      // the preload is; this turns that check off.
      setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
      execl(KILL_HOST, KILL_HOST, static_cast<char*>(nullptr));
      // Reached only if execl fails. _exit ends the child without running the test program's exit
      // handlers, and 127 then fails the exit status check below.
      _exit(127);
    }
    int status = 0;
    const bool ended =
        tw_testing::WaitUntil([&] { return waitpid(child, &status, WNOHANG) == child; }, 30000);
    if (!ended) {
      kill(child, SIGKILL);
      // Collects the killed child, so that no zombie is left behind.
      waitpid(child, &status, 0);
      FAIL() << "the host did not end at step " << step;
    }
    if (WIFEXITED(status)) {
      ASSERT_EQ(WEXITSTATUS(status), 0) << "step " << step;
      completed = true;
    } else {
      // Any other signal would be a crash of the host itself, not the planned kill.
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "step " << step;
      ++killed;
    }
    // Must be read before the next call, which sets the key back during its recovery.
    const bool duringMoves = folder_->UpdateKey("Move Files Status") == 1;

    // Without this the recovering call could get a 6 again and start an update of its own.
    SetBridge("Answers PublishSite", "1");
    EXPECT_EQ(HarborPublishSite(window_, "site", kInstance), 1) << "step " << step;
    // Both files must come from the same set: a v2 bridge beside "old a" matches neither
    // condition. extra.dat is required only for the new set, as a rollback may leave it in place.
    const bool oldSet = BridgeIs(RECORDER_V1) && ReadText(folder_->app / "a.dll") == "old a";
    const bool newSet = BridgeIs(RECORDER_V2) && ReadText(folder_->app / "a.dll") == "new a" &&
                        fs::exists(folder_->app / "extra.dat");
    EXPECT_TRUE(oldSet || newSet) << "step " << step;
    // A host killed while files were moving must end up with the old set; the new one, even if
    // complete, is not accepted.
    if (duringMoves) {
      EXPECT_TRUE(oldSet) << "step " << step;
    }
    EXPECT_TRUE(Texts().empty()) << "step " << step;
    // Keeps a dialog from one step from being counted against the later ones.
    watcher_.Clear();
  }
  EXPECT_TRUE(completed);
  // Also guards the test itself: if the preload counted no steps, the first host would finish at
  // once and the loop would pass without a single kill.
  EXPECT_GT(killed, 12);  // the steps of the installation itself were all reached
}

}  // namespace
